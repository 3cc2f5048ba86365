// Recorded games, end to end: the built program records a headless game
// with --record, plays it back with --verify, and refuses bad recordings.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/screenshot.h"
#include "recording/replay_file.h"
#include "shared/verdict_fields.h"
#include "shell/playback.h"
#include "shell/recordings.h"
#include "replay_support.h"
#include "support/headless_run.h"
#include "support/in_process.h"

namespace fs = std::filesystem;

namespace {

// Each test plays and parses a recording of its own, so it may edit the games and add files to the
// folder without disturbing another test.
class RecordedGame : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded_ = RecordTwoGames();
    ASSERT_EQ(recorded_.status, 0) << recorded_.err;
    folder_ = recorded_.directory;
    recording_ = ReadFileBytes(folder_ + "/game.sbr");
    std::string why;
    // A fatal failure in SetUp keeps the test's body from running, so the bodies may index
    // games_[0] and games_[1] without checking.
    ASSERT_TRUE(ParseReplay(recording_, games_, why)) << why;
    ASSERT_EQ(games_.size(), 2u);
  }

  // A recording of our own making, written beside the game.
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFileBytes(folder_ + "/" + name, bytes);
    return name;
  }

  RunResult recorded_;
  std::string folder_, recording_;
  std::vector<ReplayGame> games_;
};

