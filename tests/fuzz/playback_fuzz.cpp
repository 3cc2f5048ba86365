// Recordings played back as --verify plays them, inside the fuzzer's own
// process: the input is parsed as a recording, its shapes are checked
// against the built data files, then every game is played back headless as
// fast as it goes, until the program's end, which the end handler turns
// into a return to this harness. The program must end with status 0 or 1,
// saying one verdict line for each game played, a "verified" with the
// recorded summary for every game before the last; it must write no file;
// and, for one input in eight (of those with few keys), a second run must
// give the same status, lines and picture, so that nothing of an earlier
// run leaks into the next.
//
// The first byte says how the rest becomes a recording:
//   0      the bytes as they are;
//   1      a recording mended: the header put right, and each block keeps
//          the length it states (at most what is left) and gets its check
//          recomputed, so that a mutation reaches the fields inside;
//   2      edits of the games of a seed: the rest chooses one of the seeds
//          that are recordings (by name) and up to 64 changes to its games
//          (keys, their waits, clock runs, key traps, score reads, turned
//          shapes, command tail, random state, sound, summary, games added
//          or taken away), and the result is written out as a recording;
//          mutations of the bytes of a recording mostly break its structure
//          (of the inputs of the other modes about one in twenty reaches
//          the playback), those of edits all do;
//   other  one game's block, wrapped with its length and check (as in
//          replay_fuzz.cpp).
// The seeds in corpus/playback are recordings made by the program itself,
// each behind its first byte, and one of mode 2: make_playback_seeds.sh
// tells how. Mode 2 inputs depend on the seeds: new seeds, new meanings.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "game/piece.h"
#include "platform/headless/headless.h"
#include "platform/key_codes.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/replay.h"
#include "recording/replay_file.h"
#include "shared/printable.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "scores/score_file.h"
#include "shared/choice_texts.h"
#include "shared/data_file.h"
#include "shared/game_values.h"
#include "shell/playback.h"
#include "shell/recordings.h"

