// A DESTDIR install of the build, as a package build makes it: what lands
// where, and the installed game started from elsewhere, also from another
// filesystem, finding its data through its own data folder and keeping its
// scores in the player's folder, never in the data folder, even when it may
// write there.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "install_support.h"
#include "platform/posix/screenshot.h"
#include "command_line.h"
#include "support/headless_run.h"
#include "support/pictures.h"

namespace {

namespace fs = std::filesystem;

constexpr int IconSizes[] = {16, 32, 48, 64, 128, 256};
const std::string MetainfoId = "org.example.stakblok";
// The program and the data folder on the target system (prefix /usr).
const std::string InstalledProgram = STAKBLOK_INSTALLED_PROGRAM;
const std::string InstalledData = STAKBLOK_INSTALLED_DATA;

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    destdir_ = MakeTempDir();
    status_ = InstallBuild(destdir_, "/usr", log_);
  }
  void SetUp() override { ASSERT_EQ(status_, 0) << log_; }
  // A file of the install, by its path on the target system.
  static std::string Target(const std::string& path) { return destdir_ + path; }

  static inline std::string destdir_, log_;
  static inline int status_ = -1;
};

TEST_F(Installed, EveryFileLandsInItsPlaceAndNothingElse) {
  std::vector<std::string> expected = {
      InstalledProgram.substr(1),
      "usr/share/applications/stakblok.desktop",
      "usr/share/man/man6/stakblok.6",
      "usr/share/metainfo/" + MetainfoId + ".metainfo.xml",
      InstalledData.substr(1) + "/STAKBLOK.DSC",
      InstalledData.substr(1) + "/STAKBLOK.FNT",
      InstalledData.substr(1) + "/STAKBLOK.SHP",
  };
  for (int size : IconSizes) {
    const std::string n = std::to_string(size);
    expected.push_back("usr/share/icons/hicolor/" + n + "x" + n + "/apps/stakblok.png");
  }
#ifdef STAKBLOK_SERVER_BUILT
  // The score server, where it is built, beside the game it runs, and its
  // manual page.
  expected.push_back(InstalledProgram.substr(1) + "-server");
  expected.push_back("usr/share/man/man6/stakblok-server.6");
#endif
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesBelow(destdir_), expected);

  struct stat program {};
  ASSERT_EQ(stat(Target(InstalledProgram).c_str(), &program), 0);
  EXPECT_NE(program.st_mode & S_IXOTH, 0u) << "everyone may run the game";
  for (const char* name : {"STAKBLOK.SHP", "STAKBLOK.FNT", "STAKBLOK.DSC"})
    EXPECT_EQ(ReadFileBytes(Target(InstalledData + "/") + name), ReadFileBytes(BuildDir() + "/" + name)) << name;
}

