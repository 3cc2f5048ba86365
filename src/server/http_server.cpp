#include "server/http_server.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "server/rate_limits.h"
#include "server/rfc3339.h"
#include "shared/printable.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string_view View(boost::beast::string_view text) { return {text.data(), text.size()}; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded once; a "%" without two hex digits stays as it is. In a
// query "+" is a space too.
std::string Decoded(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Server Error";
  }
}

std::int64_t WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each I/O thread's log lines, gathered while it answers what is ready and
// written together after: one write a line, from every thread into the same
// file, queued the threads on the file's lock.
struct LogLines {
  std::string pending;
  bool flushPosted = false;
};
thread_local LogLines logLines;

// Whole lines, at most PIPE_BUF bytes a write, so that lines of two
// threads never mix in a pipe.
void FlushLog() {
  LogLines& log = logLines;
  log.flushPosted = false;
  std::size_t from = 0;
  while (from < log.pending.size()) {
    std::size_t length = std::min<std::size_t>(log.pending.size() - from, 4096);
    if (from + length < log.pending.size()) {
      const std::size_t lastEnd = log.pending.rfind('\n', from + length - 1);
      if (lastEnd != std::string::npos && lastEnd >= from) length = lastEnd + 1 - from;
    }
    // A log that cannot take the lines loses them: the answers go all the same.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, log.pending.data() + from, length);
    from += length;
  }
  log.pending.clear();
}

void LogRequest(asio::io_context& context, const std::string& client, const std::string& method,
                const std::string& path, int status, double ms) {
  // The path alone: the query holds the token and the name.
  char line[640];
  const int n = std::snprintf(line, sizeof line, "%s %s %s %s %d %.1f ms\n", Rfc3339(WallSeconds()).c_str(),
                              client.c_str(), Printable(method).c_str(), Printable(path).c_str(), status, ms);
  if (n <= 0) return;
  std::size_t length = std::min(static_cast<std::size_t>(n), sizeof line - 1);
  if (length == sizeof line - 1) line[length - 1] = '\n';
  LogLines& log = logLines;
  log.pending.append(line, length);
  if (log.pending.size() >= 4096) {
    FlushLog();
  } else if (!log.flushPosted) {
    log.flushPosted = true;
    asio::post(context, FlushLog);
  }
}

std::string AddressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

// Threads that take work from a queue of bounded length: what does not
// fit is refused at once rather than left to wait without end.
// A pool of threads whose waiting tasks are taken in turn by client, not in
// the order they came: a client with a hundred requests waiting has one of
// them taken, then everyone else's next, so that one address's flood never
// stands in front of another's request. At most `queueBound` wait in all,
// and a quarter of that for one client.
class WorkPool {
 public:
  WorkPool(int threads, std::size_t queueBound)
      : bound_(queueBound), clientBound_(std::max<std::size_t>(1, queueBound / 4)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~WorkPool() { Stop(); }

  bool TrySubmit(const std::string& client, std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || waiting_ >= bound_) return false;
      std::deque<std::function<void()>>& own = byClient_[client];
      if (own.size() >= clientBound_) return false;
      if (own.empty()) turns_.push_back(client);
      own.push_back(std::move(task));
      ++waiting_;
    }
    ready_.notify_one();
    return true;
  }

  // What is queued is done first.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || waiting_ > 0; });
        if (waiting_ == 0) return;
        // The client whose turn it is gives its oldest task, and goes to
        // the back of the turns if it has more.
        const std::string client = std::move(turns_.front());
        turns_.pop_front();
        auto own = byClient_.find(client);
        task = std::move(own->second.front());
        own->second.pop_front();
        --waiting_;
        if (own->second.empty()) byClient_.erase(own);
        else turns_.push_back(client);
      }
      task();
    }
  }

  std::size_t bound_, clientBound_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::unordered_map<std::string, std::deque<std::function<void()>>> byClient_;
  std::deque<std::string> turns_;  // each client with tasks waiting, once
  std::size_t waiting_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Said to a connection refused at accept, in one write that the socket's
