// stakblok-server: the world tables, every game played again before it is
// believed.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/admin.h"
#include "server/challenge_pruner.h"
#include "server/http_server.h"
#include "server/options.h"
#include "server/queue.h"
#include "server/rate_limits.h"
#include "server/replica_reads.h"
#include "server/routes.h"
#include "server/store.h"
#include "server/table_answers.h"
#include "server/tables_page.h"
#include "server/tokens_in_verification.h"
#include "server/web_files.h"

namespace {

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

// Where the temporary folder goes: TMPDIR, made absolute, since the
// verifying game runs in the data folder and is given its recording by a
// path in there.
bool TempRoot(std::string& root) {
  const char* tmp = std::getenv("TMPDIR");
  root = tmp && *tmp ? tmp : "/tmp";
  if (root[0] == '/') return true;
  struct stat st{};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(root, error);
  if (error) return false;
  root = full.lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  setenv("TMPDIR", root.c_str(), 1);
  return true;
}

constexpr const char* TempPrefix = "stakblok-server-";

// A server's temporary folder holds a file it keeps locked while it runs:
// the lock goes with the process however it ends, so a folder whose lock
// can be taken was left by a server that was killed. The file is locked
// under another name and then renamed, so that no other server starting
// finds it there unlocked.
bool MakeTempDir(const std::string& root, std::string& temp) {
  temp = root + "/" + TempPrefix + "XXXXXX";
  if (mkdtemp(temp.data()) == nullptr) return false;
  const std::string fresh = temp + "/lock.new";
  // Left open (and so locked) until the process ends; no child inherits it.
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && rename(fresh.c_str(), (temp + "/lock").c_str()) == 0) return true;
  if (fd >= 0) close(fd);
  unlink(fresh.c_str());
  rmdir(temp.c_str());
  return false;
}

void RemoveTempDir(const std::string& temp) {
  unlink((temp + "/lock").c_str());
  rmdir(temp.c_str());
}