// Each icon is the 16 x 16 source, every pixel a square of size / 16.
TEST_F(Installed, TheIconsAreTheirSourceScaledByWholePixels) {
  std::vector<std::string> rows;
  std::ifstream source(std::string(STAKBLOK_SOURCE_DIR) + "/data/icon.txt");
  for (std::string line; std::getline(source, line);)
    if (!line.empty() && line[0] != '#') rows.push_back(line);
  ASSERT_EQ(rows.size(), 16u);
  for (int size : IconSizes) {
    SCOPED_TRACE(size);
    const std::string n = std::to_string(size);
    const std::string path = Target("/usr/share/icons/hicolor/" + n + "x" + n + "/apps/stakblok.png");
    int width = 0, height = 0;
    ASSERT_TRUE(PngSize(path, width, height));
    EXPECT_EQ(width, size);
    EXPECT_EQ(height, size);
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(ReadIndexedPng(path, pixels, width, height));
    int wrong = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const char digit = rows[y * 16 / size][x * 16 / size];
        wrong += pixels[y * size + x] != std::stoi(std::string(1, digit), nullptr, 16);
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(Installed, TheDesktopEntryStartsTheInstalledGameInItsDataFolder) {
  const std::string entry = ReadFileBytes(Target("/usr/share/applications/stakblok.desktop"));
  EXPECT_EQ(DesktopValue(entry, "Type"), "Application");
  EXPECT_EQ(DesktopValue(entry, "Name"), "StakBlok");
  EXPECT_EQ(DesktopValue(entry, "Terminal"), "false");
  // Full paths on the target system, without the DESTDIR.
  EXPECT_EQ(DesktopValue(entry, "Exec"), InstalledProgram);
  EXPECT_EQ(DesktopValue(entry, "TryExec"), InstalledProgram);
  EXPECT_EQ(DesktopValue(entry, "Path"), InstalledData);
  EXPECT_TRUE(fs::exists(Target(DesktopValue(entry, "Path")) + "/STAKBLOK.SHP"));
  EXPECT_EQ(DesktopValue(entry, "Icon"), "stakblok");
  EXPECT_NE(DesktopValue(entry, "Categories").find("Game;"), std::string::npos);
}

TEST_F(Installed, TheMetainfoNamesTheDesktopEntryAndTheProgram) {
  const std::string info = ReadFileBytes(Target("/usr/share/metainfo/" + MetainfoId + ".metainfo.xml"));
  EXPECT_NE(info.find("<id>" + MetainfoId + "</id>"), std::string::npos) << "the id is the file's name";
  const std::string launchable = "<launchable type=\"desktop-id\">";
  const std::size_t at = info.find(launchable);
  ASSERT_NE(at, std::string::npos);
  const std::size_t start = at + launchable.size();
  const std::string desktopId = info.substr(start, info.find('<', start) - start);
  EXPECT_TRUE(fs::exists(Target("/usr/share/applications/" + desktopId))) << desktopId;
  EXPECT_NE(info.find("<binary>stakblok</binary>"), std::string::npos);
}

TEST_F(Installed, TheManualPageIsTheProgramsOwn) {
  EXPECT_EQ(ReadFileBytes(Target("/usr/share/man/man6/stakblok.6")), ManualPage());
}

// The validators of the desktop's own tools, where they are installed
// (desktop-file-utils, appstream); neither is needed to build or play.
TEST_F(Installed, TheDesktopsValidatorsAcceptTheEntryAndTheMetainfo) {
  struct Check {
    const char* tool;
    std::vector<std::string> argv;
  };
  const Check checks[] = {
      {"desktop-file-validate", {"desktop-file-validate", Target("/usr/share/applications/stakblok.desktop")}},
      {"appstreamcli",
       {"appstreamcli", "validate", "--pedantic", "--no-net", Target("/usr/share/metainfo/" + MetainfoId + ".metainfo.xml")}},
  };
  int ran = 0;
  for (const Check& check : checks) {
    if (!OnPath(check.tool)) continue;
    ++ran;
    int status = -1;
    std::string errors;
    const std::string output = OutputOf(check.argv, status, {}, &errors);
    EXPECT_EQ(status, 0) << check.tool << ":\n" << output << errors;
    // desktop-file-validate says nothing about a good file, not even hints;
    // appstreamcli only that it is good, with no issue even of the pedantic
    // kind ("P: ...").
    if (std::string(check.tool) == "desktop-file-validate") {
      EXPECT_EQ(output + errors, "");
    } else {
      EXPECT_EQ(output.find(": "), std::string::npos) << output << errors;
      EXPECT_NE(output.find("Validation was successful."), std::string::npos) << output;
    }
  }
  if (ran == 0) GTEST_SKIP() << "neither desktop-file-validate nor appstreamcli is installed";
}

// The names in a folder, sorted, each with its size and a hash of its bytes
// ("/" after a folder's).
std::vector<std::string> FolderContents(const std::string& folder) {
  std::vector<std::string> contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string bytes = entry.is_directory() ? "" : ReadFileBytes(entry.path().string());
    contents.push_back(entry.path().filename().string() +
                       (entry.is_directory() ? "/"
                                             : " " + std::to_string(bytes.size()) + " bytes, hash " +
                                                   std::to_string(std::hash<std::string>{}(bytes))));
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

// The player's folder of a run: XDG_DATA_HOME in a folder of the test, and
// a HOME where nothing could be made, so that nothing reaches the real one.
struct PlayerFolder {
  std::string xdg = MakeTempDir();
  std::string scores = xdg + "/stakblok";
  std::vector<std::string> env = {"XDG_DATA_HOME=" + xdg, "HOME=/dev/null/home"};
  // A score file whose next start is the second (no greeting), for a run
  // that is to play as the build's game does.
  void WriteScores() const {
    fs::create_directories(scores);
    WriteScoreFile(scores);
  }
};

// The installed game's run ended well, said only what a start that found
// its data says, and played as the build's game does with the same keys:
// the same last picture, the same score file, kept in the player's folder
// `scores`. The build's run, for more.
RunResult ExpectPlayedAsTheBuiltGame(const Launch& program, int status, const std::string& keys,
                                     const std::string& endShot, const std::string& scores) {
  EXPECT_EQ(status, 0) << ReadFileBytes(program.output) << ReadFileBytes(program.error);
  EXPECT_EQ(ReadFileBytes(program.output),
            "Detecting working directory...OK.\nLoading StakBlok Shapes...OK.\nLoading Font...OK.\n");
  EXPECT_EQ(ReadFileBytes(program.error), "");
  RunOptions reference;
  reference.keys = keys;
  const RunResult built = RunHeadless(reference);
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out, "Loading StakBlok Shapes...OK.\nLoading Font...OK.\n");
  EXPECT_TRUE(SamePicture(ReadPicture(endShot), built.screen, "installed-end"));
  EXPECT_EQ(ReadFileBytes(scores + "/STAKBLOK.HSC"), ReadFileBytes(built.directory + "/STAKBLOK.HSC"));
  return built;
}

// Only the installed data files, nothing the game made.
void ExpectOnlyTheDataFiles(const std::string& data) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(data)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"STAKBLOK.DSC", "STAKBLOK.FNT", "STAKBLOK.SHP"})) << data;
}

