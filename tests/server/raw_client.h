// A client of the server on plain sockets: httplib's cannot choose the
// loopback address it comes from, and the bounds of one address are
// tested from two.
#pragma once

#include <chrono>
#include <string>

// A socket closed when it goes.
struct Socket {
  int fd = -1;
  Socket() = default;
  explicit Socket(int f) : fd(f) {}
  Socket(Socket&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
};

// A connection to the server on 127.0.0.1 from the loopback address `from`
// (fd -1 when it could not be made).
Socket Connect(int port, const char* from = "127.0.0.1");

bool SendAll(int fd, const std::string& bytes);

// Everything the server says until it closes the connection, or until
// the safety deadline (then `closed` is false).
std::string ReadToClose(int fd, bool* closed = nullptr, std::chrono::seconds safety = std::chrono::seconds(30));

// One answer on a kept-alive connection: its head, and its body by
// Content-Length. What came, as the head, when it did not come whole
// within 30 s.
struct Answer {
  std::string head, body;
  int Status() const;  // -1 when the head is no status line
  // The first header of that name (as the server spells it), or "".
  std::string Header(const std::string& name) const;
};
Answer ReadAnswer(int fd);

// One request from `from`, a body going as application/octet-stream, and
// its answer.
Answer Ask(int port, const char* from, const std::string& method, const std::string& target,
           const std::string& body = "");
