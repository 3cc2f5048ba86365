#include "server/table_answers.h"

#include <zlib.h>

std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  // 15 + 16: zlib's largest window, with the gzip header and trailer.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string();
}

TableAnswers::TableAnswers(int keys, std::chrono::steady_clock::duration fresh)
    : fresh_(fresh), answers_(static_cast<std::size_t>(keys < 0 ? 0 : keys)) {}

std::shared_ptr<const TableAnswer> TableAnswers::Made(std::string body) {
  auto made = std::make_shared<TableAnswer>();
  made->gzip = Gzip(body);
  made->body = std::move(body);
  return made;
}

std::shared_ptr<const TableAnswer> TableAnswers::Current(Answer& answer, std::uint64_t version,
                                                         std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(answer.kept);
  if (!answer.answer || answer.version < version || now - answer.made >= fresh_) return nullptr;
  return answer.answer;
}

std::shared_ptr<const TableAnswer> TableAnswers::Fresh(int key) {
  if (key < 0 || static_cast<std::size_t>(key) >= answers_.size()) return nullptr;
  return Current(answers_[static_cast<std::size_t>(key)], version_.load(), std::chrono::steady_clock::now());
}

std::shared_ptr<const TableAnswer> TableAnswers::Get(int key, const std::function<bool(std::string&)>& make) {
  if (key < 0 || static_cast<std::size_t>(key) >= answers_.size()) {
    std::string body;
    return make(body) ? Made(std::move(body)) : nullptr;
  }
  Answer& answer = answers_[static_cast<std::size_t>(key)];
  // The version is read before the database: a verdict committed while the
  // answer is made raises it, and the answer is made again at the next
  // read rather than kept without the game.
  const std::uint64_t version = version_.load();
  const auto arrived = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> making(answer.making);
  {
    std::lock_guard<std::mutex> lock(answer.kept);
    // An attempt that this reader waited for has failed: its answer is
    // this reader's too. Otherwise, with the database gone, each waiting
    // reader would wait out the one before it and then try again itself.
    if (answer.failed && answer.failedAt >= arrived) return nullptr;
  }
  const auto now = std::chrono::steady_clock::now();
  if (std::shared_ptr<const TableAnswer> kept = Current(answer, version, now)) return kept;
  std::string body;
  const bool ok = make(body);
  std::shared_ptr<const TableAnswer> made = ok ? Made(std::move(body)) : nullptr;
  std::lock_guard<std::mutex> lock(answer.kept);
  if (!ok) {
    answer.answer.reset();
    answer.failed = true;
    answer.failedAt = std::chrono::steady_clock::now();
    return nullptr;
  }
  answer.failed = false;
  answer.answer = made;
  answer.version = version;
  answer.made = now;
  return made;
}

void TableAnswers::Changed() { version_.fetch_add(1); }