namespace {

constexpr const char* Name = "playback";  // the recording's name in the verdicts
const char* const DataFiles[] = {"STAKBLOK.SHP", "STAKBLOK.FNT", "STAKBLOK.DSC"};

// What a playback's time goes into, under the sanitizers: every answer the
// game is given (a poll of the keys, a reading of the clock) costs about
// 0.15 microseconds, and a key can make the game draw a whole page (one of
// the description's: about 5 milliseconds). The format allows 2^26 clock
// readings and as many polls per game, in runs of up to 2^20 readings and
// 2^24 empty polls, so that a few hundred bytes ask for a hundred million
// answers (tens of seconds) and an input holds several such games: the
// harness refuses more than MaxAnswers in all. A real game gives about
// 2000 a second of play (a ten-minute one, 1.2 million). The keys take at
// least 3 bytes each, so the input's length bounds them: the CMake file's
// fuzz_max_len_playback, and for mode 2 the seeds and the number of edits.
constexpr std::uint64_t MaxAnswers = 1u << 21;
// The second run, which doubles the time, for inputs with few keys only.
constexpr std::size_t MaxKeysRunTwice = 64;

struct HarnessState {
  std::string folder;  // the data files, and the working directory of a run
  int folderFd = -1;
  int startFd = -1;    // the directory to return to after a run
  std::FILE* said = nullptr;  // standard output, to read the verdicts back
};
HarnessState harness;

// ---- The harness around the program ----------------------------------------

// Thrown by the end handler: the program ended with this status.
struct ProgramEnded {
  int status = 0;
};

[[noreturn]] void ThrowProgramEnded(int status) { throw ProgramEnded{status}; }

void LoadBases();

std::uint32_t GetFixed(std::string_view bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return v;
}

void SetUpOnce() {
  if (!harness.folder.empty()) return;
  harness.folder = SetUpFuzzing();
  for (const char* name : DataFiles) {
    bool exists = false;
    const std::string bytes = ReadBytes(std::string(STAKBLOK_BUILD_DIR) + "/" + name, &exists);
    FUZZ_REQUIRE(exists, std::string("the build has no ") + name);
    WriteBytes(harness.folder + name, bytes);
  }
  harness.folderFd = open(harness.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  harness.startFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FUZZ_REQUIRE(harness.folderFd >= 0 && harness.startFd >= 0);
  // The verdicts go to standard output; a file in its place keeps them.
  harness.said = std::tmpfile();
  FUZZ_REQUIRE(harness.said != nullptr);
  std::fflush(stdout);
  FUZZ_REQUIRE(dup2(fileno(harness.said), STDOUT_FILENO) >= 0);
  // Here the program's end is the normal way out of a playback.
  SetEndHandler(ThrowProgramEnded);

  LoadBases();
}

// A run works in the data folder, as --verify started beside the data
// files; the fuzzer's own paths may be relative to where it was started.
struct InDataFolder {
  InDataFolder() { FUZZ_REQUIRE(fchdir(harness.folderFd) == 0); }
  ~InDataFolder() {
    if (fchdir(harness.startFd) != 0) FuzzFail("fchdir back", __FILE__, __LINE__);
  }
};

// The state a fresh process of the program starts with, wherever a
// playback reads it before setting it: the program's end (its exit hooks,
// among them the one each PlayBack adds and the one of SetUpFuzzing), the
// recorder and the player, the games of the last playback, screen,
// keyboard, key traps, speaker, the score file's, the game's values. Made
// before each step and after it, so that no run sees the one before and
// each gives back all it took: libFuzzer then sees a run's leak as one
// (more allocations than frees, then the leak check) instead of running
// every input twice over state that is merely kept.
void ForgetEarlierRuns() {
  ResetProgramForTest();
  ResetReplayForTest();
  ResetPlaybackForTest();
  ResetScreenForTest();
  ResetKeyboardForTest();
  ResetSpeakerForTest();
  ResetScoreFileForTest();
  Game = GameValues{};
  GameOptions = GameOptionValues{};
  Piece = PieceValues{};
  SoundOn = 0;
  for (std::string& text : ChoiceTexts) text = std::string();
  WorkingDir = std::string();
}

std::set<std::string> FolderNames() {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(harness.folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

// ---- Step 1: the input as a recording --------------------------------------

std::string MendedBlocks(std::string_view input) {
  if (input.size() < 6) return std::string(input);
  std::string file = ReplayFileHeader();
  std::string_view rest = input.substr(6);
  while (rest.size() >= 4) {
    const std::size_t length = std::min<std::size_t>(GetFixed(rest), rest.size() - 4);
    AppendReplayBlock(file, rest.substr(4, length));
    rest.remove_prefix(std::min(rest.size(), 4 + length + 4));
  }
  return file;
}

// The games of the seeds that are recordings (modes 0, 1 and wrapped), in
// the order of their names: what mode 2 edits.
std::vector<std::vector<ReplayGame>> bases;

// The keys the game's screens take, and an F1 typed as a key (the key
// traps take it in a live game, so a recording has it among its traps).
const std::string Keys[] = {KeyUp, KeyDown, KeyLeft, KeyRight, KeyEnter, KeyEscape, "Y", "y", "N", "n", "1", "2",
                            "3", "4", "7", "A", " ", KeyBackspace, KeyDelete, KeyF1};
const char* const Speeds[] = {"Slow", "Normal", "Quick", "Fastest", ""};

template <typename T>
std::size_t IndexIn(FuzzedDataProvider& in, const std::vector<T>& items) {
  return items.empty() ? 0 : in.ConsumeIntegralInRange<std::size_t>(0, items.size() - 1);
}

std::string KeyFrom(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 7) != 0) return in.PickValueInArray(Keys);
  std::string code = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(1, 2));
  return code.empty() ? KeyEnter : code;
}

// One change to one game, chosen by the input: what a player could have
// done otherwise (keys, their moments, the clock, the key traps), or what
// the game began with or ended on.
void EditGame(FuzzedDataProvider& in, std::vector<ReplayGame>& games) {
  ReplayGame& game = games[IndexIn(in, games)];
  ReplayAnswers a;
  std::string why;
  // An earlier edit may have made the answers unreadable (a clock set
  // back): the reader refuses the file then, and there is nothing to edit.
  if (!DecodeAnswers(game, a, why)) return;
  switch (in.ConsumeIntegralInRange(0, 14)) {
    case 0:
      if (!a.keys.empty()) a.keys[IndexIn(in, a.keys)].code = KeyFrom(in);
      break;
    case 1:
      if (!a.keys.empty()) a.keys[IndexIn(in, a.keys)].emptyPolls = in.ConsumeIntegralInRange(0, 3000);
      break;
    case 2: {
      const std::size_t at = a.keys.empty() ? 0 : IndexIn(in, a.keys) + in.ConsumeBool();
      const std::int64_t tick = at < a.keys.size() ? a.keys[at].tick : game.firstTick;
      a.keys.insert(a.keys.begin() + static_cast<std::ptrdiff_t>(at),
                       KeyAnswer{in.ConsumeIntegralInRange<std::uint32_t>(0, 3000), KeyFrom(in), tick});
      break;
    }
    case 3:
      if (!a.keys.empty()) a.keys.erase(a.keys.begin() + static_cast<std::ptrdiff_t>(IndexIn(in, a.keys)));
      break;
    case 4:
      if (!a.clock.empty()) a.clock[IndexIn(in, a.clock)].reads = in.ConsumeIntegralInRange(1, 400);
      break;
    case 5:
      if (!a.clock.empty()) a.clock[IndexIn(in, a.clock)].tick += in.ConsumeIntegralInRange(-20, 20);
      break;
    case 6:
      if (!a.clock.empty()) a.clock.erase(a.clock.begin() + static_cast<std::ptrdiff_t>(IndexIn(in, a.clock)));
      break;
    case 7: {
      // A trap anywhere from the start to a little past the last check
      // recorded; taken away when one is there.
      if (!a.traps.empty() && in.ConsumeBool()) {
        a.traps.erase(a.traps.begin() + static_cast<std::ptrdiff_t>(IndexIn(in, a.traps)));
        break;
      }
      const std::uint64_t last = a.traps.empty() ? 20000 : a.traps.back().check + 2000;
      a.traps.push_back({in.ConsumeIntegralInRange<std::uint64_t>(0, last), in.ConsumeBool() ? std::uint8_t{1} : std::uint8_t{2}});
      std::sort(a.traps.begin(), a.traps.end(),
                [](const TrapFiring& a, const TrapFiring& b) { return a.check < b.check; });
      break;
    }
    case 8:
      if (!a.scoreReads.empty()) {
        std::string& read = a.scoreReads[IndexIn(in, a.scoreReads)];
        if (!read.empty()) read[in.ConsumeIntegralInRange<std::size_t>(0, read.size() - 1)] = in.ConsumeIntegral<char>();
      }
      break;
    case 9: {
      ChangedShape shape{in.ConsumeIntegralInRange<std::uint8_t>(1, ReplayShapeCount), std::string(ReplayShapeCells, '\0')};
      for (char& cell : shape.cells) cell = static_cast<char>(in.ConsumeIntegralInRange(0, 9));
      std::erase_if(game.changedShapes, [&](const ChangedShape& s) { return s.shape == shape.shape; });
      game.changedShapes.push_back(shape);
      break;
    }
    case 10:
      game.commandTail = in.ConsumeBool() ? std::to_string(in.ConsumeIntegralInRange(-1, 46)) : in.ConsumeRandomLengthString(12);
      break;
    case 11:
      if (in.ConsumeBool()) game.randomState = in.ConsumeIntegral<std::uint64_t>();
      else game.soundOn ^= 1;
      break;
    case 12:
      switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: game.end = game.end == ReplayEnd::BackToMenu ? ReplayEnd::ProgramEnded : ReplayEnd::BackToMenu; break;
        case 1: game.structure = in.ConsumeIntegralInRange<std::int16_t>(0, 6); break;
        case 2: game.speedName = in.PickValueInArray(Speeds); break;
        case 3: game.randomSquares = in.ConsumeIntegralInRange<std::int16_t>(0, 60); break;
        case 4: game.total = in.ConsumeIntegral<std::int32_t>(); break;
        default: a.trailingEmptyPolls = in.ConsumeIntegralInRange(0, 3000); break;
      }
      break;
    case 13:
      // What a piece's landing left, as the checkpoints hold it.
      if (!a.checkpoints.empty()) {
        Checkpoint& checkpoint = a.checkpoints[IndexIn(in, a.checkpoints)];
        if (in.ConsumeBool()) checkpoint.score += in.ConsumeIntegralInRange(-3, 3);
        else checkpoint.state ^= 1u << in.ConsumeIntegralInRange(0, 31);
      }
      break;
    default:
      // Another game: a copy of this one after it, or this one gone.
      if (games.size() > 1 && in.ConsumeBool()) {
        games.erase(games.begin() + (&game - games.data()));
        return;
      } else if (games.size() < 4) {
        // Inserted as it is: `game` refers into the vector no longer.
        const ReplayGame copy = game;
        games.insert(games.begin() + (&game - games.data()) + 1, copy);
      }
      return;
  }
  game.answers = EncodeAnswers(a, game.firstTick);
}