// buffer always takes.
std::string RefusalBytes(int status, int retrySeconds, const std::string& why) {
  const std::string body = nlohmann::json{{"error", why}}.dump() + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
         "\r\nContent-Type: application/json\r\nRetry-After: " + std::to_string(retrySeconds) +
         "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

const std::string* HttpRequest::Header(std::string_view lowercaseName) const {
  for (const auto& [name, value] : headers)
    if (name == lowercaseName) return &value;
  return nullptr;
}

const std::string* HttpRequest::Param(std::string_view name) const {
  for (const auto& [key, value] : query)
    if (key == name) return &value;
  return nullptr;
}

std::string HttpRequest::ParamOr(std::string_view name, const std::string& otherwise) const {
  const std::string* value = Param(name);
  return value ? *value : otherwise;
}

void HttpResponse::SetBody(std::string bytes, std::string type) {
  body = std::make_shared<const std::string>(std::move(bytes));
  contentType = std::move(type);
}

void HttpError(HttpResponse& res, int status, const std::string& why) {
  res.status = status;
  res.SetBody(nlohmann::json{{"error", why}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
              "application/json");
}

bool AcceptsGzip(std::string_view acceptEncoding) {
  bool gzipNamed = false, gzip = false, any = false;
  while (!acceptEncoding.empty()) {
    const std::size_t comma = acceptEncoding.find(',');
    const std::string_view element = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    const std::size_t semicolon = element.find(';');
    const std::string_view coding = Trim(element.substr(0, semicolon));
    bool wanted = true;
    // "q=0", "q=0.0"...: not this one.
    std::string_view params = semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1);
    while (!params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = Trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const std::string_view q = param.substr(2);
        wanted = !(q.size() >= 1 && q[0] == '0' &&
                   (q.size() == 1 || (q[1] == '.' && q.find_first_not_of('0', 2) == std::string_view::npos)));
      }
    }
    if (SameName(coding, "gzip") || SameName(coding, "x-gzip")) {
      gzipNamed = true;
      gzip = wanted;
    } else if (coding == "*") {
      any = wanted;
    }
  }
  return gzipNamed ? gzip : any;
}

std::string ClientAddress(const std::string& peer, const std::string* forwardedFor,
                          const std::vector<std::string>& trusted) {
  if (!forwardedFor || std::find(trusted.begin(), trusted.end(), peer) == trusted.end()) return peer;
  std::string_view list = *forwardedFor;
  const std::size_t comma = list.rfind(',');
  const std::string_view last = Trim(comma == std::string_view::npos ? list : list.substr(comma + 1));
  boost::system::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(last), error);
  return error ? peer : AddressText(address);
}

class Connection;

struct HttpServer::State {
  HttpLimits limits;
  HttpRoutes routes;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::size_t nextContext = 0;
  std::unique_ptr<WorkPool> pool, health, submit;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  std::mutex clientsMutex;
  std::unordered_map<std::string, int> clients;  // open connections by peer address
  // Each context's connections, touched only on its own thread.
  std::vector<std::unordered_set<Connection*>> open;
  std::string tooMany, tooManyFromClient;
  std::unique_ptr<asio::steady_timer> acceptPause;

  void Accept();
  void Refuse(tcp::socket& socket, const std::string& bytes);
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `countedAs`: the key the connection is counted under among its
  // client's, empty when it is not counted (a trusted front's).
  Connection(HttpServer::State& server, std::size_t context, tcp::socket socket, std::string peer,
             std::string countedAs)
      : server_(server),
        context_(context),
        socket_(std::move(socket)),
        timer_(*server.contexts[context]),
        buffer_(static_cast<std::size_t>(server.limits.maxHeaderBytes) + ReadBytes),
        peer_(std::move(peer)),
        countedAs_(std::move(countedAs)) {}

