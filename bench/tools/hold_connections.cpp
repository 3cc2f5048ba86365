// Holds N connections open to a port on loopback, as idle or slow clients
// would: each sends the start of a request line and then nothing. One the
// server closes is opened again at once, so that N stay held. Prints
// "holding N" once all are connected, and ends on SIGTERM or SIGINT, or by
// itself after --seconds (so that a script that dies leaves nothing
// behind for long); then says on stderr how often the server closed one.
//
//   bench_hold_connections PORT N [--seconds S] [--from ADDR]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stopping = 0;
void Stop(int) { stopping = 1; }

// A partial request line: a server that waits for the rest holds the
// connection, one that reads with a deadline drops it.
constexpr char Partial[] = "GET /api/tables/all HTTP/1.1\r\nHost: 127.0.0.1\r\n";

struct Held {
  int fd = -1;
  bool connected = false;
};

bool Open(Held& held, const sockaddr_in& to, const sockaddr_in& from) {
  held.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  held.connected = false;
  if (held.fd < 0) return false;
  if (bind(held.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      (connect(held.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    close(held.fd);
    held.fd = -1;
    return false;
  }
  return true;
}

bool ParseNumber(const char* text, long max, long& n) {
  char* end = nullptr;
  n = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && n >= 1 && n <= max;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0, count = 0, seconds = 600;
  const char* fromAddress = "127.0.0.1";
  bool ok = argc >= 3 && ParseNumber(argv[1], 65535, port) && ParseNumber(argv[2], 100000, count);
  for (int i = 3; ok && i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) ok = ParseNumber(argv[i + 1], 86400, seconds);
    else if (std::strcmp(argv[i], "--from") == 0) fromAddress = argv[i + 1];
    else ok = false;
  }
  if (!ok || argc % 2 == 0) {
    std::fprintf(stderr, "usage: bench_hold_connections PORT N [--seconds S] [--from ADDR]\n");
    return 2;
  }
  sockaddr_in to{}, from{};
  to.sin_family = from.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (inet_pton(AF_INET, fromAddress, &from.sin_addr) != 1 || (ntohl(from.sin_addr.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "bench_hold_connections: --from takes a loopback address (127.x.y.z)\n");
    return 2;
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < static_cast<rlim_t>(count) + 16) {
    std::fprintf(stderr, "bench_hold_connections: only %ld files may be open\n", static_cast<long>(files.rlim_cur));
    return 1;
  }
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  signal(SIGPIPE, SIG_IGN);

  std::vector<Held> held(static_cast<std::size_t>(count));
  long reopened = 0, failedOpens = 0;
  bool announced = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<pollfd> polls(held.size());
  while (!stopping && std::chrono::steady_clock::now() < end) {
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held[i].fd < 0 && !Open(held[i], to, from)) ++failedOpens;
      polls[i] = {held[i].fd, static_cast<short>(held[i].connected ? POLLIN : POLLOUT), 0};
    }
    if (poll(polls.data(), polls.size(), 100) < 0 && errno != EINTR) break;
    long connected = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
      Held& h = held[i];
      if (h.fd < 0) continue;
      bool closed = polls[i].revents & (POLLERR | POLLHUP);
      if (!closed && !h.connected && (polls[i].revents & POLLOUT)) {
        h.connected = true;
        closed = send(h.fd, Partial, sizeof Partial - 1, MSG_NOSIGNAL) < 0;
      } else if (!closed && h.connected && (polls[i].revents & POLLIN)) {
        // Whatever the server says (a timeout's answer, an error), it is
        // read and the connection dropped once the server has closed it.
        char buffer[4096];
        const ssize_t n = recv(h.fd, buffer, sizeof buffer, 0);
        closed = n == 0 || (n < 0 && errno != EAGAIN);
      }
      if (closed) {
        close(h.fd);
        h.fd = -1;
        ++reopened;
      } else if (h.connected) {
        ++connected;
      }
    }
    if (!announced && connected == count) {
      std::printf("holding %ld\n", count);
      std::fflush(stdout);
      announced = true;
    }
  }
  for (Held& h : held)
    if (h.fd >= 0) close(h.fd);
  std::fprintf(stderr, "bench_hold_connections: %ld connections closed by the server and opened again%s\n", reopened,
               failedOpens ? (", " + std::to_string(failedOpens) + " opens failed").c_str() : "");
  return 0;
}
