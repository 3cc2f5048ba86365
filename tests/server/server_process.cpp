#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <sqlite3.h>

#include "support/headless_run.h"
#include "support/process.h"

ServerCommand StartServerCommand(const std::vector<std::string>& args, const std::string& tmpDir,
                                 const std::vector<std::string>& env) {
  const std::string folder = MakeTempDir();
  ServerCommand command{-1, folder + "/out", folder + "/err"};
  std::vector<std::string> full = {BuildDir() + "/stakblok-server"};
  full.insert(full.end(), args.begin(), args.end());
  // Its temporary folder inside the test's, which goes even when the
  // server is killed and cannot remove it.
  std::vector<std::string> changes = {"TMPDIR=" + (tmpDir.empty() ? folder : tmpDir)};
  changes.insert(changes.end(), env.begin(), env.end());
  const ChildStart start = MakeChildStart(std::move(full), changes);
  command.pid = fork();
  if (command.pid == 0) {
    const int out = open(command.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(command.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) _exit(126);
    start.Exec();
  }
  return command;
}

CommandResult WaitServerCommand(const ServerCommand& command) {
  CommandResult result;
  int status = 0;
  if (command.pid <= 0 || waitpid(command.pid, &status, 0) != command.pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFileBytes(command.out);
  result.err = ReadFileBytes(command.err);
  return result;
}

ServerProcess::ServerProcess(const std::vector<std::string>& extraArgs, const std::string& tmpDir) {
  folder_ = MakeTempDir();
  if (!tmpDir.empty()) mkdir((folder_ + "/" + tmpDir).c_str(), 0755);
  const std::string data = folder_ + "/data";
  mkdir(data.c_str(), 0755);
  CopyDataFiles(data);
  db_ = folder_ + "/world.db";
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return;
  const std::string program = BuildDir() + "/stakblok-server";
  // Every test client comes from 127.0.0.1: the per-address rates are
  // opened wide, and the tests of those bounds narrow them again (a later
  // option wins).
  std::vector<std::string> args = {program, "--listen",  "127.0.0.1:0", "--data", data, "--db", db_,
                                   "--challenges-per-minute", "1000000", "--games-per-minute", "1000000"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const ChildStart start = MakeChildStart(std::move(args), {"TMPDIR=" + (tmpDir.empty() ? folder_ : tmpDir)});
  pid_ = fork();
  if (pid_ == 0) {
    dup2(err[1], 2);
    if (chdir(folder_.c_str()) != 0) _exit(126);
    start.Exec();
  }
  close(err[1]);
  errPipe_ = err[0];
  // A line says the port (PostgreSQL may say something before it, on a
  // database it has seen); everything is kept for Log().
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string said, line;
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {errPipe_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(errPipe_, &c, 1) != 1) break;
    if (c != '\n') {
      line += c;
      continue;
    }
    said += line + "\n";
    const std::size_t at = line.find("listening on 127.0.0.1:");
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 23);
    line.clear();
  }
  log_ = said + line;
  reader_ = std::thread([this] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(errPipe_, buffer, sizeof buffer)) > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.append(buffer, static_cast<std::size_t>(n));
    }
  });
}

ServerProcess::~ServerProcess() {
  Stop();
  if (reader_.joinable()) reader_.join();
  if (errPipe_ >= 0) close(errPipe_);
}

httplib::Client ServerProcess::Client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(60, 0);
  return client;
}

int ServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // At most 20 s; then it is killed.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(100000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string ServerProcess::Log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

bool ServerProcess::ExpireChallenge(const std::string& token) const {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* s = nullptr;
  bool changed = false;
  if (sqlite3_prepare_v2(db, "UPDATE challenges SET expires = 1 WHERE token = ?1", -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(s, 1, token.c_str(), -1, SQLITE_TRANSIENT);
    changed = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db) == 1;
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return changed;
}