TEST_F(RecordedGame, VerifiesWithItsTotalAndEndsOnTheRecordedPicture) {
  // The first game's total is the one it entered into its table.
  const std::string table = ReadFileBytes(folder_ + "/STAKBLOK.HSC");
  // A table is ten entries of 28 bytes and the overall table comes first, so structure 3 begins at
  // entry 3 * 10 = 30, byte 840. With 31 * 28 = 868 bytes its first entry is there in full.
  ASSERT_GE(table.size(), 31u * 28);
  const std::string entry = table.substr(30 * 28, 28);
  ASSERT_EQ(entry.substr(0, 3), "ABC");
  // The score is the entry's last four bytes, lowest first: E8 03 00 00 gives 1000. Each goes
  // through unsigned char so that a byte above 127 is not sign-extended over the others, and the
  // highest is shifted as unsigned to keep its top bit from overflowing an int.
  const std::int32_t total = static_cast<std::int32_t>(static_cast<unsigned char>(entry[24]) |
                                                       static_cast<unsigned char>(entry[25]) << 8 |
                                                       static_cast<unsigned char>(entry[26]) << 16 |
                                                       static_cast<unsigned>(static_cast<unsigned char>(entry[27])) << 24);
  EXPECT_GT(total, 0);
  EXPECT_TRUE(games_[0].enteredTable);
  EXPECT_EQ(games_[0].end, ReplayEnd::BackToMenu);
  EXPECT_EQ(games_[1].end, ReplayEnd::ProgramEnded);
  ReplayAnswers answers;
  std::string why;
  ASSERT_TRUE(DecodeAnswers(games_[0], answers, why)) << why;
  EXPECT_FALSE(answers.traps.empty()) << "F1 and F2 were pressed during the game";

  const Outcome verified = RunProgram(folder_, {"--verify", "game.sbr", "--screenshot", folder_ + ".png"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  // One line for each game and nothing else.
  EXPECT_EQ(verified.out,
            "game.sbr: structure 3, speed Normal, random squares 0, total " + std::to_string(total) +
                ": verified\ngame.sbr: structure 4, speed Quick, random squares 0, total " +
                std::to_string(games_[1].total) + ": verified\n");
  std::vector<std::uint8_t> played;
  int width = 0, height = 0;
  ASSERT_TRUE(ReadIndexedPng(folder_ + ".png", played, width, height));
  EXPECT_TRUE(played == recorded_.screen) << "the playback's last picture is not the recorded run's";
}

TEST_F(RecordedGame, PlaybackWritesNothing) {
  const std::map<std::string, std::string> before = Contents(folder_);
  const Outcome verified = RunProgram(folder_, {"--verify", "game.sbr"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  // The map is keyed by path, so a file added, removed or changed makes the two differ.
  EXPECT_EQ(Contents(folder_), before);
}

// The piece named in "went another way at piece P, tick T: ...".
int PieceOf(const std::string& out) {
  // The 9 skips "at piece " itself and atoi stops at the comma, so "at piece 5, tick 70" gives 5.
  // Without the phrase the result is -1, which would pass the upper bound of an Early case; the
  // check of the line's opening words catches that.
  const std::size_t at = out.find("at piece ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 9);
}

// Each case alters one thing in a decoded copy of the first game, encodes it again and expects
// --verify to exit with 1. The files stay well formed, so it is the playback that must notice the
// change, not the parser, which would give status 2.
TEST_F(RecordedGame, AGameThatGoesAnotherWaySaysWhereAndWhat) {
  ReplayAnswers recorded;
  std::string why;
  ASSERT_TRUE(DecodeAnswers(games_[0], recorded, why)) << why;
  // The last piece has no checkpoint of its own: 40 checkpoints make this 41.
  const int lastPiece = static_cast<int>(recorded.checkpoints.size()) + 1;
  // This guarantees ten checkpoints, so checkpoints[4] exists, and it puts piece 5 below the Early
  // bound: with lastPiece at its least, 11, the bound is 9.
  ASSERT_GT(lastPiece, 10);
  struct Case {
    const char* what;
    void (*change)(ReplayGame&, ReplayAnswers&);
    const char* expected;
    // Early is more than two pieces before the last, AtTheEnd is the last piece itself, and
    // Anywhere leaves the place unchecked.
    enum { Early, AtTheEnd, Anywhere } found;
  };
  // The total can only be compared once the game is over, hence AtTheEnd. The key code is built
  // from a braced list because it starts with a zero byte, at which a plain string literal would
  // end.
  const Case cases[] = {
      {"a total that was not scored", [](ReplayGame& g, ReplayAnswers&) { g.total += 1; }, "total", Case::AtTheEnd},
      {"a key that was not typed", [](ReplayGame&, ReplayAnswers& a) { a.keys[8].code = std::string{'\0', 'K'}; },
       "is not the recorded one", Case::Early},
      {"keys missing at the end", [](ReplayGame&, ReplayAnswers& a) { a.keys.resize(a.keys.size() - 3); },
       "key was asked for", Case::Anywhere},
      {"another random state", [](ReplayGame& g, ReplayAnswers&) { g.randomState ^= 0x5555; }, "is not the recorded one",
       Case::Early},
      {"a score of a piece edited", [](ReplayGame&, ReplayAnswers& a) { a.checkpoints[4].score += 2; },
       "the score after the piece is not the recorded one", Case::Early},
  };
  for (const Case& c : cases) {
    // Both copies are taken afresh for each case, so changes do not add up.
    std::vector<ReplayGame> games = {games_[0]};
    ReplayAnswers answers = recorded;
    c.change(games[0], answers);
    // The file holds the encoded answers, so an edit to the decoded ones has no effect until they
    // are encoded back into the game.
    games[0].answers = EncodeAnswers(answers, games[0].firstTick);
    const std::string name = Write("changed.sbr", EncodeReplay(games));
    const Outcome outcome = RunProgram(folder_, {"--verify", name});
    EXPECT_EQ(outcome.status, 1) << c.what << ": " << outcome.out;
    // Comparing find with 0 demands that the line starts with these words.
    EXPECT_EQ(outcome.out.find("changed.sbr: went another way at piece "), 0u) << c.what << ": " << outcome.out;
    EXPECT_NE(outcome.out.find(c.expected), std::string::npos) << c.what << ": " << outcome.out;
    EXPECT_EQ(outcome.out.find("verified"), std::string::npos) << c.what;
    // Found at the piece where the game first went another way, not at the
    // end of the game.
    if (c.found == Case::AtTheEnd) {
      EXPECT_EQ(PieceOf(outcome.out), lastPiece) << c.what << ": " << outcome.out;
    }
    if (c.found == Case::Early) {
      EXPECT_LT(PieceOf(outcome.out), lastPiece - 2) << c.what << ": " << outcome.out;
    }
  }
  // An edited checkpoint is found at its own piece.
  std::vector<ReplayGame> games = {games_[0]};
  ReplayAnswers answers = recorded;
  answers.checkpoints[4].score += 2;
  games[0].answers = EncodeAnswers(answers, games[0].firstTick);
  // Checkpoints count from 0 and pieces from 1, so checkpoints[4] belongs to piece 5.
  EXPECT_EQ(PieceOf(RunProgram(folder_, {"--verify", Write("changed.sbr", EncodeReplay(games))}).out), 5);
}

TEST_F(RecordedGame, BadFilesGiveOneLineAndWriteNothing) {
  std::string newer = recording_;
  // The byte at offset 4 holds the format version; the rest of the file stays as recorded.
  newer[4] = static_cast<char>(ReplayFormatVersion + 1);
  std::string flipped = recording_;
  flipped[flipped.size() / 2] ^= 0x10;
  std::vector<ReplayGame> otherShapes = games_;
  // Encoded anew, this file is sound in itself and differs only in the second game's shape hash.
  // One such game must get the whole file refused, though the first is unchanged.
  otherShapes[1].shapeHash ^= 1;
  const std::map<std::string, std::string> files = {
      {"empty.sbr", ""},
      {"foreign.sbr", ReadFileBytes(folder_ + "/STAKBLOK.FNT")},
      {"truncated.sbr", recording_.substr(0, recording_.size() - 9)},
      {"appended.sbr", recording_ + "abcd"},
      {"header-only.sbr", recording_.substr(0, 6)},
      {"damaged.sbr", flipped},
      {"newer.sbr", newer},
      {"other-shapes.sbr", EncodeReplay(otherShapes)},
  };
  for (const auto& [name, bytes] : files) Write(name, bytes);
  fs::create_directory(folder_ + "/folder.sbr");
  // A FIFO nobody writes to must not hold the program up.
  ASSERT_EQ(mkfifo((folder_ + "/fifo.sbr").c_str(), 0644), 0);
  // These three cannot be written from bytes as the others are; missing.sbr is deliberately never
  // made.
  std::vector<std::string> names = {"missing.sbr", "folder.sbr", "fifo.sbr"};
  for (const auto& [name, bytes] : files) names.push_back(name);

  // Taken after all the bad files are in place, so that only what the runs themselves leave can
  // make a difference.
  const std::map<std::string, std::string> before = Contents(folder_);
  for (const std::string& name : names) {
    for (const char* option : {"--verify", "--replay"}) {
      // The relative name puts the picture inside the folder, since the program is started there;
      // a refused run that still wrote one would show in the final comparison.
      const Outcome outcome = RunProgram(folder_, {option, name, "--screenshot", "shot.png"});
      EXPECT_EQ(outcome.status, 2) << option << " " << name << ": " << outcome.err;
      EXPECT_EQ(outcome.err.find("stakblok: " + name + ": "), 0u) << name << ": " << outcome.err;
      // Together with the prefix check this allows exactly one message per file.
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << name << ": " << outcome.err;
    }
  }
  EXPECT_EQ(Contents(folder_), before);
}

// The same verdicts as fields, for the world server: each game's line
// says what its sentence says, and whether the game was played to its end
// (the first went back to the menu after its final score, the second was
// cut off by the program's end).
TEST_F(RecordedGame, VerdictFieldsSayWhatTheSentencesSay) {
  const auto lines = [](const std::string& text) {
    std::vector<std::string> split;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) split.push_back(line);
    return split;
  };
  const Outcome prose = RunProgram(folder_, {"--verify", "game.sbr"});
  const Outcome fields = RunProgram(folder_, {"--verify", "game.sbr", "--verdict-fields"});
  ASSERT_EQ(fields.status, prose.status);
  const std::vector<std::string> said = lines(prose.out), read = lines(fields.out);
  // Both sizes are asserted before the loop indexes the lines.
  ASSERT_EQ(read.size(), 2u) << fields.out;
  ASSERT_EQ(said.size(), 2u) << prose.out;
  for (std::size_t k = 0; k < 2; ++k) {
    VerdictFields v;
    std::string why;
    ASSERT_TRUE(ParseVerdictFields(read[k], v, why)) << why << ": " << read[k];
    EXPECT_EQ(v.outcome, VerdictOutcome::Verified);
    // The sentence is rebuilt from the parsed fields, so a value that differs between the two
    // forms of output fails here.
    EXPECT_EQ(said[k], "game.sbr: structure " + std::to_string(v.structure) + ", speed " + v.speed +
                           ", random squares " + std::to_string(v.randomSquares) + ", total " +
                           std::to_string(v.total) + ": verified");
    EXPECT_EQ(v.toEnd, k == 0) << read[k];
  }

  // Gone another way, and refused before anything is played: the same
  // reason, the same exit status.
  std::vector<ReplayGame> changed = {games_[0]};
  // Only the stated total is changed, so the file still parses and the playback ends on another
  // total.
  changed[0].total += 1;
  Write("changed.sbr", EncodeReplay(changed));
  Write("empty.sbr", "");
  struct Case {
    const char* name;
    VerdictOutcome outcome;
  };
  for (const Case& c : {Case{"changed.sbr", VerdictOutcome::WentAnotherWay}, Case{"empty.sbr", VerdictOutcome::Refused},
                        Case{"missing.sbr", VerdictOutcome::Refused}}) {
    const Outcome sentence = RunProgram(folder_, {"--verify", c.name});
    const Outcome line = RunProgram(folder_, {"--verify", c.name, "--verdict-fields"});
    EXPECT_EQ(line.status, sentence.status) << c.name;
    // The option changes standard output only: a refusal still prints its sentence to standard
    // error, and its fields line comes in addition.
    EXPECT_EQ(line.err, sentence.err) << c.name;
    // The calls to back() and size() - 1 below need at least one character.
    ASSERT_FALSE(line.out.empty()) << c.name;
    EXPECT_EQ(line.out.back(), '\n');
    VerdictFields v;
    std::string why;
    ASSERT_TRUE(ParseVerdictFields(line.out.substr(0, line.out.size() - 1), v, why)) << why << ": " << line.out;
    EXPECT_EQ(v.outcome, c.outcome) << c.name;
    // A refusal's sentence is on standard error behind the program's name, a playback's on
    // standard output without it. For empty.sbr the whole text is "stakblok: empty.sbr: ", the
    // reason and a newline.
    const std::string& text = c.outcome == VerdictOutcome::Refused ? sentence.err : sentence.out;
    const std::string prefix = std::string(c.outcome == VerdictOutcome::Refused ? "stakblok: " : "") + c.name + ": ";
    EXPECT_EQ(text, prefix + v.reason + "\n") << c.name;
  }
}

// Frequency and length of each tone; when it starts depends on the machine.
std::vector<std::string> ToneSounds(const std::vector<std::string>& lines) {
  std::vector<std::string> sounds;
  // Cuts off everything up to the first space, the start time: "1234 880 20" becomes "880 20". A
  // line without a space is kept whole, because npos + 1 wraps to 0.
  for (const std::string& line : lines) sounds.push_back(line.substr(line.find(' ') + 1));
  return sounds;
}

TEST(RecordedTones, ThePlaybackSoundsTheGamesTones) {
  // Sound on at the menu, then a game of moves (each with its click), cut
  // off while a piece falls.
  RunOptions options;
  options.keys = "wait 1 Enter wait 1 F2 wait 1 Enter wait 1 Enter Enter Enter wait 1 Left Up wait 0.5 Right Right Up wait 2\n";
  options.args = {"--record", "game.sbr"};
  const RunResult recorded = RunHeadless(options);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const Outcome verified = RunProgram(recorded.directory, {"--verify", "game.sbr", "--tones", "played.txt"});
  ASSERT_EQ(verified.status, 0) << verified.out;
  std::vector<std::string> played;
  std::istringstream lines(ReadFileBytes(recorded.directory + "/played.txt"));
  for (std::string line; std::getline(lines, line);) played.push_back(line);
  const std::vector<std::string> all = ToneSounds(recorded.tones), game = ToneSounds(played);
  ASSERT_GE(game.size(), 4u) << "the moves' clicks";
  // Besides proving that menu tones were recorded, this keeps the iterator arithmetic below inside
  // the vector.
  ASSERT_GT(all.size(), game.size()) << "the menu's tones come before the game";
  // Playback starts with the game, so its tones must equal the tail of the recorded run's: with 10
  // recorded and 6 played, the last 6 are compared. This needs a script that ends during the game,
  // or later menu tones would shift the tail.
  EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<long>(game.size()), all.end()), game);
}

TEST(RecordingFolder, KeepsTheNewestTenEveryGameThatEnteredATableAndThePlayersFiles) {
  StartInProcess("", 0, false);
  // A real game's file, as one that entered a table and as one that did not.
  std::vector<ReplayGame> games;
  std::string why;
  ASSERT_TRUE(ParseReplay(ReadFileBytes(std::string(STAKBLOK_SOURCE_DIR) + "/tests/replay/recordings/structure-1.sbr"),
                          games, why))
      << why;
  // The two files differ in this flag alone, so nothing else can decide which of them is kept.
  games[0].enteredTable = true;
  const std::string entered = EncodeReplay(games);
  games[0].enteredTable = false;
  const std::string notEntered = EncodeReplay(games);

  const std::string folder = MakeTempDir() + "/";
  // Fourteen files, days 10 to 23. The newest ten are days 14 to 23; of the older four, 10 and 12
  // stay for their table entry while 11 and 13 go. Day 20 entered a table too but still takes one
  // of the ten places, otherwise day 13 would survive.
  for (int day = 10; day < 24; ++day)
    WriteFileBytes(folder + "202612" + std::to_string(day) + "-120000-s1-" + std::to_string(day) + ".sbr",
                   day == 10 || day == 12 || day == 20 ? entered : notEntered);
  // The player's own beside them, old as they are: a file by a recording's
  // name that is none, and recordings under names the game never gives.
  WriteFileBytes(folder + "20261201-120000-s1-1.sbr", "not a recording");
  WriteFileBytes(folder + "20261202-120000-s1-2.sbr.txt", notEntered);
  WriteFileBytes(folder + ".sbr", notEntered);
  RemoveOldRecordings(folder);

  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
  // A directory iterator gives no fixed order; the expected list is written in sorted order, with
  // '.' before the digits.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {".sbr", "20261201-120000-s1-1.sbr", "20261202-120000-s1-2.sbr.txt",
                                       "20261210-120000-s1-10.sbr", "20261212-120000-s1-12.sbr"};
  for (int day = 14; day < 24; ++day)
    expected.push_back("202612" + std::to_string(day) + "-120000-s1-" + std::to_string(day) + ".sbr");
  EXPECT_EQ(left, expected);
  fs::remove_all(folder);
}

TEST(RecordingName, IsOneNameEndingInSbr) {
  // The name need not follow the dated pattern: one character before the ending is enough.
  for (const char* name : {"20261223-141502-s3-643.sbr", "game.sbr", "a.sbr"})
    EXPECT_TRUE(IsRecordingName(name)) << name;
  // Refused are an ending with nothing before it, another or upper-case ending, a path with a
  // slash, and the empty name.
  for (const char* name : {".sbr", "sbr", "game.sbr.txt", "game.SBR", "old/game.sbr", "/game.sbr", ""})
    EXPECT_FALSE(IsRecordingName(name)) << name;
}

}  // namespace