// The installed game, started in an empty folder elsewhere on the same
// filesystem, finds its data in its own data folder at once, keeps its
// scores in the player's folder, and plays exactly as the game of the build
// directory does.
TEST(InstalledGame, FindsItsDataThroughItsOwnShareFolderAndPlays) {
  const std::string destdir = MakeTempDir();
  std::string log;
  ASSERT_EQ(InstallBuild(destdir, "/usr", log), 0) << log;
  const std::string data = destdir + InstalledData;
  const PlayerFolder player;
  player.WriteScores();

  std::string keys = "Space 1 Enter Enter Enter Up Left Down Right Right Down shot play.png ";
  for (int i = 0; i < 40; ++i) keys += "Down ";
  keys += "Enter shot panel.png x \"ANN\" Enter";

  const std::string elsewhere = MakeTempDir(), scripts = MakeTempDir();
  WriteFileBytes(scripts + "/keys.txt", keys);
  Launch program;
  program.argv = {destdir + InstalledProgram, "--headless", "--keys", scripts + "/keys.txt", "--screenshot",
                  "end.png"};
  program.env = player.env;
  program.directory = elsewhere;
  program.output = scripts + "/out.txt";
  program.error = scripts + "/err.txt";
  const int status = RunProgram(program, 120);
  const RunResult built = ExpectPlayedAsTheBuiltGame(program, status, keys, elsewhere + "/end.png", player.scores);
  for (const char* shot : {"play.png", "panel.png"}) {
    const Picture installed = ReadPicture(elsewhere + "/" + shot);
    EXPECT_TRUE(SamePicture(installed, ReadPicture(built.directory + "/" + shot), std::string("installed-") + shot));
  }
  EXPECT_EQ(ReadFileBytes(player.scores + "/STAKBLOK.HSC").substr(0, 3), "ANN");
  ExpectOnlyTheDataFiles(data);
  // Nothing but the pictures was left where the game was started.
  std::vector<std::string> left = FilesBelow(elsewhere);
  EXPECT_EQ(left, (std::vector<std::string>{"end.png", "panel.png", "play.png"}));
}

