#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;
}

Socket::~Socket() {
  if (fd >= 0) close(fd);
}

Socket Connect(int port, const char* from) {
  Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (s.fd < 0 || bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(s.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
    return Socket();
  return s;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ReadToClose(int fd, bool* closed, std::chrono::seconds safety) {
  const auto deadline = Clock::now() + safety;
  std::string said;
  while (Clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return said;
    }
    said.append(buffer, static_cast<std::size_t>(n));
  }
  if (closed) *closed = false;
  return said;
}

Answer ReadAnswer(int fd) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string said;
  Answer answer;
  while (Clock::now() < deadline) {
    const std::size_t end = said.find("\r\n\r\n");
    if (end != std::string::npos) {
      answer.head = said.substr(0, end + 2);
      const std::size_t at = answer.head.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(answer.head.substr(at + 16));
      if (said.size() >= end + 4 + length) {
        answer.body = said.substr(end + 4, length);
        return answer;
      }
    }
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  answer.head = said;
  return answer;
}

int Answer::Status() const {
  if (head.rfind("HTTP/1.1 ", 0) != 0 || head.size() < 12) return -1;
  return std::atoi(head.c_str() + 9);
}

std::string Answer::Header(const std::string& name) const {
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

Answer Ask(int port, const char* from, const std::string& method, const std::string& target,
           const std::string& body) {
  Socket s = Connect(port, from);
  if (s.fd < 0) return {};
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n";
  if (!body.empty()) request += "Content-Type: application/octet-stream\r\n";
  if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!SendAll(s.fd, request + "\r\n" + body)) return {};
  return ReadAnswer(s.fd);
}
