// The server's HTTP transport on Asio: a few I/O threads answer every
// socket with asynchronous reads under deadlines, so that a connection that
// sends nothing, or sends slowly, costs a file descriptor and never a
// thread. What may wait on the database runs on a bounded pool beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpRequest {
  std::string method;  // as sent: GET, POST...; a HEAD is answered as its GET, without the body
  std::string path;    // percent-decoded once, without the query
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // names in lowercase
  std::string body;
  // Who asked: the socket's peer, or what a trusted proxy said it was.
  std::string client;
  // What the bounds of one client count it under (CountedClient), made
  // once for the transport's pools and the routes' limits alike.
  std::string clientKey;

  // The first header or parameter of that name; nullptr when there is none.
  const std::string* Header(std::string_view lowercaseName) const;
  const std::string* Param(std::string_view name) const;
  std::string ParamOr(std::string_view name, const std::string& otherwise = "") const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  // Shared, so that a kept answer goes out to many clients uncopied.
  std::shared_ptr<const std::string> body;

  void SetBody(std::string bytes, std::string type);
};

// Where a request is answered.
enum class HttpLane {
  Now,       // already answered on the I/O thread (a kept table, a refusal)
  Pool,      // may wait on the database or the disk: the bounded pool
  Health,    // the health check: a lane of its own, behind no slow read
  Submit,    // a game sent, which may be played again at once: its own
             // threads, so that replays never take the database's
};

struct HttpRoutes {
  // On the I/O thread: answers `res` at once and says Now, or says which
  // lane's thread calls `answer` with it. Never blocks.
  std::function<HttpLane(const HttpRequest&, HttpResponse&)> route;
  std::function<void(const HttpRequest&, HttpResponse&)> answer;
};

struct HttpLimits {
  int ioThreads = 8;
  int dbThreads = 16;
  int submitThreads = 4;  // the Submit lane's
  int maxConnections = 20000;
  int maxClientConnections = 256;
  int headerSeconds = 10;
  int idleSeconds = 5;
  int minBodyRate = 1024;  // bytes a second
  int maxHeaders = 64;
  int maxHeaderBytes = 8192;
  std::size_t maxBodyBytes = 1 << 20;
  std::vector<std::string> trustedProxies;
};

// A JSON error answer as the routes give theirs: {"error": "why"}.
void HttpError(HttpResponse& res, int status, const std::string& why);

// Whether an Accept-Encoding value lets the answer go gzip-compressed.
bool AcceptsGzip(std::string_view acceptEncoding);

// The client a request is from: `peer`, unless it is one of `trusted`, in
// which case the rightmost address of X-Forwarded-For (what that front
// added), when it is a well-formed address.
std::string ClientAddress(const std::string& peer, const std::string* forwardedFor,
                          const std::vector<std::string>& trusted);

class HttpServer {
 public:
  HttpServer(HttpLimits limits, HttpRoutes routes);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (0: any free port) with the system's backlog;
  // the port taken, or -1 with `error` said.
  int Listen(const std::string& host, int port, std::string& error);
  // Answers until Stop, then returns once what was accepted is answered.
  void Run();
  // From any thread (a signal's): no more connections, idle ones closed,
  // requests under way answered and their connections closed after.
  void Stop();
  // After Stop, from any thread: the connections still reading a request
  // or writing an answer closed, so that Run returns once the requests
  // being worked on are answered.
  void Abandon();

  struct State;  // what the connections share

 private:
  std::unique_ptr<State> state_;
};
