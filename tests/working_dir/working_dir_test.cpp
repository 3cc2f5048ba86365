// DetectWorkingDir: the shape file here or searched for, the line of the
// listing turned into WorkingDir, the console messages and the failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "drive_tree.h"
#include "platform/posix/drive_search.h"
#include "platform/run_shell.h"
#include "shell/working_dir.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

const std::string Detecting = "Detecting working directory...";
const std::string Found = Detecting + "OK.\n";
const std::string NotFound = Detecting +
                             "\n"
                             "\n"
                             "ERROR: Could not detect working directory.\n"
                             "       There is a file missing (STAKBLOK.SHP)\n"
                             "\n";
// What the loaders write when they read the data files from the found folder.
const std::string Loaded = "Loading StakBlok Shapes...OK.\nLoading Font...OK.\n";

std::string CurrentDirectory() {
  std::error_code error;
  return fs::current_path(error).string();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Data files good enough to be found and loaded.
void PutDataFiles(const std::string& dir) {
  fs::create_directories(dir);
  CopyDataFiles(dir);
  if (!fs::exists(dir + "/STAKBLOK.SHP")) WriteFileBytes(dir + "/STAKBLOK.SHP", std::string(44 * 27, '0'));
}

TEST(WorkingDirFromListing, CutsTheLineBeforeTheShapeFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/games/blocks/STAKBLOK.SHP", "/games/blocks/"},
      {"/Games/Blocks/stakblok.shp", "/Games/Blocks/"},  // the real folder's letters are kept
      {"   /games/STAKBLOK.SHP   ", "/games/"},
      {"/STAKBLOK.SHP", "/"},
      {"/games/blocks", "/games/blocks/"},  // no shape file name: all of it
      {"/games/blocks/", "/games/blocks/"},
      {"File Not Found", "File Not Found/"},
      {"", "/"},
      {"    ", "/"},
      {"/a/StakBlok.Shp/b/STAKBLOK.SHP", "/a/"},  // the first place from the left
      {"/a/XSTAKBLOK.SHP", "/a/X/"},
      {"/a b /STAKBLOK.SHP", "/a b /"},
      {"/games STAKBLOK.SHP", "/games /"},  // blanks go only at the ends of the line
      {"\t/games/STAKBLOK.SHP", "\t/games/"},
      {"/d\xc3\xa9j\xc3\xa0/STAKBLOK.SHP", "/d\xc3\xa9j\xc3\xa0/"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(WorkingDirFromListing(line), expected) << '"' << line << '"';
}

// DetectWorkingDir inside the test process, on a tree given as the drive.
class DetectInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = CurrentDirectory();
    StartInProcess("", 0, false);
    WorkingDir = "stale/";
  }
  void TearDown() override {
    SetDriveRoot("");
    if (chdir(start_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << start_;
  }
  // Runs DetectWorkingDir from `folder` with the tree as the drive; returns
  // what it wrote on the console.
  std::string Detect(const DriveTree& tree, const std::string& folder) {
    if (chdir(tree.Path(folder).c_str()) != 0) ADD_FAILURE() << "cannot change to " << folder;
    SetDriveRoot(tree.root);
    testing::internal::CaptureStdout();
    DetectWorkingDir();
    return testing::internal::GetCapturedStdout();
  }
  std::string start_;
};

TEST_F(DetectInProcess, ShapeFileHereMeansNoSearch) {
  DriveTree tree;
  tree.File("start/STAKBLOK.SHP");
  tree.File("games/STAKBLOK.SHP");
  EXPECT_EQ(Detect(tree, "start"), "");
  EXPECT_EQ(WorkingDir, "");
  EXPECT_EQ(CurrentDirectory(), tree.Path("start"));
  EXPECT_EQ(ReadFileBytes(tree.Path("start/STAKBLOK.SHP")), "shapes");
}

TEST_F(DetectInProcess, SearchesTheDriveAndKeepsTheRealFolderName) {
  DriveTree tree;
  tree.File("Games/Stak Blok/STAKBLOK.SHP");
  tree.File("Games/Stak Blok 2/STAKBLOK.SHP");
  tree.Folder("start/here");
  EXPECT_EQ(Detect(tree, "start/here"), Found);
  EXPECT_EQ(WorkingDir, tree.Path("Games/Stak Blok/"));
  EXPECT_TRUE(fs::is_regular_file(WorkingDir + "STAKBLOK.SHP"));
  EXPECT_EQ(CurrentDirectory(), tree.root) << "the drive's root stays the current directory";
  std::string line;
  EXPECT_FALSE(ShellOutputFirstLine("STAKBLOK.TMP", line)) << "the listing is gone";
  EXPECT_FALSE(Exists(tree.Path("STAKBLOK.TMP")));
}

TEST_F(DetectInProcess, ShapeFileAtTheRoot) {
  DriveTree tree;
  tree.File("STAKBLOK.SHP");
  tree.Folder("start");
  EXPECT_EQ(Detect(tree, "start"), Found);
  EXPECT_EQ(WorkingDir, tree.root + "/");
}

// What lies in the current directory under the shape file's name without
// being a shape file: the drive is searched, and only an empty regular file
// is deleted.
TEST_F(DetectInProcess, NotAShapeFileHere) {
  struct Case {
    const char* what;
    std::function<void(DriveTree&)> build;
    bool kept;
  };
  const Case cases[] = {
      {"an empty file", [](DriveTree& t) { t.File("start/STAKBLOK.SHP", ""); }, false},
      {"a link to an empty file",
       [](DriveTree& t) {
         t.File("empty", "");
         t.Link("start/STAKBLOK.SHP", t.Path("empty"));
       },
       true},
      {"a dangling link", [](DriveTree& t) { t.Link("start/STAKBLOK.SHP", t.Path("nowhere")); }, true},
      {"a folder", [](DriveTree& t) { t.Folder("start/STAKBLOK.SHP"); }, true},
  };
  for (const Case& c : cases) {
    DriveTree tree;
    tree.File("games/STAKBLOK.SHP");
    tree.Folder("start");
    c.build(tree);
    EXPECT_EQ(Detect(tree, "start"), Found) << c.what;
    EXPECT_EQ(WorkingDir, tree.Path("games/")) << c.what;
    EXPECT_EQ(Exists(tree.Path("start/STAKBLOK.SHP")), c.kept) << c.what;
    if (Exists(tree.Path("empty"))) {
      EXPECT_EQ(fs::file_size(tree.Path("empty")), 0u) << c.what;
    }
  }
}

TEST_F(DetectInProcess, FoundNowhereEndsTheProgramWithStatusOne) {
  DriveTree tree;
  tree.Folder("start");
  EXPECT_EXIT(
      {
        ExpectProgramEnd();
        Detect(tree, "start");
      },
      testing::ExitedWithCode(1), "");
}

// The built program, headless, started inside a tree given with --drive.
RunResult RunFrom(const DriveTree& tree, const std::string& folder) {
  RunOptions options;
  options.directory = tree.Path(folder);
  options.args = {"--drive", tree.root};
  options.screenshot = false;
  return RunHeadless(options);
}

TEST(DetectRun, FoundNowhere) {
  DriveTree tree, outside;
  outside.File("STAKBLOK.SHP");
  tree.Folder("start");
  // Nothing here opens as the shape file.
  tree.File("a/stakblok.shp");
  tree.Link("b", outside.root);
  tree.Link("c/STAKBLOK.SHP", outside.Path("STAKBLOK.SHP"));
  tree.File("d/STAKBLOK.SHP/readme");
  const RunResult run = RunFrom(tree, "start");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, NotFound);
  EXPECT_FALSE(Exists(tree.Path("STAKBLOK.TMP"))) << "no listing file on the drive";
}

TEST(DetectRun, FoundOnTheDriveAndUsed) {
  DriveTree tree;
  PutDataFiles(tree.Path("games/Stak Blok"));
  tree.File("start/STAKBLOK.SHP", "");  // counts as missing
  const RunResult run = RunFrom(tree, "start");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.substr(0, Found.size() + Loaded.size()), Found + Loaded);
  // The score file is made where the data files lie, not in the current
  // directory (the drive's root) nor where the game was started.
  EXPECT_TRUE(Exists(tree.Path("games/Stak Blok/STAKBLOK.HSC")));
  EXPECT_FALSE(Exists(tree.Path("STAKBLOK.HSC")));
  EXPECT_FALSE(Exists(tree.Path("start/STAKBLOK.HSC")));
  EXPECT_FALSE(Exists(tree.Path("start/STAKBLOK.SHP"))) << "the empty file is removed";
  EXPECT_FALSE(Exists(tree.Path("STAKBLOK.TMP")));
}

