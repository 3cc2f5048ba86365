// The real program in its window on an X server of the test's own: what
// the window shows against the program's own screenshot, and every way the
// program ends, with the terminal left as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <termios.h>
#include <unistd.h>

#include "own_display.h"
#include "platform/backend.h"
#include "platform/posix/screenshot.h"
#include "support/headless_run.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* FirstFrame = "stakblok: first frame at";

// A folder with the data files and a score file, as a player's.
std::string GameFolder() {
  const std::string directory = MakeTempDir();
  CopyDataFiles(directory);
  WriteScoreFile(directory);
  return directory;
}

class ProgramTest : public OwnDisplay {
 protected:
  // Starts the game in its window; `extra` more arguments and environment.
  pid_t Start(const std::string& directory, std::vector<std::string> arguments = {}, int terminal = -1) {
    Launch launch = WindowGame(directory, arguments);
    launch.output = directory + "/out.txt";
    launch.error = directory + "/err.txt";
    launch.terminal = terminal;
    return StartProgram(launch);
  }
  bool WaitForFirstFrame(const std::string& directory) {
    return WaitForText(directory + "/err.txt", FirstFrame, 20);
  }
};

TEST_F(ProgramTest, TheWindowShowsPage0AsTheScreenshotHasIt) {
  REQUIRE_XDOTOOL();
  // The game's screens may move on while the window is read; the program
  // is stopped, the window read, and page 0 taken as the program ends
  // straight after. Should a picture still change in between, it is tried
  // again.
  struct Case {
    int width, height;  // 0: the window as it opens
  };
  for (const Case& c : {Case{0, 0}, Case{1000, 500}}) {
    std::string difference = "not tried";
    for (int attempt = 0; attempt < 5 && !difference.empty(); ++attempt) {
      const std::string directory = GameFolder();
      const pid_t pid = Start(directory, {"--screenshot", directory + "/shot.png"});
      ASSERT_TRUE(WaitForFirstFrame(directory));
      const unsigned long window = FindWindowOf(client_, pid, 10);
      ASSERT_NE(window, 0u);
      if (c.width != 0) ResizeWindow(client_, window, c.width, c.height);
      // Keys that move the game on without ending it, whatever it shows.
      FocusWindow(client_, window);
      ASSERT_EQ(Xdotool(server_.display, {"key", "--delay", "60", "space", "Down"}), 0);
      usleep(400000);
      kill(pid, SIGSTOP);
      WindowPicture picture;
      const bool captured = CaptureWindow(client_, window, picture);
      kill(pid, SIGTERM);
      kill(pid, SIGCONT);
      ASSERT_EQ(WaitForExit(pid, 10), 0);
      ASSERT_TRUE(captured);
      if (c.width != 0) {
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
      }
      std::vector<std::uint8_t> page;
      int width = 0, height = 0;
      ASSERT_TRUE(ReadIndexedPng(directory + "/shot.png", page, width, height));
      ASSERT_EQ(width, 320);
      ASSERT_EQ(height, 200);
      difference = FirstDifference(picture, ExpectedWindow(page.data(), picture.width, picture.height));
      fs::remove_all(directory);
    }
    EXPECT_EQ(difference, "") << c.width << "x" << c.height;
  }
}

TEST_F(ProgramTest, ClosingTheWindowEndsTheProgram) {
  const std::string directory = GameFolder();
  const pid_t pid = Start(directory, {"--screenshot", directory + "/shot.png"});
  ASSERT_TRUE(WaitForFirstFrame(directory));
  const unsigned long window = FindWindowOf(client_, pid, 10);
  ASSERT_NE(window, 0u);
  RequestClose(client_, window);
  EXPECT_EQ(WaitForExit(pid, 10), 0);
  // It ended as EndProgram ends it: what the run was to leave is there.
  EXPECT_TRUE(fs::exists(directory + "/shot.png"));
  fs::remove_all(directory);
}