  ~Connection() {
    server_.connections.fetch_sub(1);
    if (!countedAs_.empty()) {
      std::lock_guard<std::mutex> lock(server_.clientsMutex);
      auto it = server_.clients.find(countedAs_);
      if (it != server_.clients.end() && --it->second <= 0) server_.clients.erase(it);
    }
  }

  void Start() {
    // Accepted just before the server stopped: not begun.
    if (server_.stopping.load()) {
      Close();
      return;
    }
    server_.open[context_].insert(this);
    boost::system::error_code ignored;
    // An answer goes as one write; without this its last segment would
    // wait for the client's delayed acknowledgement.
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);
    BeginRequest();
    ReadMore();
  }

  // Stopping: a connection between requests is closed; one with a request
  // under way is answered first.
  void StopIfIdle() {
    if (phase_ == Phase::Idle || phase_ == Phase::Header || phase_ == Phase::Draining) Close();
  }
  // Past the stop's bound: a request still coming (a slow body) or an
  // answer still going is given up. One being worked on is answered, and
  // closed after.
  void Abandon() {
    if (phase_ != Phase::Working) Close();
  }

 private:
  static constexpr std::size_t ReadBytes = 65536;
  enum class Phase { Idle, Header, Body, Working, Writing, Draining, Closed };

  void BeginRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.maxHeaderBytes));
    parser_->body_limit(server_.limits.maxBodyBytes);
    headerChecked_ = false;
    started_ = Clock::now();
    logMethod_.clear();
    logPath_.clear();
    // An idle connection goes sooner than a request that is slow to come.
    phase_ = Phase::Idle;
    SetDeadline(started_ + std::chrono::seconds(std::min(server_.limits.idleSeconds, server_.limits.headerSeconds)));
  }

  void SetDeadline(Clock::time_point deadline) {
    deadline_ = deadline;
    if (armed_ && deadline >= armedAt_) return;
    armed_ = true;
    armedAt_ = deadline;
    const std::uint64_t generation = ++timerGeneration_;
    timer_.expires_at(deadline);
    timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code&) {
      self->OnTimer(generation);
    });
  }

  // The timer is moved only when a deadline comes sooner; one that came
  // later is found when the timer goes off, and waited for again.
  void OnTimer(std::uint64_t generation) {
    if (generation != timerGeneration_ || phase_ == Phase::Closed) return;
    armed_ = false;
    if (phase_ == Phase::Working) return;  // the answer sets the next deadline
    if (Clock::now() >= deadline_) {
      Close();
      return;
    }
    SetDeadline(deadline_);
  }

  // The socket is waited on with no buffer of its own: an idle connection
  // holds none, and what is read goes into the connection's buffer only as
  // far as it is not parsed at once.
  void ReadMore() {
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& error) { self->OnReadable(error); });
  }

  void OnReadable(const boost::system::error_code& waited) {
    if (phase_ == Phase::Closed) return;
    if (waited) {
      Close();
      return;
    }
    thread_local std::array<char, ReadBytes> scratch;
    boost::system::error_code error;
    const std::size_t n = socket_.read_some(asio::buffer(scratch), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      ReadMore();
      return;
    }
    if (error || n == 0) {
      Close();
      return;
    }
    if (phase_ == Phase::Draining) {
      ReadMore();
      return;
    }
    if (buffer_.size() + n > buffer_.max_size()) {
      Refuse(431, "the request's headers are too large");
      return;
    }
    asio::buffer_copy(buffer_.prepare(n), asio::buffer(scratch.data(), n));
    buffer_.commit(n);
    if (phase_ == Phase::Idle) {
      phase_ = Phase::Header;
      SetDeadline(started_ + std::chrono::seconds(server_.limits.headerSeconds));
    } else if (phase_ == Phase::Body) {
      bodyBytes_ += n;
      SetBodyDeadline();
    }
    Parse();
  }

  void SetBodyDeadline() {
    // The header's time again as grace, then a second for every
    // minBodyRate bytes that have come.
    const auto earned = std::chrono::duration<double>(static_cast<double>(bodyBytes_) / server_.limits.minBodyRate);
    SetDeadline(bodyStart_ + std::chrono::seconds(server_.limits.headerSeconds) +
                std::chrono::duration_cast<Clock::duration>(earned));
  }

  void Parse() {
    while (buffer_.size() > 0 && !parser_->is_done()) {
      boost::beast::error_code error;
      const std::size_t used = parser_->put(buffer_.data(), error);
      buffer_.consume(used);
      if (error == http::error::need_more) break;
      if (error) {
        if (error == http::error::header_limit) Refuse(431, "the request's headers are too large");
        else if (error == http::error::body_limit) Refuse(413, "a recording is one game of at most 1 MiB");
        else Refuse(400, "bad request");
        return;
      }
      if (parser_->is_header_done() && !headerChecked_ && !CheckHeader()) return;
      if (used == 0) break;
    }
    if (parser_->is_header_done() && !headerChecked_ && !CheckHeader()) return;
    if (parser_->is_done()) {
      Dispatch();
      return;
    }
    ReadMore();
  }

  // Once the headers are in: their count, and the body's wait begins.
  bool CheckHeader() {
    headerChecked_ = true;
    const auto& message = parser_->get();
    logMethod_ = std::string(message.method_string());
    const std::string_view target = View(message.target());
    logPath_ = Decoded(target.substr(0, target.find('?')), false);
    const auto fields = static_cast<int>(std::distance(message.begin(), message.end()));
    if (fields > server_.limits.maxHeaders) {
      Refuse(431, "too many headers");
      return false;
    }
    if (!parser_->is_done()) {
      phase_ = Phase::Body;
      bodyStart_ = Clock::now();
      bodyBytes_ = 0;
      SetBodyDeadline();
      // A client that waits for leave to send its body is given it.
      const auto expect = message.find(http::field::expect);
      if (expect != message.end() && SameName(View(expect->value()), "100-continue")) {
        static const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(socket_, asio::buffer(proceed),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                            if (error || self->phase_ == Phase::Closed) self->Close();
                            else self->Parse();
                          });
        return false;
      }
    }
    return true;
  }

  void Dispatch() {
    phase_ = Phase::Working;
    http::request<http::string_body> message = parser_->release();
    auto req = std::make_shared<HttpRequest>();
    headOnly_ = message.method() == http::verb::head;
    req->method = headOnly_ ? "GET" : std::string(message.method_string());
    const std::string_view target = View(message.target());
    const std::size_t question = target.find('?');
    req->path = logPath_;
    if (question != std::string_view::npos) {
      std::string_view query = target.substr(question + 1);
      while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        req->query.emplace_back(Decoded(pair.substr(0, eq), true),
                                eq == std::string_view::npos ? std::string() : Decoded(pair.substr(eq + 1), true));
      }
    }
    req->headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message) {
      std::string name(field.name_string());
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      req->headers.emplace_back(std::move(name), std::string(field.value()));
    }
    req->body = std::move(message.body());
    // Several X-Forwarded-For headers are one list: the last holds its end.
    const std::string* forwardedFor = nullptr;
    for (const auto& [name, value] : req->headers)
      if (name == "x-forwarded-for") forwardedFor = &value;
    req->client = ClientAddress(peer_, forwardedFor, server_.limits.trustedProxies);
    req->clientKey = CountedClient(req->client);
    logClient_ = req->client;
    keepAlive_ = message.keep_alive();
    oldVersion_ = message.version() < 11;
    parser_.reset();

    HttpResponse res;
    const HttpLane lane = server_.routes.route(*req, res);
    if (lane == HttpLane::Now) {
      Send(std::move(res));
      return;
    }
    WorkPool& pool = lane == HttpLane::Health   ? *server_.health
                     : lane == HttpLane::Submit ? *server_.submit
                                                : *server_.pool;
    asio::io_context& context = *server_.contexts[context_];
    // The context is kept running until the answer is back on it.
    auto task = [self = shared_from_this(), req, work = asio::make_work_guard(context), &context]() mutable {
      HttpResponse answer;
      self->server_.routes.answer(*req, answer);
      asio::post(context, [self = std::move(self), answer = std::move(answer)]() mutable {
        self->Send(std::move(answer));
      });
    };
    // Taken in turn by client, as the rate limits count them.
    if (!pool.TrySubmit(req->clientKey, std::move(task))) {
      HttpResponse busy;
      HttpError(busy, 503, "the server is busy; try again");
      busy.headers.emplace_back("Retry-After", "1");
      Send(std::move(busy));
    }
  }

  // A refusal of the request itself: answered, then the connection ends.
  void Refuse(int status, const std::string& why) {
    // A body refused by its length has its request line read already.
    if (logMethod_.empty() && parser_) {
      logMethod_ = std::string(parser_->get().method_string());
      const std::string_view target = View(parser_->get().target());
      logPath_ = Decoded(target.substr(0, target.find('?')), false);
    }
    if (logMethod_.empty()) logMethod_ = "-";
    if (logPath_.empty()) logPath_ = "-";
    logClient_ = peer_;
    keepAlive_ = false;
    headOnly_ = false;
    parser_.reset();
    HttpResponse res;
    HttpError(res, status, why);
    Send(std::move(res));
  }

  void Send(HttpResponse res) {
    if (phase_ == Phase::Closed) return;
    const bool close = !keepAlive_ || server_.stopping.load(std::memory_order_relaxed);
    LogRequest(*server_.contexts[context_], logClient_, logMethod_, logPath_, res.status,
               std::chrono::duration<double, std::milli>(Clock::now() - started_).count());
    static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>();
    body_ = res.body ? std::move(res.body) : empty;
    head_.clear();
    head_.reserve(160);
    head_ += "HTTP/1.1 ";
    head_ += std::to_string(res.status);
    head_ += ' ';
    head_ += Reason(res.status);
    head_ += "\r\n";
    if (!res.contentType.empty()) {
      head_ += "Content-Type: ";
      head_ += res.contentType;
      head_ += "\r\n";
    }
    for (const auto& [name, value] : res.headers) {
      head_ += name;
      head_ += ": ";
      head_ += value;
      head_ += "\r\n";
    }
    // A 304 has no body, and a length would be taken for the file's.
    if (res.status != 304) {
      head_ += "Content-Length: ";
      head_ += std::to_string(body_->size());
      head_ += "\r\n";
    }
    head_ += close ? "Connection: close\r\n\r\n" : oldVersion_ ? "Connection: keep-alive\r\n\r\n" : "\r\n";
    closeAfter_ = close;
    phase_ = Phase::Writing;
    // A client that does not read its answer is not waited for without end.
    const auto allowed = std::chrono::duration<double>(static_cast<double>(body_->size()) / server_.limits.minBodyRate);
    SetDeadline(Clock::now() + std::chrono::seconds(server_.limits.headerSeconds) +
                std::chrono::duration_cast<Clock::duration>(allowed));
    std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_),
                                                 headOnly_ ? asio::const_buffer() : asio::buffer(*body_)};
    asio::async_write(socket_, buffers, [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
      self->OnWritten(error);
    });
  }

  void OnWritten(const boost::system::error_code& error) {
    body_.reset();
    if (phase_ == Phase::Closed) return;
    if (error) {
      Close();
      return;
    }
    if (closeAfter_) {
      Linger();
      return;
    }
    // Stopped while the answer went: no next request.
    if (server_.stopping.load(std::memory_order_relaxed)) {
      Close();
      return;
    }
    BeginRequest();
    // A body's buffer is not kept for the next request.
    if (buffer_.size() == 0 && buffer_.capacity() > 4096) buffer_.shrink_to_fit();
    // A request sent behind the last one is already here.
    if (buffer_.size() > 0) {
      phase_ = Phase::Header;
      Parse();
    } else {
      ReadMore();
    }
  }

  // After a refusal the client may still be sending: its bytes are read
  // and dropped for a little while, so that the refusal is not lost to a
  // reset before it is read.
  void Linger() {
    phase_ = Phase::Draining;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    SetDeadline(Clock::now() + std::chrono::seconds(std::min(2, server_.limits.headerSeconds)));
    ReadMore();
  }

  void Close() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    server_.open[context_].erase(this);
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
  }

  HttpServer::State& server_;
  std::size_t context_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string peer_;
  std::string countedAs_;
  Phase phase_ = Phase::Idle;
  Clock::time_point started_, bodyStart_, deadline_, armedAt_;
  bool armed_ = false;
  std::uint64_t timerGeneration_ = 0;
  std::size_t bodyBytes_ = 0;
  bool headerChecked_ = false, keepAlive_ = false, oldVersion_ = false, headOnly_ = false, closeAfter_ = false;
  std::string logMethod_, logPath_, logClient_;
  std::string head_;
  std::shared_ptr<const std::string> body_;
};

