// Temporary folder trees that stand for a drive, and child processes in
// which a test may change user, mounts or the current directory freely.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

struct DriveTree {
  DriveTree();
  ~DriveTree();
  DriveTree(const DriveTree&) = delete;
  DriveTree& operator=(const DriveTree&) = delete;

  std::string Path(std::string_view relative) const;  // "" gives the root
  void File(std::string_view relative, std::string_view bytes = "shapes");  // with its folders
  void Folder(std::string_view relative);
  void Link(std::string_view relative, const std::string& target);
  void Mode(std::string_view relative, mode_t mode);  // undone before removal

  std::string root;  // absolute, without links; readable by everyone
 private:
  std::vector<std::string> changedModes_;
};

// The installed data's folder as the build places it beside a program's
// folder (share/stakblok beside bin/ by default), relative as
// `programFolder` is.
std::string InstalledDataBeside(const std::string& programFolder);

// Runs `body` in a forked child. body returns "" when all is well, else what
// went wrong. `ran` is false when the child could not be set up as asked
// (no other user to become, no private mount namespace).
enum class ChildSetup { Plain, Unprivileged, OwnMounts };
struct ChildOutcome {
  bool ran = false;
  std::string failure;
};
ChildOutcome RunInChild(ChildSetup setup, const std::function<std::string()>& body);
