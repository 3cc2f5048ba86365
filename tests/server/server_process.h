// The built stakblok-server run on a free loopback port with a database of
// its own, and a client that talks to it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

// stakblok-server run once with `args` (its upkeep commands), and what it
// said and how it ended. `tmpDir`, when given, is its TMPDIR as is (it
// runs in a new folder of its own); else that folder.
struct ServerCommand {
  pid_t pid = -1;
  std::string out, err;  // files its standard output and error go to
};
// `env`: more of its environment, NAME=VALUE each.
ServerCommand StartServerCommand(const std::vector<std::string>& args, const std::string& tmpDir = "",
                                 const std::vector<std::string>& env = {});
struct CommandResult {
  int status = -1;  // the exit status; -1 when killed by a signal
  std::string out, err;
};
CommandResult WaitServerCommand(const ServerCommand& command);
inline CommandResult RunServerCommand(const std::vector<std::string>& args, const std::string& tmpDir = "") {
  return WaitServerCommand(StartServerCommand(args, tmpDir));
}

class ServerProcess {
 public:
  // Starts the server on 127.0.0.1, port 0 (it says which it took), with
  // the build's data files and a new database in a folder of its own,
  // where it runs. Its TMPDIR is that folder, or when `tmpDir` is given a
  // new folder of that name in it, given to the server as the relative
  // path it is.
  explicit ServerProcess(const std::vector<std::string>& extraArgs = {}, const std::string& tmpDir = "");
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& database() const { return db_; }
  // Makes `token` expire in the server's database behind its back, as a
  // day passing would; false unless it changed one challenge.
  bool ExpireChallenge(const std::string& token) const;
  const std::string& folder() const { return folder_; }
  std::string dataDir() const { return folder_ + "/data"; }
  httplib::Client Client() const;
  // SIGTERM, then its exit status (-1: it had to be killed).
  int Stop();
  // SIGKILL, as a crash or the machine's end would stop it: nothing it
  // has not written survives.
  void Kill();
  // What it wrote on standard error so far.
  std::string Log();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string folder_, db_;
  int errPipe_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string log_;
};