// Started in a folder on another filesystem than its data (a tmpfs of its
// own, mounted in a private mount namespace), it finds its own data folder
// before it searches that filesystem at all.
TEST(InstalledGame, FindsItsDataFromAnotherFilesystemAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  if (!OnPath("unshare")) GTEST_SKIP() << "no unshare";
  const std::string destdir = MakeTempDir(), work = MakeTempDir(), mountPoint = MakeTempDir();
  std::string log;
  ASSERT_EQ(InstallBuild(destdir, "/usr", log), 0) << log;
  const std::string data = destdir + InstalledData;
  const PlayerFolder player;
  player.WriteScores();
  const std::string keys = "Space 1 Enter Enter Enter Up Left Down";
  WriteFileBytes(work + "/keys.txt", keys);

  // A shape file of no use lies on the tmpfs: a search of it would take
  // that one.
  const std::string script =
      "mount -t tmpfs stakblok-test \"$1\" || exit 99; cd \"$1\" && mkdir decoy && printf x > decoy/STAKBLOK.SHP && "
      "\"$2\" --headless --keys \"$3\" --screenshot \"$4\"; status=$?; cd /; umount \"$1\"; exit $status";
  Launch program;
  program.argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", mountPoint,
                  destdir + InstalledProgram, work + "/keys.txt", work + "/end.png"};
  program.env = player.env;
  program.output = work + "/out.txt";
  program.error = work + "/err.txt";
  const int status = RunProgram(program, 60);
  if (status == 99 || status == 1) {
    const std::string err = ReadFileBytes(program.error);
    if (err.find("unshare") != std::string::npos || err.find("mount") != std::string::npos)
      GTEST_SKIP() << "no private tmpfs here: " << err;
  }
  ExpectPlayedAsTheBuiltGame(program, status, keys, work + "/end.png", player.scores);
  ExpectOnlyTheDataFiles(data);
}

// An installed copy keeps nothing in its data folder, whoever runs it: root
// (as the tests run in CI) may write into a package's data folder, and the
// owner of a prefix, as this test is of its install, into the prefix's.
// The scores go to the player's own folder, root's too; a score file an
// older version left beside the data only gives a new player's file its
// tables. A portable copy, the program beside its data, keeps them there.
TEST(InstalledGame, KeepsNothingInItsDataFolderWhoeverRunsIt) {
  const std::string destdir = MakeTempDir();
  std::string log;
  ASSERT_EQ(InstallBuild(destdir, "/usr", log), 0) << log;
  const std::string data = destdir + InstalledData;
  ASSERT_EQ(access(data.c_str(), W_OK), 0) << "the test may write into the data folder, as root into a package's";
  const std::string portable = MakeTempDir();
  fs::copy_file(destdir + InstalledProgram, portable + "/stakblok");
  for (const char* name : {"STAKBLOK.SHP", "STAKBLOK.FNT", "STAKBLOK.DSC"})
    fs::copy_file(data + "/" + name, portable + "/" + name);

  // An older version's file: the 31st entry taken, the next start its 40th.
  WriteScoreFile(data, 40);
  std::string old = ReadFileBytes(data + "/STAKBLOK.HSC");
  fs::remove(data + "/STAKBLOK.HSC");
  old.replace(30 * 28, 28, std::string("ROOT") + std::string(20, ' ') + std::string("\x00\x02\x00\x00", 4));
  constexpr std::size_t TableBytes = 70 * 28;

  struct Case {
    const char* what;
    bool portableCopy, startInData, oldScores, xdgSet;
  };
  const Case cases[] = {
      {"started in its data folder, as the desktop's menu starts it", false, true, false, true},
      {"an older version's score file beside the data", false, false, true, true},
      {"XDG_DATA_HOME not set: HOME's .local/share", false, true, false, false},
      {"a portable copy", true, false, false, true},
  };
  const std::string scripts = MakeTempDir();
  WriteFileBytes(scripts + "/keys.txt", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.oldScores) WriteFileBytes(data + "/STAKBLOK.HSC", old);
    const auto before = FolderContents(data);
    const std::string xdg = MakeTempDir(), home = MakeTempDir(), elsewhere = MakeTempDir();
    Launch program;
    program.argv = {c.portableCopy ? portable + "/stakblok" : destdir + InstalledProgram, "--headless", "--keys",
                    scripts + "/keys.txt"};
    program.env = c.xdgSet ? std::vector<std::string>{"XDG_DATA_HOME=" + xdg, "HOME=/dev/null/home"}
                           : std::vector<std::string>{"XDG_DATA_HOME", "HOME=" + home};
    program.directory = c.startInData ? data : elsewhere;
    program.output = scripts + "/out.txt";
    program.error = scripts + "/err.txt";
    ASSERT_EQ(RunProgram(program, 60), 0) << ReadFileBytes(program.error);
    EXPECT_EQ(ReadFileBytes(program.error), "");

    EXPECT_EQ(FolderContents(data), before) << "nothing made, changed or removed in the installed data folder";
    const std::string xdgFile = xdg + "/stakblok/STAKBLOK.HSC";
    const std::string homeFile = home + "/.local/share/stakblok/STAKBLOK.HSC";
    const std::string kept = c.portableCopy ? portable + "/STAKBLOK.HSC" : c.xdgSet ? xdgFile : homeFile;
    for (const std::string& file : {xdgFile, homeFile}) {
      if (file == kept) continue;
      EXPECT_FALSE(fs::exists(file)) << file;
    }
    const std::string bytes = ReadFileBytes(kept);
    ASSERT_EQ(bytes.size(), 71u * 28) << kept;
    // This start was the first of this file: the next is the second.
    EXPECT_EQ(bytes.substr(70 * 28 + 24), std::string("\x02\x00\x00\x00", 4));
    if (c.oldScores) {
      EXPECT_EQ(bytes.substr(0, TableBytes), old.substr(0, TableBytes)) << "the older tables";
    } else {
      EXPECT_EQ(bytes.substr(0, 28), std::string("no name") + std::string(17, ' ') + std::string(4, '\0'));
    }
    fs::remove(data + "/STAKBLOK.HSC");
  }
  ExpectOnlyTheDataFiles(data);
}