// The folders of servers that were killed, with whatever their games were
// verifying then. A folder of ours without a lock file is left alone: it
// may be one being made.
void RemoveStaleTempDirs(const std::string& root) {
  DIR* dir = opendir(root.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(TempPrefix, 0) != 0) continue;
    const std::string path = root + "/" + name;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    const int fd = open((path + "/lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) stale.push_back(path);
    close(fd);
  }
  closedir(dir);
  for (const std::string& path : stale) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Thousands of connections need thousands of descriptors: the soft limit
// (often 1024) is raised as far as the hard one lets it.
void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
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
  // Taking a game out, or queueing games again, needs neither the game nor
  // its data.
  if (options.remove != 0 || options.requeue >= 0) {
    std::unique_ptr<Store> store = OpenStore(options.db, error);
    if (!store) {
      std::fprintf(stderr, "stakblok-server: %s\n", error.c_str());
      return 1;
    }
    return options.remove != 0 ? RemoveGame(*store, options.remove) : RequeueGames(*store, options.requeue);
  }
  Service service;
  WebFiles webFiles;  // outlives the server, which answers from it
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
    webFiles.Load(service.webDir);
    service.webFiles = &webFiles;
  }
  std::string tempRoot;
  if (!TempRoot(tempRoot)) {
    std::fprintf(stderr, "stakblok-server: TMPDIR is a relative path to no folder; give an existing folder\n");
    return 1;
  }
  RemoveStaleTempDirs(tempRoot);
  std::string temp;
  if (!MakeTempDir(tempRoot, temp)) {
    std::fprintf(stderr, "stakblok-server: cannot make a temporary folder in %s\n", tempRoot.c_str());
    return 1;
  }
  service.verify.tempDir = temp;

  const int verifiers =
      options.verifiers >= 0 ? options.verifiers : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // A connection for each verification, and some for the requests.
  StoreSettings settings;
  settings.connections = verifiers + (options.worker ? 1 : 8);
  settings.maxQueuedBytes = options.queueBytes;
  std::unique_ptr<Store> store;
  if (options.readDb.empty() || options.worker || options.rebuild || StoreWhereAllowed(options.readDb, error))
    store = OpenStore(options.db, error, settings);
  if (!store) {
    std::fprintf(stderr, "stakblok-server: %s\n", error.c_str());
    RemoveTempDir(temp);
    return 1;
  }
  // A replica not reached, or not yet given the schema, is no reason not
  // to start: the primary has the tables meanwhile.
  std::unique_ptr<ReplicaReads> replica;
  if (!options.readDb.empty() && !options.worker && !options.rebuild) {
    StoreSettings reads;
    reads.connections = 8;
    replica = std::make_unique<ReplicaReads>(*store, options.readDb, reads, Now);
  }
  service.store = store.get();
  service.replica = replica.get();
  if (options.rebuild) {
    const int status = RebuildTables(*store, service.verify, verifiers);
    store.reset();
    RemoveTempDir(temp);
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

  // Fired once the drain time after SIGTERM is over: every verification
  // still running, queued game or submission, is stopped.
  VerifyStop stop;
  service.verify.stop = &stop;
  // -1 (the default) and 0 both leave the share to Verifiers: half.
  Verifiers slots(*store, service.verify, verifiers, Now, std::max(0, options.clientVerifiers));
  slots.StopWithin(std::chrono::seconds(options.stopSeconds));
  if (options.worker) {
    // A worker: the queue alone, until told to stop; the games it has
    // taken are given the drain time to finish.
    slots.Start();
    std::fprintf(stderr, "stakblok-server: worker verifying up to %d games at once, data %s, database %s\n",
                 verifiers, service.verify.dataDir.c_str(), StoreLabel(options.db).c_str());
    int signal = 0;
    sigwait(&stopping, &signal);
    slots.Stop();
    store.reset();
    RemoveTempDir(temp);
    std::fprintf(stderr, "stakblok-server: stopped\n");
    return 0;
  }
  service.verifiers = &slots;
  TableAnswers answers(TableAnswerKeys, TablesFresh);
  service.answers = &answers;
  slots.OnEntered([&answers] { answers.Changed(); });
  // A minute's worth at once, then the pace: a player takes one challenge
  // a game and sends one game a game.
  RateLimits challengeLimits(options.challengesPerMinute, options.challengesPerMinute);
  RateLimits gameLimits(options.gamesPerMinute, options.gamesPerMinute);
  TokensInVerification verifying;
  service.challengeLimits = &challengeLimits;
  service.gameLimits = &gameLimits;
  service.verifying = &verifying;

  RaiseFileLimit();
  HttpLimits limits;
  limits.ioThreads = options.ioThreads > 0
                         ? options.ioThreads
                         : std::max(1, std::min(8, static_cast<int>(std::thread::hardware_concurrency())));
  limits.dbThreads = options.dbThreads;
  // One for each game played again at once, and a few for those queued.
  limits.submitThreads = verifiers + 4;
  limits.maxConnections = options.maxConnections;
  limits.maxClientConnections = options.maxClientConnections;
  limits.headerSeconds = options.headerSeconds;
  limits.idleSeconds = options.idleSeconds;
  limits.minBodyRate = options.minBodyRate;
  limits.maxHeaders = options.maxHeaders;
  limits.maxHeaderBytes = options.maxHeaderBytes;
  limits.maxBodyBytes = MaxBodyBytes;
  limits.trustedProxies = options.trustedProxies;
  HttpServer server(limits, MakeRoutes(service));
  const int port = server.Listen(options.host, options.port, error);
  if (port <= 0) {
    std::fprintf(stderr, "stakblok-server: %s\n", error.c_str());
    RemoveTempDir(temp);
    return 1;
  }
  // Told to stop: no queued game taken and no connection accepted from
  // then on, and the verifications under way given the drain time, after
  // which they are stopped (a submission's answered 503). A second later,
  // time for those answers to go, the connections still reading or
  // writing are closed: Run returns then, at the latest.
  std::mutex ranMutex;
  std::condition_variable ranOut;
  bool ran = false;
  std::thread stopper([&, stopping] {
    int signal = 0;
    sigwait(&stopping, &signal);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(options.stopSeconds + 1);
    slots.StopTaking();
    server.Stop();
    slots.Stop();
    std::unique_lock<std::mutex> lock(ranMutex);
    if (!ranOut.wait_until(lock, bound, [&ran] { return ran; })) server.Abandon();
  });
  slots.Start();
  if (replica) replica->Start();
  ChallengePruner pruner(*store, Now);
  // The database without its user and parameters: nothing secret in a log.
  std::fprintf(stderr, "stakblok-server: listening on %s:%d, data %s, database %s%s%s\n", options.host.c_str(), port,
               service.verify.dataDir.c_str(), StoreLabel(options.db).c_str(), replica ? ", tables read from " : "",
               replica ? StoreLabel(options.readDb).c_str() : "");
  server.Run();
  {
    std::lock_guard<std::mutex> lock(ranMutex);
    ran = true;
  }
  ranOut.notify_all();
  stopper.join();
  pruner.Stop();
  slots.Stop();
  replica.reset();
  store.reset();
  RemoveTempDir(temp);
  std::fprintf(stderr, "stakblok-server: stopped\n");
  return 0;
}