TEST(DetectRun, FoundHereWithoutSearching) {
  DriveTree tree;  // a drive without the shape file: a search would fail
  PutDataFiles(tree.Path("start"));
  const RunResult run = RunFrom(tree, "start");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find(Detecting), std::string::npos) << run.out;
}

// A copy of the program inside the drive, in a folder that cannot be
// listed: the search finds its data only by looking beside the executable
// first. Run as a user without privileges, for whom the folder is closed.
struct CopiedRun {
  bool ran = false;
  int status = -1;
  std::string out;
};

CopiedRun RunCopy(const std::string& executable, const std::string& folder, const std::string& drive) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    if (!BecomeNobody()) _exit(77);
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY), err = open("/dev/null", O_WRONLY);
    dup2(in, 0), dup2(pipeFds[1], 1), dup2(err, 2);
    execl(executable.c_str(), executable.c_str(), "--headless", "--drive", drive.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  CopiedRun run;
  char chunk[512];
  for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) run.out.append(chunk, static_cast<std::size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.ran = run.status != 77;
  return run;
}

TEST(DetectRun, OwnDataDirectoriesFirst) {
  struct Case {
    const char* what;
    std::string dataFolder;  // relative to the tree
    bool onTheDrive;
  };
  const std::string installed = InstalledDataBeside("closed/bin");  // closed/share/stakblok
  const Case cases[] = {
      {"beside the executable", "closed/bin", true},
      {"in the installed data folder", installed, true},
      {"off the drive", "closed/bin", false},
  };
  for (const Case& c : cases) {
    DriveTree drive, elsewhere;
    DriveTree& home = c.onTheDrive ? drive : elsewhere;
    const std::string bin = home.Path("closed/bin");
    home.Folder("closed/bin");
    home.Folder(installed);
    const std::string executable = bin + "/stakblok";
    fs::copy_file(STAKBLOK_EXE, executable);
    chmod(executable.c_str(), 0755);
    PutDataFiles(home.Path(c.dataFolder));
    for (const auto& entry : fs::recursive_directory_iterator(home.Path("closed"))) chmod(entry.path().c_str(), 0777);
    home.Mode("closed", 0311);
    drive.Folder("start");
    const CopiedRun run = RunCopy(executable, drive.Path("start"), drive.root);
    if (!run.ran) GTEST_SKIP() << "no unprivileged user to run as";
    if (c.onTheDrive) {
      EXPECT_EQ(run.out.substr(0, Found.size() + Loaded.size()), Found + Loaded) << c.what;
      EXPECT_EQ(run.status, 0) << c.what << ":\n" << run.out;
    } else {
      EXPECT_EQ(run.out, NotFound) << c.what;
      EXPECT_EQ(run.status, 1) << c.what;
    }
  }
}

}  // namespace
