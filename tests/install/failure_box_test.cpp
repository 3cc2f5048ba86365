// A start-up failure of a game started from the desktop: the window
// backend repeats what the console showed in a message box.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "game/shapes.h"
#include "install_support.h"
#include "platform/backend.h"
#include "platform/posix/drive_search.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "shell/working_dir.h"
#include "support/forwarding_backend.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "text/font.h"

namespace {

namespace fs = std::filesystem;

const std::string NoFont = "Loading StakBlok Shapes...OK.\nFatal Error: Couldn't find file STAKBLOK.FNT\n";
const std::string NoWorkingDir =
    "Detecting working directory...\n\nERROR: Could not detect working directory.\n"
    "       There is a file missing (STAKBLOK.SHP)\n\n";

TEST(FailureBox, ShownOnlyForAFailureWithoutATerminalWithTheConsolesText) {
  struct Case {
    bool failed, inputTerminal, outputTerminal;
    std::string transcript, box;
  };
  const Case cases[] = {
      {true, false, false, NoFont,
       "Loading StakBlok Shapes...OK.\nFatal Error: Couldn't find file STAKBLOK.FNT"},
      // Blank lines at either end go; the indent of a message's line stays.
      {true, false, false, NoWorkingDir,
       "Detecting working directory...\n\nERROR: Could not detect working directory.\n"
       "       There is a file missing (STAKBLOK.SHP)"},
      {true, false, false, "\n\n   indented\n  ", "   indented"},
      {true, false, false, "", "StakBlok could not start."},
      {true, false, false, " \n\n", "StakBlok could not start."},
      // From a terminal the console says it all; nothing failed: no box.
      {true, true, false, NoFont, ""},
      {true, false, true, NoFont, ""},
      {true, true, true, NoFont, ""},
      {false, false, false, NoFont, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transcript);
    EXPECT_EQ(StartupFailureBoxText(c.failed, c.inputTerminal, c.outputTerminal, c.transcript), c.box)
        << c.failed << c.inputTerminal << c.outputTerminal;
  }
}

TEST(ConsoleTranscript, HoldsTheTextConsoleSinceItWasLastCleared) {
  StartInProcess("", 0, false);
  ConsoleWrite("gone");
  ClearScreen();
  EXPECT_EQ(ConsoleTranscript(), "");
  ConsoleWrite("Loading...");
  ConsoleWriteLine("OK.");
  ConsoleWriteLine("");
  EXPECT_EQ(ConsoleTranscript(), "Loading...OK.\n\n");
  // The graphics screen is no console: what is written then is not kept.
  OpenGraphicsScreen();
  ConsoleWriteLine("late");
  EXPECT_EQ(ConsoleTranscript(), "Loading...OK.\n\n");
}

// The real start-up failures, ended as the program ends them; an exit hook
// writes the box's text as the window backend would make it.
std::string boxFile;
void WriteBoxText() { WriteFileBytes(boxFile, StartupFailureBoxText(StartupFailed(), false, false, ConsoleTranscript())); }

// A screen that cannot be opened, as a window that cannot be made.
class NoScreenBackend final : public ForwardingBackend {
 public:
  bool OpenScreen(std::string& error) override {
    error = "cannot open the window: no screen here";
    return false;
  }
};

TEST(FailureBoxDeathTest, CarriesWhatTheConsoleShowedAtARealStartupFailure) {
  enum class Failure { NoFont, NoWorkingDir, NoScreen };
  struct Case {
    Failure failure;
    std::string box;
  };
  const Case cases[] = {
      {Failure::NoFont, "Loading StakBlok Shapes...OK.\nFatal Error: Couldn't find file STAKBLOK.FNT"},
      {Failure::NoWorkingDir,
       "Detecting working directory...\n\nERROR: Could not detect working directory.\n"
       "       There is a file missing (STAKBLOK.SHP)"},
      {Failure::NoScreen,
       "Loading StakBlok Shapes...OK.\nLoading Font...OK.\nstakblok: cannot open the window: no screen here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failure));
    const std::string folder = MakeTempDir();
    boxFile = MakeTempDir() + "/box.txt";
    if (c.failure != Failure::NoWorkingDir) CopyDataFiles(folder);
    if (c.failure == Failure::NoFont) fs::remove(folder + "/STAKBLOK.FNT");
    EXPECT_EXIT(
        {
          StartInProcess("Enter", 0, false);  // a key ends the wait after a message
          ExpectProgramEnd();
          AddExitHook(WriteBoxText);
          if (chdir(folder.c_str()) != 0) _exit(9);
          SetDriveRoot(folder);  // a drive of one empty folder
          ClearScreen();
          DetectWorkingDir();
          LoadShapes();
          LoadFont();
          if (c.failure == Failure::NoScreen) {
            NoScreenBackend noScreen;
            OpenGraphicsScreen();
          }
          _exit(8);  // no failure after all
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFileBytes(boxFile), c.box);
  }
}

// The program as the desktop starts it, in a folder without its font, on
// the test's own X server: no terminal, standard output to a file.
static Launch WithoutItsFont(const Xvfb& server) {
  const std::string folder = MakeTempDir();
  CopyDataFiles(folder);
  fs::remove(folder + "/STAKBLOK.FNT");
  Launch program;
  program.argv = {STAKBLOK_EXE};
  program.env = {"DISPLAY=" + server.display, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER=dummy"};
  program.directory = folder;
  program.output = folder + "/out.txt";
  program.error = folder + "/err.txt";
  return program;
}

// The real program in its window: the box waits to be read.
TEST(FailureBoxOnTheDesktop, WaitsToBeReadAndTheProgramThenEndsAsAFailure) {
  ASSERT_TRUE(OnPath("Xvfb") && OnPath("xdotool")) << "Xvfb and xdotool are not installed (tools/install-deps)";
  Xvfb server;
  std::string why;
  ASSERT_TRUE(StartXvfb(server, why)) << why;
  const Launch program = WithoutItsFont(server);
  const pid_t pid = StartProgram(program);
  const Reaper reaper{pid};

  std::vector<std::string> boxes;
  for (int i = 0; i < 200 && boxes.empty() && StillRunning(pid); ++i) {
    usleep(100000);
    boxes = WindowsNamed(server.display, "StakBlok");
  }
  ASSERT_EQ(boxes.size(), 1u) << "no message box; the program wrote:\n"
                              << ReadFileBytes(program.output) << ReadFileBytes(program.error);
  usleep(300000);
  EXPECT_TRUE(StillRunning(pid)) << "the program waits while its message is shown";
  // The console got its message as ever.
  EXPECT_EQ(ReadFileBytes(program.output), NoFont);
  EXPECT_EQ(ReadFileBytes(program.error), "");

  int status = -1;
  OutputOf({"xdotool", "key", "--window", boxes[0], "Return"}, status, {"DISPLAY=" + server.display});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(WaitForExit(pid, 20), 1);
  EXPECT_TRUE(WindowsNamed(server.display, "StakBlok").empty());
}

// Without the X server's core fonts SDL cannot draw its box: the console
// text is written all the same, stderr says in one line why there is no
// box, and the program ends at once instead of waiting for an unseen box.
TEST(FailureBoxOnTheDesktop, WithoutFontsSaysWhyThereIsNoBox) {
  ASSERT_TRUE(OnPath("Xvfb")) << "Xvfb is not installed (tools/install-deps)";
  Xvfb server;
  std::string why;
  ASSERT_TRUE(StartXvfb(server, why, {"-fp", "built-ins"})) << why;
  const Launch program = WithoutItsFont(server);
  const pid_t pid = StartProgram(program);
  const Reaper reaper{pid};
  EXPECT_EQ(WaitForExit(pid, 20), 1);
  EXPECT_EQ(ReadFileBytes(program.output), NoFont);
  const std::string error = ReadFileBytes(program.error);
  const std::string start = "stakblok: cannot show the message box: ";
  EXPECT_EQ(error.rfind(start, 0), 0u) << error;
  EXPECT_GT(error.size(), start.size() + 1) << "the reason is missing";
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  EXPECT_EQ(error.back(), '\n');
}

}  // namespace
