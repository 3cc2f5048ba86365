/*
 * Carries out two fixed command forms itself and keeps redirected output in memory. RunShell
 * handles the change to the drive's root and passes every other line to RunDir, which asks the
 * backend for a path and stores it in the shared `shell` list under a capitalised name.
 * ShellOutputFirstLine reads that list and DeleteShellOutput removes from it, so a name has a line
 * to read only after a DIR into it has found its file.
 */
#include "platform/run_shell.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/backend.h"
#include "platform/key_traps.h"
#include "shared/letters.h"

namespace {

struct ShellOutput {
  std::string name;  // in capitals: file names of the shell are not case-sensitive
  std::vector<std::string> lines;
};

struct ShellState {
  std::vector<ShellOutput> outputs;
};
ShellState shell;

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The words are views into `text`, so they are good only while the caller's characters live. Runs
// of blanks give no empty words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // The last word has no blank after it: find gives npos, which min turns into the end of the
    // text.
    const std::size_t end = std::min(text.find(' ', i), text.size());
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// "DIR NAME /S /B > OUT"; false when the command is not of that form.
bool RunDir(std::string_view command) {
  const std::size_t arrow = command.find('>');
  if (arrow == std::string_view::npos) return false;
  const std::string_view target = Trim(command.substr(arrow + 1));
  const std::vector<std::string_view> words = Words(command.substr(0, arrow));
  // Four words are the command, the name and two switches in either order. "/S /S" also makes
  // four, but leaves `bare` false and is refused below.
  if (target.empty() || target.find(' ') != std::string_view::npos || words.size() != 4) return false;
  bool subdirectories = false, bare = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    subdirectories = subdirectories || SameLetters(words[i], "/S");
    bare = bare || SameLetters(words[i], "/B");
  }
  const std::string_view name = words[1];
  if (!SameLetters(words[0], "DIR") || !subdirectories || !bare || name.find('/') != std::string_view::npos)
    return false;

  // Redirection creates the output, empty, before the command writes.
  const std::string key = UpperCopy(target);
  // Removing the old entry keeps one entry per name. Otherwise ShellOutputFirstLine, which stops
  // at the first match, would go on giving the earlier result.
  DeleteShellOutput(key);
  shell.outputs.push_back({key, {}});
  std::string path;
  // A file that is not found still counts as a command carried out: the output exists without
  // lines and no message is printed.
  if (CurrentBackend().FindBelowCurrentDirectory(name, path)) shell.outputs.back().lines.push_back(path);
  return true;
}

}  // namespace

void RunShell(std::string_view command) {
  CheckKeyTraps();
  const std::string_view line = Trim(command);
  const std::vector<std::string_view> words = Words(line);
  // Accepts the backslash joined to CD (one word) or apart from it (two). A blank command has no
  // words, so it ends up refused by RunDir for want of an arrow.
  if (words.size() <= 2 && !words.empty() && SameLetters(words[0], words.size() == 1 ? "CD\\" : "CD") &&
      (words.size() == 1 || words[1] == "\\")) {
    std::string why;
    if (!CurrentBackend().GoToDriveRoot(why)) std::fprintf(stderr, "stakblok: %s\n", why.c_str());
  } else if (!RunDir(line)) {
    std::fprintf(stderr, "stakblok: unsupported shell command: %.*s\n", static_cast<int>(line.size()), line.data());
  }
  CheckKeyTraps();
}

bool ShellOutputFirstLine(std::string_view name, std::string& line) {
  const std::string key = UpperCopy(name);
  for (const ShellOutput& output : shell.outputs) {
    if (output.name != key) continue;
    if (output.lines.empty()) return false;
    line = output.lines.front();
    return true;
  }
  return false;
}

void DeleteShellOutput(std::string_view name) {
  const std::string key = UpperCopy(name);
  std::erase_if(shell.outputs, [&](const ShellOutput& output) { return output.name == key; });
}