void HttpServer::State::Refuse(tcp::socket& socket, const std::string& bytes) {
  // Cheap or not at all: what the client has sent is dropped, the answer
  // goes in one write the socket's buffer takes, and nothing waits.
  boost::system::error_code error;
  socket.non_blocking(true, error);
  char drop[4096];
  socket.read_some(asio::buffer(drop), error);
  socket.write_some(asio::buffer(bytes), error);
  socket.shutdown(tcp::socket::shutdown_both, error);
  socket.close(error);
}

void HttpServer::State::Accept() {
  asio::io_context& target = *contexts[nextContext];
  const std::size_t index = nextContext;
  nextContext = (nextContext + 1) % contexts.size();
  acceptor->async_accept(target, [this, index](const boost::system::error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (error) {
      // Out of file descriptors, most likely: a pause rather than a spin.
      acceptPause->expires_after(std::chrono::milliseconds(100));
      acceptPause->async_wait([this](const boost::system::error_code& e) {
        if (!e && acceptor->is_open()) Accept();
      });
      return;
    }
    boost::system::error_code ignored;
    const tcp::endpoint remote = socket.remote_endpoint(ignored);
    std::string peer = AddressText(remote.address());
    // A trusted front carries many clients on its connections.
    const bool counted = std::find(limits.trustedProxies.begin(), limits.trustedProxies.end(), peer) ==
                         limits.trustedProxies.end();
    // Counted as the rate limits count a client: an IPv6 host by its /64,
    // any address of which it may connect from.
    std::string key = counted ? CountedClient(peer) : std::string();
    if (connections.load() >= limits.maxConnections) {
      Refuse(socket, tooMany);
    } else {
      bool refused = false;
      if (counted) {
        std::lock_guard<std::mutex> lock(clientsMutex);
        int& open = clients[key];
        if (open >= limits.maxClientConnections) refused = true;
        else ++open;
      }
      if (refused) {
        Refuse(socket, tooManyFromClient);
      } else {
        connections.fetch_add(1);
        auto connection = std::make_shared<Connection>(*this, index, std::move(socket), std::move(peer), std::move(key));
        asio::post(*contexts[index], [connection] { connection->Start(); });
      }
    }
    Accept();
  });
}

