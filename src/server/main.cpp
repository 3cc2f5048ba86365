// stakblok-server: the world tables, every game played again before it is
// believed.
#include <httplib.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "server/admin.h"
#include "server/options.h"
#include "server/queue.h"
#include "server/routes.h"
#include "server/store.h"
#include "server/tables_page.h"
#include "shared/printable.h"

namespace {

thread_local std::chrono::steady_clock::time_point requestStart;

// The connections answered at once; more wait for one of these to close.
constexpr std::size_t HttpThreads = 256;

std::string ProgramDir() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  return std::filesystem::path(std::string(path, static_cast<std::size_t>(n))).parent_path().string();
}

bool HasShapes(const std::string& dir) { return access((dir + "/STAKBLOK.SHP").c_str(), R_OK) == 0; }

// As the game looks for its files: here, beside the program, then the
// installed data folder.
std::string FindData(const std::string& given) {
  if (!given.empty()) return given;
  for (const std::string& dir : {std::string("."), ProgramDir(), std::string(STAKBLOK_DATA_DIR)})
    if (HasShapes(dir)) return dir;
  return "";
}

std::string Absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::canonical(path, error);
  return error ? path : full.string();
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void LogRequest(const httplib::Request& req, const httplib::Response& res) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requestStart).count();
  // The path alone: the query holds the token and the name, the address
  // is not kept.
  std::fprintf(stderr, "%s %s %s %d %.1f ms\n", Rfc3339(Now()).c_str(), Printable(req.method).c_str(),
               Printable(req.path).c_str(), res.status, ms);
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  std::string error;
  switch (ParseServerOptions(argc, argv, options, error)) {
    case ServerOutcome::Help: std::fputs(ServerUsage().c_str(), stdout); return 0;
    case ServerOutcome::Error:
      std::fprintf(stderr, "stakblok-server: %s\nTry 'stakblok-server --help' for more information.\n", error.c_str());
      return 2;
    case ServerOutcome::Run: break;
  }
  // Taking a game out needs neither the game nor its data.
  if (options.remove != 0) {
    std::unique_ptr<Store> store = OpenStore(options.db, error);
    if (!store) {
      std::fprintf(stderr, "stakblok-server: %s\n", error.c_str());
      return 1;
    }
    return RemoveGame(*store, options.remove);
  }
  Service service;
  service.now = Now;
  service.verify.dataDir = FindData(options.data);
  if (service.verify.dataDir.empty() || !HasShapes(service.verify.dataDir)) {
    std::fprintf(stderr, "stakblok-server: no data files (STAKBLOK.SHP) found; give --data DIR\n");
    return 1;
  }
  service.verify.dataDir = Absolute(service.verify.dataDir);
  service.verify.program = Absolute(options.game.empty() ? ProgramDir() + "/stakblok" : options.game);
  if (access(service.verify.program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "stakblok-server: cannot run the game %s; give --game PROGRAM\n",
                 service.verify.program.c_str());
    return 1;
  }
  // The recordings it replays are those of its own version.
  if (!GameVersion(service.verify.program, service.verify.version, error)) {
    std::fprintf(stderr, "stakblok-server: %s\n", error.c_str());
    return 1;
  }
#ifdef STAKBLOK_SANITIZED
  service.verify.limits.memoryBytes = 0;
#endif
  if (!options.web.empty()) {
    struct stat st{};
    if (stat(options.web.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "stakblok-server: --web %s is no folder\n", options.web.c_str());
      return 1;
    }
    service.webDir = Absolute(options.web);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string temp = std::string(tmp && *tmp ? tmp : "/tmp") + "/stakblok-server-XXXXXX";
  if (mkdtemp(temp.data()) == nullptr) {
    std::fprintf(stderr, "stakblok-server: cannot make a temporary folder in %s\n", tmp && *tmp ? tmp : "/tmp");
    return 1;
  }
  service.verify.tempDir = temp;

  const int verifiers =
      options.verifiers >= 0 ? options.verifiers : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // A connection for each verification, and some for the requests.
  StoreSettings settings;
  settings.connections = verifiers + (options.worker ? 1 : 8);
  std::unique_ptr<Store> store = OpenStore(options.db, error, settings);
  std::unique_ptr<Store> readStore;
  if (store && !options.readDb.empty() && !options.worker && !options.rebuild) {
    settings.readOnly = true;
    settings.connections = 8;
    readStore = OpenStore(options.readDb, error, settings);
    if (!readStore) store.reset();
  }
  if (!store) {
    std::fprintf(stderr, "stakblok-server: %s\n", error.c_str());
    rmdir(temp.c_str());
    return 1;
  }
  service.store = store.get();
  service.readStore = readStore.get();
  if (options.rebuild) {
    const int status = RebuildTables(*store, service.verify);
    store.reset();
    rmdir(temp.c_str());
    return status;
  }

  // The signals are taken by one thread of their own, which stops the
  // server: it finishes the requests it has accepted, then main goes on.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Verifiers slots(*store, service.verify, verifiers, Now);
  if (options.worker) {
    // A worker: the queue alone, until told to stop; the games it has
    // taken are finished first.
    slots.Start();
    std::fprintf(stderr, "stakblok-server: worker verifying up to %d games at once, data %s, database %s\n",
                 verifiers, service.verify.dataDir.c_str(), StoreLabel(options.db).c_str());
    int signal = 0;
    sigwait(&stopping, &signal);
    slots.Stop();
    store.reset();
    rmdir(temp.c_str());
    std::fprintf(stderr, "stakblok-server: stopped\n");
    return 0;
  }
  service.verifiers = &slots;

  httplib::Server server;
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  // An answer goes as headers then body: without this the body waits for
  // the client's delayed acknowledgement, some 40 ms a request.
  server.set_tcp_nodelay(true);
  // A kept-alive connection holds a thread of httplib's pool while it is
  // open, idle or not: a pool of one a core (its default) left a hundred
  // clients reading the tables 100 to 200 ms behind, waiting for a thread.
  server.new_task_queue = [] { return new httplib::ThreadPool(HttpThreads); };
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    requestStart = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger(LogRequest);
  // httplib listens with a backlog of 5: fifty clients connecting at once
  // overflow it and lose their requests unanswered. The socket is kept as
  // it is made, and given the system's backlog once it is bound.
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  AddRoutes(server, service);

  int port = options.port;
  if (port == 0) port = server.bind_to_any_port(options.host);
  else if (!server.bind_to_port(options.host, port)) port = -1;
  if (port <= 0) {
    std::fprintf(stderr, "stakblok-server: cannot listen on %s:%d\n", options.host.c_str(), options.port);
    rmdir(temp.c_str());
    return 1;
  }
  if (listening >= 0) listen(listening, SOMAXCONN);
  std::thread([&server, stopping] {
    int signal = 0;
    sigwait(&stopping, &signal);
    server.stop();
  }).detach();
  slots.Start();
  // The database without its user and parameters: nothing secret in a log.
  std::fprintf(stderr, "stakblok-server: listening on %s:%d, data %s, database %s%s%s\n", options.host.c_str(), port,
               service.verify.dataDir.c_str(), StoreLabel(options.db).c_str(), readStore ? ", tables read from " : "",
               readStore ? StoreLabel(options.readDb).c_str() : "");
  const bool ok = server.listen_after_bind();
  slots.Stop();
  readStore.reset();
  store.reset();
  rmdir(temp.c_str());
  std::fprintf(stderr, "stakblok-server: stopped\n");
  return ok ? 0 : 1;
}