TEST(ProgramWithoutDisplay, OneLineNamingTheCauseAndHeadless) {
  // No X server here: DISPLAY unset, or naming a display nobody serves.
  for (const char* display : {"DISPLAY", "DISPLAY=:31999"}) {
    const std::string directory = GameFolder();
    Launch launch;
    launch.argv = {STAKBLOK_EXE};
    launch.env = {display, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    launch.directory = directory;
    launch.output = directory + "/out.txt";
    launch.error = directory + "/err.txt";
    EXPECT_EQ(WaitForExit(StartProgram(launch), 20), 1) << display;
    const std::string error = ReadFileBytes(directory + "/err.txt");
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_EQ(error.back(), '\n');
    EXPECT_NE(error.find("display"), std::string::npos) << error;
    EXPECT_NE(error.find("--headless"), std::string::npos) << error;
    // Nothing of the start-up had begun.
    EXPECT_EQ(ReadFileBytes(directory + "/out.txt"), "");
    fs::remove_all(directory);
  }
}

// A pseudo-terminal for the program, as a terminal emulator gives one.
struct Terminal {
  int master = -1, slave = -1;
  termios original = {};
  bool Open() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    return slave >= 0 && tcgetattr(slave, &original) == 0;
  }
  ~Terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // What the program wrote on it so far.
  std::string Output() {
    std::string text;
    char buffer[256];
    const int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    fcntl(master, F_SETFL, flags);
    return text;
  }
  bool WaitFor(const std::string& text, double seconds, std::string& seen) {
    const double deadline = MonotonicNow() + seconds;
    while (MonotonicNow() < deadline) {
      seen += Output();
      if (seen.find(text) != std::string::npos) return true;
      usleep(5000);
    }
    return false;
  }
  bool SameAsAtFirst() {
    termios now = {};
    if (tcgetattr(slave, &now) != 0) return false;
    return now.c_iflag == original.c_iflag && now.c_oflag == original.c_oflag && now.c_lflag == original.c_lflag &&
           now.c_cflag == original.c_cflag && now.c_cc[VMIN] == original.c_cc[VMIN] &&
           now.c_cc[VTIME] == original.c_cc[VTIME];
  }
};

TEST_F(ProgramTest, TheTerminalIsLeftAsItWasWhateverWayTheProgramEnds) {
  // Without the font file the program waits for a key on the terminal (raw
  // mode) before it ends; with it, it runs in its window.
  enum class Way { KeyOnTheTerminal, SigtermWhileWaitingForAKey, SigtermInTheWindow, SighupWhileWaitingForAKey };
  struct Case {
    Way way;
    const char* name;
  };
  const Case cases[] = {{Way::KeyOnTheTerminal, "a key on the terminal"},
                        {Way::SigtermWhileWaitingForAKey, "SIGTERM while waiting for a key"},
                        {Way::SighupWhileWaitingForAKey, "SIGHUP while waiting for a key"},
                        {Way::SigtermInTheWindow, "SIGTERM in the window"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    ASSERT_TRUE(terminal.Open());
    const std::string directory = GameFolder();
    const bool inWindow = c.way == Way::SigtermInTheWindow;
    if (!inWindow) fs::remove(directory + "/STAKBLOK.FNT");
    const pid_t pid = Start(directory, {}, terminal.slave);
    std::string seen;
    if (inWindow) {
      ASSERT_TRUE(WaitForFirstFrame(directory));
    } else {
      ASSERT_TRUE(terminal.WaitFor("Fatal Error", 20, seen)) << seen;
      usleep(100000);
      termios raw = {};
      ASSERT_EQ(tcgetattr(terminal.slave, &raw), 0);
      EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "keys are read one by one, unechoed";
      EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl+C still interrupts";
    }
    switch (c.way) {
      case Way::KeyOnTheTerminal: ASSERT_EQ(write(terminal.master, "x", 1), 1); break;
      case Way::SigtermWhileWaitingForAKey:
      case Way::SigtermInTheWindow: kill(pid, SIGTERM); break;
      case Way::SighupWhileWaitingForAKey: kill(pid, SIGHUP); break;
    }
    const int status = WaitForExit(pid, 10);
    if (c.way == Way::KeyOnTheTerminal) {
      EXPECT_EQ(status, 1);  // a start-up failure
    } else if (inWindow) {
      EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(terminal.SameAsAtFirst());
    fs::remove_all(directory);
  }
}

}  // namespace