HttpServer::HttpServer(HttpLimits limits, HttpRoutes routes) : state_(std::make_unique<State>()) {
  State& s = *state_;
  // The trusted fronts as the sockets' addresses are written.
  for (std::string& proxy : limits.trustedProxies) {
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(proxy, error);
    if (!error) proxy = AddressText(address);
  }
  s.limits = std::move(limits);
  s.routes = std::move(routes);
  const int threads = std::max(1, s.limits.ioThreads);
  for (int i = 0; i < threads; ++i) {
    s.contexts.push_back(std::make_unique<asio::io_context>(1));
    s.guards.push_back(asio::make_work_guard(*s.contexts.back()));
  }
  s.open.resize(s.contexts.size());
  s.acceptPause = std::make_unique<asio::steady_timer>(*s.contexts[0]);
  const int dbThreads = std::max(1, s.limits.dbThreads);
  s.pool = std::make_unique<WorkPool>(dbThreads, static_cast<std::size_t>(dbThreads) * 64);
  s.health = std::make_unique<WorkPool>(1, 64);
  const int submitThreads = std::max(1, s.limits.submitThreads);
  s.submit = std::make_unique<WorkPool>(submitThreads, static_cast<std::size_t>(submitThreads) * 64);
  const int retry = s.limits.idleSeconds;
  s.tooMany = RefusalBytes(503, retry, "too many connections; try again");
  s.tooManyFromClient = RefusalBytes(429, retry, "too many connections from one address; try again");
}