// Mode 2: a seed's games, edited, written out as a recording.
std::string EditedSeed(std::string_view bytes) {
  FuzzedDataProvider in(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::vector<ReplayGame> games = bases[in.ConsumeIntegralInRange<std::size_t>(0, bases.size() - 1)];
  for (int edits = 0; in.remaining_bytes() > 0 && edits < 64; ++edits) EditGame(in, games);
  return EncodeReplay(games);
}

std::string RecordingOf(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 0) return std::string(bytes);
  if (data[0] == 1) return MendedBlocks(bytes);
  if (data[0] == 2) return EditedSeed(bytes);
  std::string file = ReplayFileHeader();
  AppendReplayBlock(file, bytes);
  return file;
}

void LoadBases() {
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(PLAYBACK_SEEDS)) seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  for (const std::filesystem::path& seed : seeds) {
    const std::string bytes = ReadBytes(seed.string());
    std::vector<ReplayGame> games;
    std::string why;
    if (bytes.size() > 1 && bytes[0] != 2 &&
        ParseReplay(RecordingOf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), games, why))
      bases.push_back(std::move(games));
  }
  FUZZ_REQUIRE(!bases.empty(), std::string("no recording among the seeds in ") + PLAYBACK_SEEDS);
}

bool Parse(const std::string& recording, std::vector<ReplayGame>& games) {
  std::string why;
  if (ParseReplay(recording, games, why)) return true;
  FUZZ_REQUIRE(games.empty() && !why.empty());
  return false;
}

