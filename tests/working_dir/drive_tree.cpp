/*
 * Builds throwaway folder trees and runs test code in forked children, whose user, mounts and
 * current directory can change without touching the parent. A DriveTree creates its folder on
 * construction, notes the paths whose mode a test changes, and reopens those before it removes
 * everything. RunInChild sets the child up, runs the body there and gets its failure text back
 * through a pipe, while the exit status tells a failed setup from a failed body.
 */
#include "drive_tree.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/headless_run.h"
#include "support/process.h"

namespace fs = std::filesystem;

DriveTree::DriveTree() {
  // Links are resolved so that found paths can be compared with root as text.
  root = fs::canonical(MakeTempDir()).string();
  chmod(root.c_str(), 0755);
}

DriveTree::~DriveTree() {
  for (const std::string& path : changedModes_) chmod(path.c_str(), 0755);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

std::string DriveTree::Path(std::string_view relative) const {
  return relative.empty() ? root : root + "/" + std::string(relative);
}

void DriveTree::Folder(std::string_view relative) {
  fs::create_directories(Path(relative));
  // Folders readable by everyone, so an unprivileged child can walk them.
  for (fs::path p = Path(relative); p.string().size() > root.size(); p = p.parent_path())
    chmod(p.c_str(), 0755);
}

void DriveTree::File(std::string_view relative, std::string_view bytes) {
  const fs::path path = Path(relative);
  // For a file right in the root there is no folder to make, and substr would start past the end
  // and throw.
  if (path.parent_path().string() != root)
    Folder(path.parent_path().string().substr(root.size() + 1));
  WriteFileBytes(path.string(), std::string(bytes));
  chmod(path.c_str(), 0644);
}

void DriveTree::Link(std::string_view relative, const std::string& target) {
  const fs::path path = Path(relative);
  if (path.parent_path().string() != root)
    Folder(path.parent_path().string().substr(root.size() + 1));
  fs::create_symlink(target, path);
}

void DriveTree::Mode(std::string_view relative, mode_t mode) {
  const std::string path = Path(relative);
  chmod(path.c_str(), mode);
  changedModes_.push_back(path);
}

namespace {

// The child's exit status when its setup failed; a failing body gives 1.
constexpr int Unavailable = 77;

bool WriteText(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

bool EnterOwnMounts() {
  if (unshare(CLONE_NEWNS) != 0) {
    // Without privileges: a user namespace of our own, in which we may mount.
    const uid_t uid = geteuid();
    // Both ids are read before unshare, since in a new user namespace they are unmapped until the
    // maps are written. For user 1000 the map reads "0 1000 1": root inside is 1000 outside.
    // Without privileges, the kernel accepts gid_map only after setgroups is denied.
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  // Mounts made here must never reach the rest of the system.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

std::string InstalledDataBeside(const std::string& programFolder) {
  return (std::filesystem::path(programFolder) / STAKBLOK_DATA_FROM_PROGRAM).lexically_normal().string();
}

ChildOutcome RunInChild(ChildSetup setup, const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {true, "no pipe"};
  // Text still buffered would be copied into the child and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    const bool ready = setup == ChildSetup::Unprivileged ? BecomeNobody()
                       : setup == ChildSetup::OwnMounts  ? EnterOwnMounts()
                                                         : true;
    if (!ready) _exit(Unavailable);
    const std::string failure = body();
    if (!failure.empty() && write(pipeFds[1], failure.data(), failure.size()) < 0) _exit(2);
    _exit(failure.empty() ? 0 : 1);
  }
  // While the parent held this end open, the read loop would never see the end of the pipe.
  close(pipeFds[1]);
  std::string failure;
  char chunk[512];
  // Reading comes before waitpid: a child with more text than the pipe holds would otherwise block
  // for good.
  for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) failure.append(chunk, static_cast<std::size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == Unavailable) return {false, ""};
  // A child killed by a signal counts as failed whatever it had sent.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && failure.empty())) failure = "the child process failed";
  return {true, failure};
}
