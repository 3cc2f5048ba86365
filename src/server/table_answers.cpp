#include "server/table_answers.h"

TableAnswers::TableAnswers(int keys, std::chrono::steady_clock::duration fresh)
    : fresh_(fresh), answers_(static_cast<std::size_t>(keys < 0 ? 0 : keys)) {}

bool TableAnswers::Get(int key, std::string& body, const std::function<bool(std::string&)>& make) {
  if (key < 0 || static_cast<std::size_t>(key) >= answers_.size()) return make(body);
  Answer& answer = answers_[static_cast<std::size_t>(key)];
  // The version is read before the database: a verdict committed while the
  // answer is made raises it, and the answer is made again at the next
  // read rather than kept without the game.
  std::uint64_t version;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    version = version_;
  }
  const auto arrived = std::chrono::steady_clock::now();
  std::shared_ptr<const std::string> kept;
  {
    std::lock_guard<std::mutex> lock(answer.mutex);
    // An attempt that this reader waited for has failed: its answer is
    // this reader's too. Otherwise, with the database gone, each waiting
    // reader would wait out the one before it and then try again itself.
    if (answer.failed && answer.failedAt >= arrived) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!answer.body || answer.version < version || now - answer.made >= fresh_) {
      std::string made;
      if (!make(made)) {
        answer.body.reset();
        answer.failed = true;
        answer.failedAt = std::chrono::steady_clock::now();
        return false;
      }
      answer.failed = false;
      answer.body = std::make_shared<const std::string>(std::move(made));
      answer.version = version;
      answer.made = now;
    }
    kept = answer.body;
  }
  // Copied out of the lock: the next reader need not wait for it.
  body = *kept;
  return true;
}

void TableAnswers::Changed() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++version_;
}
