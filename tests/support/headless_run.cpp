#include "support/headless_run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "platform/posix/screenshot.h"
#include "support/process.h"

namespace fs = std::filesystem;

std::string BuildDir() { return STAKBLOK_BUILD_DIR; }

namespace {
// Folders made by this test process, removed when it ends. A forked child
// (a death test) ending normally must not remove its parent's folders.
struct TempDirs {
  pid_t owner = getpid();
  std::vector<std::string> paths;
  ~TempDirs() {
    if (getpid() != owner) return;
    std::error_code ignored;
    for (const std::string& path : paths) fs::remove_all(path, ignored);
  }
};
TempDirs& Made() {
  static TempDirs dirs;
  return dirs;
}
}  // namespace

std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "stakblok-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  Made().paths.push_back(pattern);
  return pattern;
}

void CopyDataFiles(const std::string& dir) {
  for (const char* name : {"STAKBLOK.SHP", "STAKBLOK.FNT", "STAKBLOK.DSC"}) {
    const fs::path from = fs::path(BuildDir()) / name;
    if (fs::exists(from)) fs::copy_file(from, fs::path(dir) / name, fs::copy_options::overwrite_existing);
  }
}

void WriteScoreFile(const std::string& dir, int nextStart) {
  // Written byte by byte here, independently of the game's own writer.
  auto record = [](const std::string& name, std::uint32_t score) {
    std::string bytes = name + std::string(24 - name.size(), ' ');
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((score >> (8 * i)) & 0xFF);
    return bytes;
  };
  std::string bytes;
  for (int i = 0; i < 70; ++i) bytes += record("no name", 0);
  bytes += record("StakBlok HighScore", static_cast<std::uint32_t>(nextStart));
  WriteFileBytes(dir + "/STAKBLOK.HSC", bytes);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

RunResult RunHeadless(const RunOptions& options) {
  RunResult result;
  result.directory = options.directory;
  if (result.directory.empty()) {
    result.directory = MakeTempDir();
    CopyDataFiles(result.directory);
    if (options.nextStart > 0) WriteScoreFile(result.directory, options.nextStart);
  }
  const std::string work = MakeTempDir();  // outputs, apart from the game's folder
  const std::string keysFile = work + "/keys.txt", outFile = work + "/out.txt", errFile = work + "/err.txt";
  const std::string shotFile = work + "/screen.png", tonesFile = work + "/tones.txt";
  WriteFileBytes(keysFile, options.keys);
  // The program itself writes its screenshot and tones here.
  const bool dropRoot = options.asNobody && geteuid() == 0;
  if (dropRoot && (chown(work.c_str(), NobodyId, NobodyId) != 0 || chown(keysFile.c_str(), NobodyId, NobodyId) != 0))
    std::abort();

  // The build may lie where nobody cannot reach it (a clone in /root): that
  // user runs a copy of the program from the run's own folder.
  std::string program = STAKBLOK_EXE;
  if (dropRoot) {
    program = work + "/stakblok";
    fs::copy_file(STAKBLOK_EXE, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }
  std::vector<std::string> args = {program, "--headless", "--keys", keysFile, "--tones", tonesFile};
  char clock[64];
  std::snprintf(clock, sizeof clock, "%.6Lf", options.clock);
  args.insert(args.end(), {"--clock", clock});
  if (options.screenshot) args.insert(args.end(), {"--screenshot", shotFile});
  args.insert(args.end(), options.args.begin(), options.args.end());

  // No test writes into a real player's folder: unless it says otherwise,
  // the player has none that could be made.
  std::vector<std::string> env = {"XDG_DATA_HOME", "HOME=/dev/null/home"};
  env.insert(env.end(), options.env.begin(), options.env.end());
  const ChildStart start = MakeChildStart(std::move(args), env);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(result.directory.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0), dup2(out, 1), dup2(err, 2);
    if (dropRoot && !BecomeNobody()) _exit(126);
    start.Exec();
  }
  result.status = WaitForExit(pid, options.timeoutSeconds);
  result.out = ReadFileBytes(outFile);
  result.err = ReadFileBytes(errFile);
  int width = 0, height = 0;
  if (options.screenshot && !ReadIndexedPng(shotFile, result.screen, width, height)) result.screen.clear();
  std::istringstream tones(ReadFileBytes(tonesFile));
  for (std::string line; std::getline(tones, line);) result.tones.push_back(line);
  fs::remove_all(work);
  return result;
}