std::uint64_t AnswersOf(const std::vector<ReplayGame>& games, std::size_t* keys = nullptr) {
  std::uint64_t answers = 0;
  for (const ReplayGame& game : games) {
    ReplayAnswers a;
    std::string why;
    FUZZ_REQUIRE(DecodeAnswers(game, a, why), why);
    for (const ClockRun& run : a.clock) answers += run.reads;
    for (const KeyAnswer& key : a.keys) answers += key.emptyPolls + 1ull;
    answers += a.trailingEmptyPolls + a.traps.size() + a.scoreReads.size() + a.checkpoints.size();
    if (keys != nullptr) *keys += a.keys.size();
  }
  return answers;
}

// ---- Step 2: the shapes, as --verify checks them before it starts ---------

bool ShapesAreTheBuilt(const std::vector<ReplayGame>& games) {
  InDataFolder here;
  ForgetEarlierRuns();
  HeadlessBackend check({}, 0, harness.folder);
  check.QuietConsole();
  ResetPlatform(check);
  std::string why;
  bool match = false;
  try {
    match = CheckStartingShapes(games, why);
  } catch (const ProgramEnded&) {
    FuzzFail("the shape check ended the program", __FILE__, __LINE__);
  }
  SetBackend(nullptr);
  ForgetEarlierRuns();
  return match;
}

// ---- Step 3: the playback --------------------------------------------------

struct Outcome {
  int status = -1;
  std::string said;  // standard output
  std::vector<std::uint8_t> screen;  // page 0 at the end
};