HttpServer::~HttpServer() {
  for (WorkPool* pool : {state_->pool.get(), state_->health.get(), state_->submit.get()})
    if (pool) pool->Stop();
}

int HttpServer::Listen(const std::string& host, int port, std::string& error) {
  State& s = *state_;
  boost::system::error_code ec;
  tcp::resolver resolver(*s.contexts[0]);
  const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  if (ec || found.empty()) {
    error = "cannot find the address " + host;
    return -1;
  }
  const tcp::endpoint endpoint = *found.begin();
  auto acceptor = std::make_unique<tcp::acceptor>(*s.contexts[0]);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(SOMAXCONN, ec);
  if (ec) {
    error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
    return -1;
  }
  const int taken = acceptor->local_endpoint(ec).port();
  s.acceptor = std::move(acceptor);
  return ec ? -1 : taken;
}

void HttpServer::Run() {
  State& s = *state_;
  if (!s.acceptor) return;
  asio::post(*s.contexts[0], [&s] { s.Accept(); });
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.contexts.size(); ++i) threads.emplace_back([&s, i] { s.contexts[i]->run(); });
  s.contexts[0]->run();
  for (std::thread& t : threads) t.join();
  // Every answer has been handed back: nothing more comes to the pools.
  s.pool->Stop();
  s.health->Stop();
  s.submit->Stop();
}

void HttpServer::Stop() {
  State& s = *state_;
  if (s.stopping.exchange(true)) return;
  asio::post(*s.contexts[0], [&s] {
    boost::system::error_code ignored;
    if (s.acceptor) s.acceptor->close(ignored);
    s.acceptPause->cancel();
  });
  for (std::size_t i = 0; i < s.contexts.size(); ++i) {
    asio::post(*s.contexts[i], [&s, i] {
      // Closing erases from the set: take the list first.
      std::vector<std::shared_ptr<Connection>> open;
      for (Connection* c : s.open[i]) open.push_back(c->shared_from_this());
      for (auto& c : open) c->StopIfIdle();
    });
  }
  // Each context runs on while connections with a request under way have
  // work pending, and returns once they are answered.
  for (auto& guard : s.guards) guard.reset();
}

void HttpServer::Abandon() {
  State& s = *state_;
  if (!s.stopping.load()) return;
  for (std::size_t i = 0; i < s.contexts.size(); ++i) {
    asio::post(*s.contexts[i], [&s, i] {
      std::vector<std::shared_ptr<Connection>> open;
      for (Connection* c : s.open[i]) open.push_back(c->shared_from_this());
      for (auto& c : open) c->Abandon();
    });
  }
}
