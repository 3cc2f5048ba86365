// A DESTDIR install of the build, as a package build makes it: what lands
// where, and the installed game started from elsewhere, also from another
// filesystem, finding its data through its own data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "install_support.h"
#include "platform/posix/screenshot.h"
#include "shell/command_line.h"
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

// The installed game's run ended well, said only what a start that found
// its data says, and played as the build's game does with the same keys:
// the same last picture, the same score file. The build's run, for more.
RunResult ExpectPlayedAsTheBuiltGame(const Launch& program, int status, const std::string& keys,
                                     const std::string& endShot, const std::string& data) {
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
  EXPECT_EQ(ReadFileBytes(data + "/STAKBLOK.HSC"), ReadFileBytes(built.directory + "/STAKBLOK.HSC"));
  return built;
}

// The installed game, started in an empty folder elsewhere on the same
// filesystem, finds its data in its own data folder at once, keeps its
// scores there, and plays exactly as the game of the build directory does.
TEST(InstalledGame, FindsItsDataThroughItsOwnShareFolderAndPlays) {
  const std::string destdir = MakeTempDir();
  std::string log;
  ASSERT_EQ(InstallBuild(destdir, "/usr", log), 0) << log;
  const std::string data = destdir + InstalledData;
  WriteScoreFile(data);

  std::string keys = "Space 1 Enter Enter Enter Up Left Down Right Right Down shot play.png ";
  for (int i = 0; i < 40; ++i) keys += "Down ";
  keys += "Enter shot panel.png x \"ANN\" Enter";

  const std::string elsewhere = MakeTempDir(), scripts = MakeTempDir();
  WriteFileBytes(scripts + "/keys.txt", keys);
  Launch program;
  program.argv = {destdir + InstalledProgram, "--headless", "--keys", scripts + "/keys.txt", "--screenshot",
                  "end.png"};
  program.directory = elsewhere;
  program.output = scripts + "/out.txt";
  program.error = scripts + "/err.txt";
  const int status = RunProgram(program, 120);
  const RunResult built = ExpectPlayedAsTheBuiltGame(program, status, keys, elsewhere + "/end.png", data);
  for (const char* shot : {"play.png", "panel.png"}) {
    const Picture installed = ReadPicture(elsewhere + "/" + shot);
    EXPECT_TRUE(SamePicture(installed, ReadPicture(built.directory + "/" + shot), std::string("installed-") + shot));
  }
  EXPECT_EQ(ReadFileBytes(data + "/STAKBLOK.HSC").substr(0, 3), "ANN");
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
  WriteScoreFile(data);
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
  program.output = work + "/out.txt";
  program.error = work + "/err.txt";
  const int status = RunProgram(program, 60);
  if (status == 99 || status == 1) {
    const std::string err = ReadFileBytes(program.error);
    if (err.find("unshare") != std::string::npos || err.find("mount") != std::string::npos)
      GTEST_SKIP() << "no private tmpfs here: " << err;
  }
  ExpectPlayedAsTheBuiltGame(program, status, keys, work + "/end.png", data);
}

}  // namespace
