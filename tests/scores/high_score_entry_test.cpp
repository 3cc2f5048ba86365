// The high-score entry: where a total enters, the name editor, what is
// drawn, and that the tables change only once the name is complete.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"
#include "score_files.h"
#include "scores/high_score_entry.h"
#include "shared/game_values.h"
#include "sound/sound.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/pictures.h"
#include "support/recording_backend.h"
#include "text/text.h"

namespace {

void Offer(std::int32_t total, int structure) {
  Game.Score = total;
  GameOptions.Structure = static_cast<std::int16_t>(structure);
  EnterHighScore();
}

Table Descending(const std::string& prefix, int top, int step) {
  Table table;
  for (int k = 0; k < 10; ++k) table.push_back(E(prefix + std::to_string(k + 1), top - step * k));
  return table;
}

struct InsertCase {
  const char* what;
  Table structureBefore, overallBefore;
  std::int32_t total;
  std::string keys;  // empty: the entry must not wait for a key
  Table structureAfter, overallAfter;
};
// A case is shown by its name, not by its bytes.
void PrintTo(const InsertCase& c, std::ostream* out) { *out << c.what; }

class HighScoreInsertion : public ScoreTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(HighScoreInsertion, EntersWhereTheRulesSay) {
  const InsertCase& c = GetParam();
  constexpr int structure = 4;
  ScoreImage image;
  image.tables[structure] = c.structureBefore;
  image.tables[0] = c.overallBefore;
  WriteScores(image);
  StartInProcess(c.keys);
  FillBox(0, 0, 319, 199, 7);
  const Picture before = Snapshot();

  Offer(c.total, structure);