Outcome PlayBackHere(const std::vector<ReplayGame>& games) {
  InDataFolder here;
  ForgetEarlierRuns();
  HeadlessBackend backend({}, 0, harness.folder);
  backend.QuietConsole();
  ResetPlatform(backend);
  std::fflush(stdout);
  FUZZ_REQUIRE(ftruncate(fileno(harness.said), 0) == 0 && lseek(STDOUT_FILENO, 0, SEEK_SET) == 0);
  Outcome outcome;
  try {
    PlayBack(std::vector<ReplayGame>(games), Name, false);
  } catch (const ProgramEnded& end) {
    outcome.status = end.status;
  }
  std::fflush(stdout);
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fileno(harness.said), buffer, sizeof buffer, at);
    if (n <= 0) break;
    outcome.said.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  outcome.screen.assign(PagePixels(0), PagePixels(0) + ScreenWidth * ScreenHeight);
  SetBackend(nullptr);
  ForgetEarlierRuns();
  return outcome;
}

// ---- Step 4: what the playback said ----------------------------------------

// The verdict of a game that went as recorded: its summary, the forced
// shape (if the command tail forced one) between the random squares and
// the total.
bool StartsWithVerified(std::string_view said, const ReplayGame& game, std::size_t& length) {
  const std::string head = std::string(Name) + ": structure " + std::to_string(game.structure) + ", speed " +
                           Printable(game.speedName) + ", random squares " + std::to_string(game.randomSquares) + ", ";
  const std::string tail = "total " + std::to_string(game.total) + ": verified\n";
  if (!said.starts_with(head)) return false;
  std::string_view rest = said.substr(head.size());
  if (rest.starts_with("forced shape ")) {
    const std::size_t comma = rest.find(", ");
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 2);
  }
  if (!rest.starts_with(tail)) return false;
  length = said.size() - rest.size() + tail.size();
  return true;
}

void CheckVerdicts(const std::vector<ReplayGame>& games, const Outcome& outcome) {
  FUZZ_REQUIRE(outcome.status >= 0 && outcome.status <= 2, "status " + std::to_string(outcome.status));
  // Refused before a game that does not begin where the one before it
  // ended: nothing at all on standard output.
  if (outcome.status == 2) {
    FUZZ_REQUIRE(outcome.said.empty() && games.size() > 1, outcome.said);
    return;
  }
  // The verified games, in order, then at most one game that went another
  // way: its line comes last.
  std::string_view said = outcome.said;
  std::size_t verified = 0, length = 0;
  while (verified < games.size() && StartsWithVerified(said, games[verified], length)) {
    said.remove_prefix(length);
    ++verified;
  }
  if (outcome.status == 0) {
    FUZZ_REQUIRE(said.empty() && verified == games.size(), outcome.said);
  } else {
    FUZZ_REQUIRE(verified < games.size(), outcome.said);
    FUZZ_REQUIRE(said.starts_with(std::string(Name) + ": went another way at piece ") && said.ends_with('\n') &&
                     std::count(said.begin(), said.end(), '\n') == 1,
                 outcome.said);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  SetUpOnce();
  const std::string recording = RecordingOf(data, size);
  std::vector<ReplayGame> games;
  if (!Parse(recording, games)) return 0;
  std::size_t keys = 0;
  if (AnswersOf(games, &keys) > MaxAnswers) return -1;
  if (!ShapesAreTheBuilt(games)) return 0;

  const std::set<std::string> names = FolderNames();
  const Outcome outcome = PlayBackHere(games);
  CheckVerdicts(games, outcome);
  FUZZ_REQUIRE(FolderNames() == names, "the playback wrote into the data folder");
  if (Fnv1a(recording) % 8 == 0 && keys <= MaxKeysRunTwice) {
    const Outcome again = PlayBackHere(games);
    FUZZ_REQUIRE(again.status == outcome.status && again.said == outcome.said,
                 "a second run said otherwise:\n" + outcome.said + "then:\n" + again.said);
    FUZZ_REQUIRE(again.screen == outcome.screen, "a second run ended on another picture");
  }
  return 0;
}
