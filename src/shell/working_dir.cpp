#include "shell/working_dir.h"

#include "platform/platform.h"
#include "platform/run_shell.h"
#include "shared/data_file.h"
#include "shared/letters.h"

namespace {

constexpr std::string_view ShapeFileName = "STAKBLOK.SHP";
constexpr std::string_view ListingName = "STAKBLOK.TMP";

// The shape file lies in the current directory. An empty one counts as
// missing and is removed (it is what an interrupted copy leaves behind);
// nothing else is ever deleted, not even a link to an empty file.
bool ShapeFileIsHere() {
  const std::string name(ShapeFileName);
  RemoveEmptyFile(name);
  return DataFileIsThere(name);
}

}  // namespace

std::string WorkingDirFromListing(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  std::string directory;
  if (first != std::string_view::npos) directory = line.substr(first, line.find_last_not_of(' ') - first + 1);
  // File names are case-sensitive here: the name is looked for in capitals,
  // but the path is kept as the listing wrote it, so it names the real
  // directory.
  const std::size_t at = UpperCopy(directory).find(ShapeFileName);
  if (at != std::string::npos) directory.resize(at);
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

void DetectWorkingDir() {
  WorkingDir.clear();
  if (ShapeFileIsHere()) return;
  ConsoleWrite("Detecting working directory...");
  RunShell("CD\\");
  RunShell("DIR STAKBLOK.SHP /S /B > STAKBLOK.TMP");
  std::string line;
  if (!ShellOutputFirstLine(ListingName, line)) {
    ConsoleWriteLine("");
    ConsoleWriteLine("");
    ConsoleWriteLine("ERROR: Could not detect working directory.");
    ConsoleWriteLine("       There is a file missing (STAKBLOK.SHP)");
    ConsoleWriteLine("");
    MarkStartupFailure();
    EndProgram();
  }
  WorkingDir = WorkingDirFromListing(line);
  DeleteShellOutput(ListingName);
  ConsoleWriteLine("OK.");
}