// In its window, started as the desktop's menu starts it (in its data
// folder), a game in play when the program is ended is recorded into the
// player's replays folder, beside the score file; nothing goes into the
// data folder.
TEST(InstalledGameOnTheDesktop, RecordsIntoThePlayersReplaysFolder) {
  ASSERT_TRUE(OnPath("Xvfb") && OnPath("xdotool")) << "Xvfb and xdotool are not installed (tools/install-deps)";
  const std::string destdir = MakeTempDir();
  std::string log;
  ASSERT_EQ(InstallBuild(destdir, "/usr", log), 0) << log;
  const std::string data = destdir + InstalledData;
  const PlayerFolder player;
  player.WriteScores();
  Xvfb server;
  std::string why;
  ASSERT_TRUE(StartXvfb(server, why)) << why;

  const std::string logs = MakeTempDir();
  Launch program;
  program.argv = {destdir + InstalledProgram};
  program.env = player.env;
  program.env.insert(program.env.end(), {"DISPLAY=" + server.display, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                         "SDL_AUDIODRIVER=dummy", "STAKBLOK_REPORT_FIRST_FRAME=1"});
  program.directory = data;
  program.output = logs + "/out.txt";
  program.error = logs + "/err.txt";
  const pid_t pid = StartProgram(program);
  const Reaper reaper{pid};
  for (int i = 0; i < 200 && StillRunning(pid); ++i) {
    if (ReadFileBytes(program.error).find("stakblok: first frame at") != std::string::npos) break;
    usleep(100000);
  }
  const std::vector<std::string> windows = WindowsNamed(server.display, "StakBlok");
  ASSERT_EQ(windows.size(), 1u) << ReadFileBytes(program.output) << ReadFileBytes(program.error);
  const std::vector<std::string> display = {"DISPLAY=" + server.display};
  int status = -1;
  OutputOf({"xdotool", "windowfocus", "--sync", windows[0]}, status, display);
  ASSERT_EQ(status, 0);
  // Past the welcome screen, menu item 1 with the structure, speed and
  // random squares first offered, and a piece dropped.
  OutputOf({"xdotool", "key", "--delay", "150", "Return", "Return", "Return", "Return", "Return", "Down"}, status,
           display);
  ASSERT_EQ(status, 0);
  usleep(500000);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid, 20), 0) << ReadFileBytes(program.error);

  const std::string replays = player.scores + "/replays";
  ASSERT_TRUE(fs::is_directory(replays)) << ReadFileBytes(program.error);
  std::vector<std::string> saved;
  for (const fs::directory_entry& entry : fs::directory_iterator(replays)) saved.push_back(entry.path().filename());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(std::regex_match(saved[0], std::regex("[0-9]{8}-[0-9]{6}-s[1-6]-[0-9]+\\.sbr"))) << saved[0];
  ExpectOnlyTheDataFiles(data);
}

}  // namespace