  ScoreImage expected = image;
  expected.tables[structure] = c.structureAfter;
  expected.tables[0] = c.overallAfter;
  const std::string bytes = ScoreBytes();
  EXPECT_EQ(TableAt(bytes, structure), c.structureAfter);
  EXPECT_EQ(TableAt(bytes, 0), c.overallAfter);
  EXPECT_EQ(bytes, ImageBytes(expected)) << "other records changed";
  if (c.keys.empty()) {
    EXPECT_TRUE(SamePicture(Snapshot(), before, "no-congratulation")) << "drew without an entry";
  }
  EXPECT_EQ(Game.Score, c.total);
  EXPECT_EQ(GameOptions.Structure, structure);
}

const Table Fresh = EmptyTable();
const Table High = TableOf(std::vector<Entry>(10, E("Champion", 5000)));

INSTANTIATE_TEST_SUITE_P(
    Cases, HighScoreInsertion,
    ::testing::Values(
        // In a fresh table even 0 enters, at the top, above all "no name" entries.
        InsertCase{"ZeroInFreshTables", Fresh, Fresh, 0, "\"Ann\" Enter", TableOf({E("Ann", 0)}),
                   TableOf({E("Ann", 0)})},
        InsertCase{"EqualScoreGoesAbove", TableOf({E("A", 500), E("B", 400), E("C", 300)}),
                   TableOf({E("A", 500), E("B", 400), E("C", 300)}), 400, "\"Zed\" Enter",
                   TableOf({E("A", 500), E("Zed", 400), E("B", 400), E("C", 300)}),
                   TableOf({E("A", 500), E("Zed", 400), E("B", 400), E("C", 300)})},
        InsertCase{"BeatsOnlyTheTenth", Descending("S", 1000, 100), Descending("S", 1000, 100), 150, "\"New\" Enter",
                   [] {
                     Table t = Descending("S", 1000, 100);
                     t[9] = E("New", 150);
                     return t;
                   }(),
                   [] {
                     Table t = Descending("S", 1000, 100);
                     t[9] = E("New", 150);
                     return t;
                   }()},
        InsertCase{"StructureTableOnly", Descending("S", 1000, 100), High, 950, "\"Mid\" Enter",
                   [] {
                     Table t = Descending("S", 1000, 100);
                     t.insert(t.begin() + 1, E("Mid", 950));
                     t.pop_back();
                     return t;
                   }(),
                   High},
        // Only a file whose tables disagree lets this happen: no name was typed.
        InsertCase{"OverallOnlyWithBlankName", High, TableOf({E("A", 500)}), 600, "", High,
                   TableOf({E("", 600), E("A", 500)})},
        InsertCase{"EntersNeither", High, High, 4999, "", High, High},
        InsertCase{"NegativeTotalEntersNoFreshTable", Fresh, Fresh, -1, "", Fresh, Fresh}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ScoreTest, StructureOutsideItsRangeTouchesNoOtherRecord) {
  for (int structure : {0, 7, -1, 32767}) {
    WriteScores(ScoreImage{});
    StartInProcess();  // no name is asked for
    Offer(100, structure);
    ScoreImage expected;
    expected.tables[0] = TableOf({E("", 100)});
    EXPECT_EQ(ScoreBytes(), ImageBytes(expected)) << "structure " << structure;
  }
}

struct NameCase {
  const char* what;
  std::string keys;
  std::string name;
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

class NameEditor : public ScoreTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameEditor, TypesTheName) {
  WriteScores(ScoreImage{});
  StartInProcess(GetParam().keys);
  Offer(50, 3);
  const std::string bytes = ScoreBytes();
  EXPECT_EQ(RecordAt(bytes, 31), E(GetParam().name, 50));
  EXPECT_EQ(RecordAt(bytes, 1), E(GetParam().name, 50)) << "the same name goes into the overall table";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, NameEditor,
    ::testing::Values(NameCase{"TwentyFifthCharacterIgnored", "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\" Enter",
                               "ABCDEFGHIJKLMNOPQRSTUVWX"},
                      NameCase{"BackspaceOnEmptyName", "Backspace Backspace x Enter", "x"},
                      NameCase{"BackspaceRemovesTheLast", "\"abc\" Backspace d Enter", "abd"},
                      NameCase{"EnterOnEmptyNameIgnored", "Enter Enter Q Enter", "Q"},
                      NameCase{"CtrlBackspaceIsCharacter127", "a CtrlBackspace Enter", "a\x7f"},
                      NameCase{"KeysWithoutACharacterIgnored", "Esc Tab Up Left Del F3 F12 Home k Enter", "k"},
                      NameCase{"CodesAbove127Ignored", "\"a\xc3\xa9z\" Enter", "az"},
                      NameCase{"BlankIsACharacter", "Space Enter", " "},
                      NameCase{"FullNameStillTakesBackspace", "\"ABCDEFGHIJKLMNOPQRSTUVWX\" Backspace \"yz\" Enter",
                               "ABCDEFGHIJKLMNOPQRSTUVWy"}),
    [](const auto& info) { return std::string(info.param.what); });

// The final-score panel as the end of the game leaves it, with something
// inside the frames that the entry must clear.
void DrawPanel() {
  FillBox(0, 0, 319, 199, 8);
  FillBox(58, 62, 262, 142, 0);
  DrawBox(58, 62, 262, 142, 1);
  DrawBox(59, 63, 261, 141, 9);
  DrawLine(59, 122, 261, 122, 9);
  DrawText(70, 70, "Score", 4, 0);
  DrawText(210, 130, "   1234", 4, 0);
  FillBox(150, 100, 200, 110, 12);
}

TEST_F(ScoreTest, EntryScreenIsDrawnOverThePanel) {
  WriteScores(ScoreImage{});
  std::vector<Picture> shots;  // at every wait for a key
  {
    // Removed characters must vanish: the name is redrawn blank-filled.
    StartInProcess("\"Robert\" Backspace Backspace Backspace Backspace Enter");
    DrawPanel();
    RecordingBackend recorder;
    recorder.onPump = [&] { shots.push_back(Snapshot()); };
    Offer(700, 1);
  }
  const Picture done = Snapshot();

  StartInProcess();
  DrawPanel();
  FillBox(60, 64, 260, 140, 0);
  DrawText(70, 75, "Congratulations!", 3, 0);
  DrawText(70, 92, "You have reached the HighScore.", 2, 0);
  DrawText(70, 110, "Type in your name:", 4, 0);
  DrawText(70, 125, std::string(24, ' '), 5, 2);
  const Picture waiting = Snapshot();
  DrawText(70, 125, "Robert" + std::string(18, ' '), 5, 2);
  const Picture typed = Snapshot();
  DrawText(70, 125, "Ro" + std::string(22, ' '), 5, 2);

  ASSERT_EQ(shots.size(), 11u);
  EXPECT_TRUE(SamePicture(shots[0], waiting, "entry-waiting"));
  EXPECT_TRUE(SamePicture(shots[6], typed, "entry-typed"));
  EXPECT_TRUE(SamePicture(done, Snapshot(), "entry-done"));
}

TEST_F(ScoreTest, NewHighScorePlaysRowsEffect) {
  SoundOn = 1;
  ScoreImage image;
  image.tables[2] = TableOf({E("Top", 100)});
  WriteScores(image);
  StartInProcess("x Enter");
  RecordingBackend recorder;
  Offer(50, 2);
  std::vector<long double> frequencies;
  for (const RecordedTone& tone : recorder.tones) {
    frequencies.push_back(tone.frequency);
    EXPECT_NEAR(tone.seconds, 0.4L / 18.2L, 1e-9L);
  }
  EXPECT_EQ(frequencies, (std::vector<long double>{200, 450, 700, 950, 1200, 1450, 1700}));

  recorder.tones.clear();
  image.tables[2] = High;
  image.tables[0] = High;
  WriteScores(image);
  Offer(50, 2);
  EXPECT_TRUE(recorder.tones.empty()) << "a total that enters no table is silent";
}

// The window closed (here: the key script used up) at any moment of the
// typing leaves both tables exactly as they were.
class EntryEndDeathTest : public ScoreTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(EntryEndDeathTest, LeavesTheTablesAsTheyWere) {
  ScoreImage image;
  image.tables[5] = TableOf({E("Keep", 900), E("These", 800)});
  image.tables[0] = TableOf({E("Keep", 900), E("These", 800)});
  WriteScores(image);
  const std::string before = ScoreBytes();
  EXPECT_EXIT(
      {
        ExpectProgramEnd();
        StartInProcess(GetParam());
        Offer(850, 5);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ScoreBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Scripts, EntryEndDeathTest,
                         ::testing::Values("", "A", "\"Almost done\"", "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\" Backspace",
                                           "x Backspace Enter"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The script's words joined by '_': the letters and digits of a name.
                           std::string name;
                           for (const char ch : info.param) {
                             if (std::isalnum(static_cast<unsigned char>(ch)) != 0) name += ch;
                             else if (!name.empty() && name.back() != '_') name += '_';
                           }
                           while (!name.empty() && name.back() == '_') name.pop_back();
                           return name.empty() ? std::string("NoKey") : name;
                         });

// Another running copy saves its entry while the name is typed: it is kept,
// and ours goes in by the same rules.
struct MeanwhileCase {
  const char* what;
  Table otherStructure, otherOverall;
  Table structureAfter, overallAfter;
};
void PrintTo(const MeanwhileCase& c, std::ostream* out) { *out << c.what; }

class EntryMeanwhile : public ScoreTest, public ::testing::WithParamInterface<MeanwhileCase> {};

TEST_P(EntryMeanwhile, KeepsTheOtherCopysEntry) {
  const MeanwhileCase& c = GetParam();
  WriteScores(ScoreImage{});
  StartInProcess("\"Me\" Enter");
  RecordingBackend recorder;
  int pumps = 0;
  recorder.onPump = [&] {
    if (++pumps != 3) return;  // before Enter is typed
    ScoreImage other;
    other.tables[2] = c.otherStructure;
    other.tables[0] = c.otherOverall;
    WriteScores(other);
  };
  Offer(500, 2);
  const std::string bytes = ScoreBytes();
  EXPECT_EQ(TableAt(bytes, 2), c.structureAfter);
  EXPECT_EQ(TableAt(bytes, 0), c.overallAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryMeanwhile,
    ::testing::Values(MeanwhileCase{"BothKept", TableOf({E("Other", 700)}), TableOf({E("Other", 700)}),
                                    TableOf({E("Other", 700), E("Me", 500)}),
                                    TableOf({E("Other", 700), E("Me", 500)})},
                      MeanwhileCase{"NoLongerEntersTheStructureTable", High, TableOf({E("Other", 5000)}), High,
                                    TableOf({E("Other", 5000), E("Me", 500)})}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ScoreTest, TwoCopiesEnteringAtOnceLoseNoEntry) {
  // Five entries each, all of which fit: every one must be there in the end.
  constexpr int Entries = 5;
  for (int round = 0; round < 30; ++round) {
    WriteScores(ScoreImage{});
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      children[c] = fork();
      ASSERT_GE(children[c], 0);
      if (children[c] == 0) {
        StartInProcess(c == 0 ? "P Enter P Enter P Enter P Enter P Enter" : "Q Enter Q Enter Q Enter Q Enter Q Enter");
        char go = 0;
        if (read(start[0], &go, 1) != 1) _exit(2);  // both copies set off together
        for (int k = 0; k < Entries; ++k) Offer(100 + 2 * k + c, 1);
        _exit(0);
      }
    }
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    close(start[0]);
    close(start[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Table all;
    for (int score = 100 + 2 * Entries - 1; score >= 100; --score) all.push_back(E(score % 2 == 0 ? "P" : "Q", score));
    const std::string bytes = ScoreBytes();
    ASSERT_EQ(TableAt(bytes, 1), all) << "round " << round;
    ASSERT_EQ(TableAt(bytes, 0), all) << "round " << round;
  }
}

// Killed at any moment, a copy leaves each table as it was before or after
// one whole entry: never a doubled entry, never a torn one.
TEST_F(ScoreTest, KilledAtAnyMomentLeavesWholeTables) {
  std::mt19937 random(20240601);
  std::string keys;
  for (int k = 0; k < 5000; ++k) keys += "K Enter ";
  int furthest = 0;
  int maxDelayUs = 3000;
  for (int round = 0; round < 150; ++round) {
    WriteScores(ScoreImage{});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StartInProcess(keys);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      for (int k = 1;; ++k) Offer(k, 6);  // every total enters at the top
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % maxDelayUs));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    const std::string bytes = ScoreBytes();
    const Table structure = TableAt(bytes, 6), overall = TableAt(bytes, 0);
    // A table is the latest totals, one below the other, then empty entries.
    auto whole = [](const Table& table) {
      const int top = table[0] == NoName() ? 0 : table[0].score;
      for (int k = 0; k < 10; ++k) {
        const Entry expected = top - k >= 1 ? E("K", top - k) : NoName();
        if (table[k] != expected) return -1;
      }
      return top;
    };
    const int structureTop = whole(structure), overallTop = whole(overall);
    ASSERT_GE(structureTop, 0) << "round " << round << ": structure table " << ::testing::PrintToString(structure);
    ASSERT_GE(overallTop, 0) << "round " << round << ": overall table " << ::testing::PrintToString(overall);
    // The structure table is written first; the overall one follows.
    EXPECT_TRUE(overallTop == structureTop || overallTop == structureTop - 1)
        << "round " << round << ": " << structureTop << " and " << overallTop;
    furthest = std::max(furthest, structureTop);
    // A slower machine (or the sanitizers, or a disk that takes its time to
    // make each table safe) enters fewer totals in the same time: the kills
    // reach further until some land after a table is full.
    if (round % 10 == 9 && furthest <= 10) maxDelayUs *= 2;
  }
  EXPECT_GT(furthest, 10) << "no copy got far enough to fill a table";
}

// The whole program, headless: a game of one forced shape dropped until the
// well is full, then the name. The script's end closes the run as the
// window's close button does.
std::string WholeGame(const std::string& nameKeys) {
  std::string keys = "Space 1 Enter Enter Enter";  // welcome, menu item 1, the three option screens
  for (int i = 0; i < 60; ++i) keys += " Down";      // the Enter wait of the game's end throws the rest away
  return keys + " Enter Space " + nameKeys;          // game over, final-score panel, name
}

TEST_F(ScoreTest, RunClosedWhileTypingTheNameLeavesTheTables) {
  RunOptions options;
  options.args = {"9"};
  options.keys = WholeGame("\"Ab\" Enter");
  const RunResult finished = RunHeadless(options);
  ASSERT_EQ(finished.status, 0) << finished.err;
  const std::string bytes = ReadFileBytes(finished.directory + "/STAKBLOK.HSC");
  // The control run: the name reached the structure's table and the overall one.
  const Entry best = RecordAt(bytes, 1);
  EXPECT_EQ(best.name, E("Ab", 0).name);
  int tablesWithIt = 0;
  for (int t = 1; t <= 6; ++t) tablesWithIt += RecordAt(bytes, 10 * t + 1) == best;
  EXPECT_EQ(tablesWithIt, 1);
  std::filesystem::remove_all(finished.directory);

  for (const std::string name : {"", "\"Ab\"", "\"Ab\" Backspace"}) {
    options.keys = WholeGame(name);
    const RunResult closed = RunHeadless(options);
    EXPECT_EQ(closed.status, 0) << closed.err;
    ScoreImage expected;
    expected.count.score = 3;  // this start was counted
    EXPECT_EQ(ReadFileBytes(closed.directory + "/STAKBLOK.HSC"), ImageBytes(expected)) << "name keys: " << name;
    std::filesystem::remove_all(closed.directory);
  }
}

}  // namespace
