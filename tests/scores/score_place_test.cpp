// Where the score file is kept: beside the data when that folder may be
// written, else in the player's own data folder; a player's new file starts
// from a read-only shared file's tables; with neither, one line on stderr
// and the game plays on. Whole runs as an ordinary user, so that folder
// permissions count.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "support/headless_run.h"
#include "support/score_image.h"

namespace fs = std::filesystem;

namespace {

enum class Place { BesideData, XdgDataHome, HomeLocalShare, Nowhere };

struct Case {
  const char* what;
  bool dataWritable;
  bool sharedFile;                 // a read-only score file with a table entry beside the data
  std::optional<std::string> xdg;  // XDG_DATA_HOME: a folder of the test ("" empty, nullopt unset)
  bool homesWritable;
  Place expected;
};

constexpr std::size_t FileSize = 71 * 28;
constexpr std::size_t TableBytes = 70 * 28;

// The little-endian score of record n (from 1).
std::uint32_t ScoreOf(const std::string& bytes, int n) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[(n - 1) * 28 + 24 + i]);
  return value;
}

// Record n set to name and score, in a whole file of empty tables.
std::string WithEntry(std::string bytes, int n, const std::string& name, std::uint32_t score) {
  std::string record = name;
  record.resize(24, ' ');
  for (int i = 0; i < 4; ++i) record += static_cast<char>((score >> (8 * i)) & 0xFFu);
  return bytes.replace(static_cast<std::size_t>(n - 1) * 28, 28, record);
}

TEST(ScorePlace, BesideTheDataOrInThePlayersFolder) {
  const Case cases[] = {
      {"data folder writable", true, false, "xdg", true, Place::BesideData},
      {"not writable: XDG_DATA_HOME", false, false, "xdg", true, Place::XdgDataHome},
      {"not writable, XDG_DATA_HOME empty", false, false, "", true, Place::HomeLocalShare},
      {"not writable, XDG_DATA_HOME unset", false, false, std::nullopt, true, Place::HomeLocalShare},
      {"a read-only shared file", false, true, "xdg", true, Place::XdgDataHome},
      {"neither writable", false, true, "xdg", false, Place::Nowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = MakeTempDir(), data = top + "/data", homes = top + "/homes";
    fs::create_directories(data);
    fs::create_directories(homes + "/xdg");
    fs::create_directories(homes + "/home");
    CopyDataFiles(data);
    std::string shared;
    if (c.sharedFile) {
      WriteScoreFile(data, 40);
      shared = WithEntry(ReadFileBytes(data + "/STAKBLOK.HSC"), 31, "ANN", 512);
      WriteFileBytes(data + "/STAKBLOK.HSC", shared);
      chmod((data + "/STAKBLOK.HSC").c_str(), 0444);
    }
    const mode_t homesMode = c.homesWritable ? 0777 : 0555;
    for (const std::string& dir : {homes + "/xdg", homes + "/home"}) chmod(dir.c_str(), homesMode);
    chmod(data.c_str(), c.dataWritable ? 0777 : 0555);
    chmod(top.c_str(), 0755);
    chmod(homes.c_str(), 0755);

    RunOptions options;
    options.directory = data;
    options.asNobody = true;
    options.env = {"HOME=" + homes + "/home"};
    options.env.push_back(c.xdg ? "XDG_DATA_HOME=" + (c.xdg->empty() ? "" : homes + "/" + *c.xdg) : "XDG_DATA_HOME");
    const RunResult run = RunHeadless(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Loading StakBlok Shapes...OK.\nLoading Font...OK.\n");

    const std::string xdgFile = homes + "/xdg/stakblok/STAKBLOK.HSC";
    const std::string homeFile = homes + "/home/.local/share/stakblok/STAKBLOK.HSC";
    std::string kept;
    switch (c.expected) {
      case Place::BesideData: kept = data + "/STAKBLOK.HSC"; break;
      case Place::XdgDataHome: kept = xdgFile; break;
      case Place::HomeLocalShare: kept = homeFile; break;
      case Place::Nowhere: break;
    }
    for (const std::string& file : {data + "/STAKBLOK.HSC", xdgFile, homeFile}) {
      if (file == kept || (file == data + "/STAKBLOK.HSC" && c.sharedFile)) continue;
      EXPECT_FALSE(fs::exists(file)) << file;
    }
    if (c.sharedFile) {
      EXPECT_EQ(ReadFileBytes(data + "/STAKBLOK.HSC"), shared) << "the shared file stays as it was";
    }

    if (c.expected == Place::Nowhere) {
      EXPECT_EQ(run.err, "stakblok: cannot write score file STAKBLOK.HSC: Permission denied\n");
      EXPECT_FALSE(run.screen.empty()) << "the game played on";
      continue;
    }
    EXPECT_EQ(run.err, "");
    const std::string bytes = ReadFileBytes(kept);
    ASSERT_EQ(bytes.size(), FileSize) << kept;
    // This start was the player's first: the next is the second.
    EXPECT_EQ(ScoreOf(bytes, 71), 2u);
    if (c.sharedFile) {
      EXPECT_EQ(bytes.substr(0, TableBytes), shared.substr(0, TableBytes)) << "the shared tables";
      EXPECT_EQ(ScoreOf(bytes, 31), 512u);
    } else {
      EXPECT_EQ(ScoreOf(bytes, 1), 0u);
    }
  }
}

// The player's file goes on from there: the start count and the greeting
// are the player's own, whatever the shared file says.
TEST(ScorePlace, ThePlayersFileCountsThePlayersStarts) {
  const std::string top = MakeTempDir(), data = top + "/data", xdg = top + "/xdg";
  fs::create_directories(data);
  fs::create_directories(xdg);
  CopyDataFiles(data);
  WriteScoreFile(data, 40);
  chmod((data + "/STAKBLOK.HSC").c_str(), 0444);
  chmod(data.c_str(), 0555);
  chmod(xdg.c_str(), 0777);
  chmod(top.c_str(), 0755);
  RunOptions options;
  options.directory = data;
  options.asNobody = true;
  options.env = {"XDG_DATA_HOME=" + xdg};
  for (std::uint32_t next = 2; next <= 3; ++next) {
    const RunResult run = RunHeadless(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ScoreOf(ReadFileBytes(xdg + "/stakblok/STAKBLOK.HSC"), 71), next);
  }
  EXPECT_EQ(ScoreOf(ReadFileBytes(data + "/STAKBLOK.HSC"), 71), 40u);
  struct stat folder {};
  ASSERT_EQ(stat((xdg + "/stakblok").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the player's folder is private";
}

}  // namespace
