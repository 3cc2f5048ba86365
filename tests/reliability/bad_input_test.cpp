// Bad input, end to end: the built program run headless in a folder whose
// data file, score file or command tail has been spoilt. Each row says what
// the program must make of it: its exit status and console text, what
// becomes of the spoilt file, and what the screens show, often as "the same
// as a run with intact input" (for example: a short shape file plays
// like the full-length file with the missing cells empty).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "reliability.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/pictures.h"
#include "support/process.h"
#include "text/text.h"

namespace fs = std::filesystem;
using namespace reliability;

namespace {

// Reads the intact file from the build folder, both as the material to spoil and as what an
// untouched data file must still equal after a run.
std::string Built(const char* file) { return ReadFileBytes(BuildDir() + "/" + file); }
std::string In(const std::string& folder, const char* file) { return folder + "/" + file; }

// ---- Ways to spoil a folder -------------------------------------------------

using Prepare = std::function<void(const std::string& folder)>;

// The makers from here on return a closure that runs later, once the test has its folder. They
// capture by value because the function that builds the table has returned by then; a file name is
// captured as a pointer, so it has to be a constant that lives as long as the tests.
Prepare Remove(const char* file) {
  return [=](const std::string& folder) { fs::remove(In(folder, file)); };
}
Prepare Bytes(const char* file, std::string bytes) {
  return [=](const std::string& folder) { WriteFileBytes(In(folder, file), bytes); };
}
Prepare AsDirectory(const char* file) {
  return [=](const std::string& folder) {
    fs::remove(In(folder, file));
    fs::create_directory(In(folder, file));
  };
}
// Run as user nobody (when root), the folder and its files owned by nobody,
// the file with permissions `mode`: none at all, or reading only.
Prepare Unreadable(const char* file, mode_t mode = 0) {
  // As root the folder above, the folder and what it holds are handed to nobody, so that the user
  // the program runs as owns them and only the mode stands in the way. Otherwise the mode alone
  // does it. The mode is set last, when the owner it applies to is settled.
  return [=](const std::string& folder) {
    if (geteuid() == 0) {
      std::vector<fs::path> paths = {fs::path(folder).parent_path(), folder};
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) paths.push_back(entry.path());
      for (const fs::path& path : paths)
        if (chown(path.c_str(), NobodyId, NobodyId) != 0) FAIL() << "cannot give " << path << " to nobody";
    }
    chmod(In(folder, file).c_str(), mode);
  };
}
// The contents come first: once the mode is 0444 an ordinary owner could not write them, and the
// change of owner reaches only entries that are already there.
Prepare ReadOnly(const char* file, Prepare first) {
  return [=](const std::string& folder) {
    first(folder);
    Unreadable(file, 0444)(folder);
  };
}
// A link to an empty file outside the folder.
Prepare EmptyLink(const char* file) {
  return [=](const std::string& folder) {
    // The target stands beside the folder, not in it, so the listing of the folder shows just the
    // link. Its path is the folder's path plus a suffix, which Look later follows as it stands.
    const std::string target = folder + ".empty-target";
    WriteFileBytes(target, "");
    fs::remove(In(folder, file));
    fs::create_symlink(target, In(folder, file));
  };
}
Prepare Fifo(const char* file) {
  return [=](const std::string& folder) {
    fs::remove(In(folder, file));
    // Nobody holds the other end, so a plain blocking open for reading would wait for a writer.
    MakeFifo(In(folder, file));
  };
}

// What stands at a path: its kind, and for a file (or the file a link
// names) its bytes. Never opens a FIFO.
struct Kept {
  // The starting value also stands for a path where nothing is, so two looks at a missing file
  // compare equal.
  fs::file_type type = fs::file_type::not_found;
  std::string target, bytes;
  bool operator==(const Kept&) const = default;
};
void PrintTo(const Kept& kept, std::ostream* out) {
  *out << "type " << static_cast<int>(kept.type) << " target \"" << kept.target << "\" " << kept.bytes.size() << " bytes";
}
Kept Look(const std::string& path) {
  Kept kept;
  std::error_code error;
  // symlink_status looks at the link itself, where stat further down follows it. Both answers are
  // needed: the type tells whether the link is still a link, the bytes whether the file it names
  // was touched.
  kept.type = fs::symlink_status(path, error).type();
  std::string file = path;
  if (kept.type == fs::file_type::symlink) file = kept.target = fs::read_symlink(path, error).string();
  struct stat info = {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kept;
  // An unreadable file is read all the same.
  chmod(file.c_str(), info.st_mode | S_IRUSR);
  kept.bytes = ReadFileBytes(file);
  // The mode is put back so that the run that follows meets the file as the row spoilt it.
  chmod(file.c_str(), info.st_mode);
  return kept;
}

// The bytes with every byte that `which` picks replaced by `with`.
std::string Replaced(std::string bytes, const std::function<bool(std::size_t at, char c)>& which,
                     const std::function<char(std::size_t at)>& with) {
  // Each byte is judged by its old value and its place, and the length stays the same, so the
  // record boundaries do not move.
  for (std::size_t at = 0; at < bytes.size(); ++at)
    if (which(at, bytes[at])) bytes[at] = with(at);
  return bytes;
}

// Shape records: 25 cell characters and a 2-byte weight. A short shape
// file padded to 44 records with empty cells and weight 0.
std::string ShapesPadded(std::string bytes) {
  // 44 records of 27 bytes make 1188. With 20 bytes given, places 20 to 24 become '0' cells and 25
  // and 26 the NUL bytes of the weight, then the next record starts at 27. A file already that
  // long is left alone.
  for (std::size_t at = bytes.size(); at < 44 * 27; ++at) bytes += at % 27 < 25 ? '0' : '\0';
  return bytes;
}
// The place within a 27-byte record decides: 0 to 24 are cells, 25 and 26 the weight, which the
// rows that spoil cells must not touch.
bool IsCell(std::size_t at, char) { return at % 27 < 25; }
std::string ShapesWithWeight(std::int16_t weight) {
  std::string bytes = Built(ShapeFile);
  for (int r = 0; r < 44; ++r) {
    // The weight goes low byte first. -32768 is 0x8000 and becomes 00 80, 32767 is 0x7FFF and
    // becomes FF 7F; through the unsigned type the shift brings in no sign bits.
    bytes[27 * r + 25] = static_cast<char>(static_cast<std::uint16_t>(weight) & 0xFF);
    bytes[27 * r + 26] = static_cast<char>(static_cast<std::uint16_t>(weight) >> 8);
  }
  return bytes;
}

std::string Padded(std::string bytes, std::size_t length, char with) {
  if (bytes.size() < length) bytes.append(length - bytes.size(), with);
  return bytes;
}

// A description line of 46 characters.
std::string Line(const std::string& text) { return Padded(text.substr(0, 46), 46, ' '); }

// Score files. Names made of codes a player cannot type.
std::string Codes(int from, int count) {
  std::string name;
  for (int k = 0; k < count; ++k) name += static_cast<char>(from + k);
  return name;
}
const std::string HighNames[] = {Codes(128, 24), Codes(152, 24), Codes(176, 24), Codes(200, 24), Codes(232, 24)};
// The length 9 goes with the first name because it holds a NUL, at which the string would
// otherwise end after the A.
const std::string ControlNames[] = {std::string("A\0B\aC\bD\tE", 9), "\n\r\x1b\x0b\x0c", Codes(1, 24), Codes(14, 18),
                                    std::string("\x1b[2J\x1b[H", 7)};
// Tables 0 and 3 with the given names over a range of scores, the other
// tables empty.
ScoreImage NamedTables(const std::string (&names)[5]) {
  ScoreImage image;
  image.count = E("StakBlok HighScore", 2000);
  // The lowest score is 9, so a game total above that goes in ahead of at least one odd name and
  // moves it down, which shows whether the name's bytes survive the rewriting.
  const std::int32_t scores[] = {9000000, 900000, 90000, 900, 9};
  for (int t : {0, 3}) {
    std::vector<Entry> top;
    for (int k = 0; k < 5; ++k) top.push_back(E(names[k], scores[k]));
    image.tables[t] = TableOf(top);
  }
  return image;
}
// Bytes of 128 and above and control codes 1..31 have blank glyphs: they
// show as blanks. (127 has a glyph of its own and is kept.)
std::string ShownAs(const std::string& name) {
  // Each hidden byte gives one blank, so the name keeps its length: an A, a NUL and a B are shown
  // as "A B".
  std::string shown = name;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) >= 128 || static_cast<unsigned char>(c) < 32) c = ' ';
  return shown;
}
// Builds the folder of the comparison run: only names change, scores and count stay, so both runs
// must draw the same tables.
ScoreImage Shown(ScoreImage image) {
  for (Table& table : image.tables)
    for (Entry& entry : table) entry.name = ShownAs(entry.name);
  return image;
}
ScoreImage SpreadTables() {
  ScoreImage image;
  image.count = E("StakBlok HighScore", 2000);
  // Scores fall from line to line, and a name like T3E1 gives its table and line, so a record read
  // from or written to the wrong place is seen at once.
  const std::int32_t scores[] = {1000000, 200000, 50000, 20000, 10000, 5000, 2000, 1000, 100, 10};
  for (int t = 0; t < 7; ++t)
    for (int k = 0; k < 10; ++k) image.tables[t][k] = E("T" + std::to_string(t) + "E" + std::to_string(k + 1), scores[k]);
  return image;
}
ScoreImage Extremes() {
  ScoreImage image;
  image.count = E("StakBlok HighScore", 2000);
  for (int t : {0, 3}) {
    image.tables[t] = TableOf({E("Max", INT32_MAX), E("Mid", 50)});
    image.tables[t][9] = E("Min", INT32_MIN);
  }
  return image;
}
ScoreImage FullOfMaxima() {
  ScoreImage image;
  image.count = E("StakBlok HighScore", 2000);
  // Only table 3 is filled. Table 0 stays empty, so the same total that finds no place in the one
  // still enters the other.
  for (Entry& entry : image.tables[3]) entry = E("Max", INT32_MAX);
  return image;
}

Prepare Scores(const ScoreImage& image, std::size_t length = ScoreFileSize, const std::string& tail = "") {
  return [=](const std::string& folder) {
    // Cuts first and appends after. The default length keeps the whole image; a `length` of 994
    // leaves 35 records of 28 bytes and 14 bytes of the next.
    WriteFileBytes(In(folder, ScoreFile), ImageBytes(image).substr(0, length) + tail);
  };
}

// ---- Key scripts ------------------------------------------------------------

// Shots are taken inside the game's folder, named shot-*.png.
const std::string Stop = "x";  // the key a start-up failure waits for
const std::string Menu = "Space";
// A game of dropped pieces in structure 3 at Normal speed without random
// squares (DroppedGame), to its end, with a shot of the final-score panel;
// `end` follows.
std::string GameTo(const std::string& end) {
  // The string has to begin with "Space ", six characters: rows that look at the score tables
  // first press Space themselves and join the game on with substr(6).
  return "Space " + ToPlay(3, 2, 1) + Drops(60) + "Enter shot shot-panel.png Space " + end;
}
const std::string Game = GameTo("\"ANN\" Enter");
const std::string Help = "Space F1 shot shot-help.png Esc";
// Stops with the game still running, so the final screen shows the shapes in play and can tell a
// forced shape from a random one.
const std::string Play = "Space " + ToPlay(3, 2, 1) + "Down Down Down";

const std::string Loaded = "Loading StakBlok Shapes...OK.\nLoading Font...OK.\n";
const std::string NotDetected =
    "Detecting working directory...\n\nERROR: Could not detect working directory.\n"
    "       There is a file missing (STAKBLOK.SHP)\n\n";
const std::string NoShapes = "Fatal Error: Couldn't find file STAKBLOK.SHP\n";
const std::string NoFont = "Loading StakBlok Shapes...OK.\nFatal Error: Couldn't find file STAKBLOK.FNT\n";

// ---- The table --------------------------------------------------------------

// What becomes of the spoilt file.
enum class Fate {
  Unchanged,  // the same bytes; a directory, link or FIFO still one, a link to the same file
  Absent,     // not there afterwards: a missing file is not created, an empty one is removed
  Written,    // a regular file again, as `check` says
};

// A second run whose screens (the final one and every shot it takes) the
// row's run must show too.
struct Like {
  Prepare prepare = nullptr;                                 // nullptr: the folder as built
  std::optional<std::string> keys = std::nullopt;             // default: the row's
  // An empty list here means a run without words of its own, which the tail rows compare with; no
  // value at all means the row's own args.
  std::optional<std::vector<std::string>> args = std::nullopt;  // default: the row's
};

// Keeps the folder with the result, because the checks read the shots and the score file from it
// after the run.
struct Ran {
  RunResult run;
  std::string folder;
};

// The rows fill these members by position, up to the last one they need, so their order is part of
// the table: a member put in between shifts what follows.
struct Row {
  const char* name;
  const char* outcome;  // what must happen, in words
  Prepare spoil;
  const char* file;     // the spoilt file (nullptr: none)
  std::string keys;
  std::vector<std::string> args = {};
  bool asNobody = false;
  int status = 0;
  std::string out = Loaded;
  std::string err = "";
  Fate fate = Fate::Unchanged;
  std::optional<Like> like = std::nullopt;
  std::function<void(const Ran&)> check = nullptr;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// What a text looks like where the game draws it: rendered in this process
// with the built font on a black screen and compared over its cells.
::testing::AssertionResult ShowsText(const Picture& screen, int x, int y, const std::string& text, int colour,
                                     int mode) {
  if (screen.empty()) return ::testing::AssertionFailure() << "no screen";
  // The expected text goes through the game's own DrawText, so this checks that the right text
  // stands in the right place, not how a glyph looks.
  StartInProcess();
  LoadBuiltFont();
  ClearScreen();
  DrawText(x, y, text, colour, mode);
  const Picture expected = Snapshot();
  // A character cell is 6 by 6 pixels: 11 characters from x 232 end at 232 + 66 - 1 = 297. Text
  // that runs over the edge is compared up to the last column. Blanks at the end of `text` count
  // too, as they demand empty cells there.
  const int right = std::min(ScreenWidth - 1, x + 6 * static_cast<int>(text.size()) - 1);
  for (int py = y; py < y + 6; ++py)
    for (int px = x; px <= right; ++px)
      if (screen[py * ScreenWidth + px] != expected[py * ScreenWidth + px])
        return ::testing::AssertionFailure() << "\"" << text << "\" differs at (" << px << ", " << py << ")";
  return ::testing::AssertionSuccess();
}

Picture Shot(const Ran& ran, const std::string& name) { return ReadPicture(ran.folder + "/" + name); }

ScoreImage ScoresAfter(const Ran& ran) { return ImageOf(ScoreBytesIn(ran.folder)); }

// The total of the row's game with the intact files.
std::int32_t GameTotal() { return DroppedGameTotal(3); }

// The row's game entered "ANN" with its total into tables 3 and 0 of
// `before`, by the game's rule, and counted its start.
std::function<void(const Ran&)> Entered(ScoreImage before, std::size_t size = ScoreFileSize, std::string tail = "") {
  return [=](const Ran& ran) {
    ScoreImage expected = before;
    const std::int32_t total = GameTotal();
    // Insert applies the rule on the expected side. Its result must not be 0 in table 3, or the
    // row would pass without any entry having been made.
    EXPECT_NE(Insert(expected.tables[3], "ANN", total), 0);
    Insert(expected.tables[0], "ANN", total);
    expected.count.score += 1;
    const std::string bytes = ScoreBytesIn(ran.folder);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(ImageOf(bytes), expected) << Describe(ImageOf(bytes)) << "expected\n" << Describe(expected);
    // The start is held to the size, since substr throws past the end; a file that came out short
    // then fails the checks instead of ending the test.
    EXPECT_EQ(bytes.substr(std::min(bytes.size(), ScoreFileSize)), tail);
  };
}

// Without a total: the total of the same game with the built files.
std::function<void(const Ran&)> TotalIs(std::optional<std::int32_t> given = std::nullopt) {
  return [=](const Ran& ran) {
    const std::int32_t total = given.value_or(GameTotal());
    const ScoreImage after = ScoresAfter(ran);
    // Asks for first place in both tables, so it fits only rows whose score file holds nothing
    // higher.
    EXPECT_EQ(after.tables[3][0], E("ANN", total)) << Describe(after);
    EXPECT_EQ(after.tables[0][0], E("ANN", total)) << Describe(after);
  };
}

std::function<void(const Ran&)> MissingDescriptionShown() {
  return [](const Ran& ran) {
    // The shot is taken while the message is up; that Esc then leads back to the menu is shown by
    // the row's comparison run, which ends on the menu.
    const Picture help = Shot(ran, "shot-help.png");
    EXPECT_TRUE(ShowsText(help, 20, 50, "ERROR! File missing: STAKBLOK.DSC", 4, 0));
    EXPECT_TRUE(ShowsText(help, 20, 70, "Press a key to continue...", 1, 0));
  };
}

std::function<void(const Ran&)> FreshScoreFile(std::int32_t count) {
  return [=](const Ran& ran) {
    ScoreImage expected;
    expected.count.score = count;
    // Compared byte for byte and not as an image, so names and unused places have to match a new
    // file too.
    EXPECT_EQ(ScoreBytesIn(ran.folder), ImageBytes(expected)) << Describe(ScoresAfter(ran));
  };
}

std::string CannotWrite(const char* reason) {
  // `reason` is the system's text for the error number, so each row names the error it expects:
  // EACCES, EISDIR or ESPIPE.
  return std::string("stakblok: cannot write score file STAKBLOK.HSC: ") + reason + "\n";
}

std::vector<Row> Rows() {
  const std::string shapes = Built(ShapeFile), font = Built(FontFile), description = Built(DescriptionFile);
  std::string longDescription = description;
  for (int k = 91; k <= 105; ++k) longDescription += Line("Extra line " + std::to_string(k));
  longDescription += "Tail 106";
  // Runs through all the codes from 128 to 255 by place: 0 gives 128, 127 gives 255, 128 gives 128
  // again.
  auto high = [](std::size_t at) { return static_cast<char>(128 + at % 128); };
  const std::string odd = " xA.#\n\r\t~";
  // The reference to `odd` holds because Replaced runs at once, while the rows are being built;
  // nothing keeps this function.
  auto other = [&](std::size_t at) { return odd[at % odd.size()]; };
  auto zero = [](std::size_t, char c) { return c == '0'; };
  std::string highLines, controlLines;
  for (int k = 0; k < 15; ++k) {
    // The high codes begin 7 further on with each line and run from 226 to 245 in the last, so
    // they stay within a byte. The first control line has a NUL among its codes, which the game
    // must not take for the end of the text.
    highLines += Line("Line " + std::to_string(k) + Codes(128 + 7 * k, 20) + " end");
    controlLines += Line("Line " + std::to_string(k) + Codes(k, 12) + " end");
  }
  // Gives the lines for the comparison run, with the same rule as ShownAs and with the length
  // kept, so each record begins where it did.
  auto blanked = [](std::string lines) {
    for (char& c : lines)
      if (static_cast<unsigned char>(c) >= 128 || static_cast<unsigned char>(c) < 32) c = ' ';
    return lines;
  };
  const std::string nines(1000, '9');
  const std::string twelve = std::string(998, '0') + "12";
  const ScoreImage start2000 = [] {
    ScoreImage image;
    image.count.score = 2000;
    return image;
  }();

  return {
      // The shape file. Without it (or with an empty one) the drive is
      // searched: --drive keeps the search inside the run's folder.
      {"ShapesMissing", "search fails: message, exit 1, no file made", Remove(ShapeFile), ShapeFile, Stop, {}, false,
       1, NotDetected, "", Fate::Absent},
      {"ShapesEmpty", "counts as missing: the empty file is removed, search fails", Bytes(ShapeFile, ""), ShapeFile,
       Stop, {}, false, 1, NotDetected, "", Fate::Absent},
      {"ShapesUnreadable", "cannot be read: message after a key, exit 1, file kept", Unreadable(ShapeFile),
       ShapeFile, Stop, {}, true, 1, NoShapes},
      {"ShapesDirectory", "a directory is no shape file: search fails, directory kept", AsDirectory(ShapeFile),
       ShapeFile, Stop, {}, false, 1, NotDetected},
      {"ShapesEmptyLink", "a link to an empty file counts as missing; link and file kept", EmptyLink(ShapeFile),
       ShapeFile, Stop, {}, false, 1, NotDetected},
      {"ShapesFifo", "a FIFO is no shape file: search fails at once, FIFO kept", Fifo(ShapeFile), ShapeFile, Stop, {},
       false, 1, NotDetected},
      {"ShapesShorterThanARecord", "20 bytes: shape 1 from them, the rest empty cells and weight 0",
       Bytes(ShapeFile, shapes.substr(0, 20)), ShapeFile, Game, {"1"}, false, 0, Loaded, "", Fate::Unchanged,
       Like{Bytes(ShapeFile, ShapesPadded(shapes.substr(0, 20)))}},
      {"ShapesShorterThanItsRecords", "10.5 records: the missing cells empty, weights 0; shape 9 plays as ever",
       Bytes(ShapeFile, shapes.substr(0, 283)), ShapeFile, Game, {"9"}, false, 0, Loaded, "", Fate::Unchanged,
       Like{Bytes(ShapeFile, ShapesPadded(shapes.substr(0, 283)))}, TotalIs()},
      {"ShapesLonger", "bytes after record 44 are not used", Bytes(ShapeFile, shapes + std::string(500, '1')),
       ShapeFile, Game, {"9"}, false, 0, Loaded, "", Fate::Unchanged, Like{}},
      {"ShapesHighBytes", "bytes of 128 and above in the cells read as empty cells",
       Bytes(ShapeFile, Replaced(shapes, [](std::size_t at, char c) { return IsCell(at, c) && c == '0'; }, high)),
       ShapeFile, Game, {"9"}, false, 0, Loaded, "", Fate::Unchanged, Like{}},
      {"ShapesNonDigits", "other characters in the cells read as empty cells",
       Bytes(ShapeFile, Replaced(shapes, [](std::size_t at, char c) { return IsCell(at, c) && c == '0'; }, other)),
       ShapeFile, Game, {"9"}, false, 0, Loaded, "", Fate::Unchanged, Like{}},
      {"ShapesWeightMinimum", "weight -32768: the score stops at 2147483647 and is entered",
       Bytes(ShapeFile, ShapesWithWeight(INT16_MIN)), ShapeFile, Game, {"9"}, false, 0, Loaded, "", Fate::Unchanged,
       std::nullopt, TotalIs(INT32_MAX)},
      {"ShapesWeightMaximum", "weight 32767: the score stops at 2147483647 and is entered",
       Bytes(ShapeFile, ShapesWithWeight(INT16_MAX)), ShapeFile, Game, {"9"}, false, 0, Loaded, "", Fate::Unchanged,
       std::nullopt, TotalIs(INT32_MAX)},

      // The font file.
      {"FontMissing", "message after a key, exit 1, no file made", Remove(FontFile), FontFile, Stop, {}, false, 1,
       NoFont, "", Fate::Absent},
      {"FontEmpty", "counts as missing: message, exit 1, the empty file removed", Bytes(FontFile, ""), FontFile,
       Stop, {}, false, 1, NoFont, "", Fate::Absent},
      {"FontUnreadable", "counts as missing: message, exit 1, file kept", Unreadable(FontFile), FontFile, Stop, {},
       true, 1, NoFont},
      {"FontDirectory", "counts as missing: message, exit 1, directory kept", AsDirectory(FontFile), FontFile, Stop,
       {}, false, 1, NoFont},
      {"FontEmptyLink", "a link to an empty file counts as missing; link and file kept", EmptyLink(FontFile),
       FontFile, Stop, {}, false, 1, NoFont},
      {"FontFifo", "a FIFO counts as missing, without waiting on it; FIFO kept", Fifo(FontFile), FontFile, Stop, {},
       false, 1, NoFont},
      {"FontShorterThanARecord", "10 bytes: the glyphs beyond them blank", Bytes(FontFile, font.substr(0, 10)),
       FontFile, Menu, {}, false, 0, Loaded, "", Fate::Unchanged,
       Like{Bytes(FontFile, Padded(font.substr(0, 10), 127 * 30, '0'))}},
      {"FontShorterThanItsRecords", "64.5 records: the glyphs beyond them blank",
       Bytes(FontFile, font.substr(0, 64 * 30 + 15)), FontFile, Menu, {}, false, 0, Loaded, "", Fate::Unchanged,
       Like{Bytes(FontFile, Padded(font.substr(0, 64 * 30 + 15), 127 * 30, '0'))}},
      {"FontLonger", "bytes after record 127 are not used", Bytes(FontFile, font + std::string(300, '1')), FontFile,
       Menu, {}, false, 0, Loaded, "", Fate::Unchanged, Like{}},
      {"FontHighBytes", "bytes of 128 and above read as background", Bytes(FontFile, Replaced(font, zero, high)),
       FontFile, Menu, {}, false, 0, Loaded, "", Fate::Unchanged, Like{}},
      {"FontNonDigits", "other characters read as background", Bytes(FontFile, Replaced(font, zero, other)),
       FontFile, Menu, {}, false, 0, Loaded, "", Fate::Unchanged, Like{}},

      // The description file, opened with F1 from the main menu.
      {"DescriptionMissing", "the message on the screen, a key goes back; no file made", Remove(DescriptionFile),
       DescriptionFile, Help, {}, false, 0, Loaded, "", Fate::Absent, Like{nullptr, Menu}, MissingDescriptionShown()},
      {"DescriptionEmpty", "counts as missing: the message; the empty file removed", Bytes(DescriptionFile, ""),
       DescriptionFile, Help, {}, false, 0, Loaded, "", Fate::Absent, Like{nullptr, Menu}, MissingDescriptionShown()},
      {"DescriptionUnreadable", "counts as missing: the message; file kept", Unreadable(DescriptionFile),
       DescriptionFile, Help, {}, true, 0, Loaded, "", Fate::Unchanged, Like{nullptr, Menu},
       MissingDescriptionShown()},
      {"DescriptionDirectory", "counts as missing: the message; directory kept", AsDirectory(DescriptionFile),
       DescriptionFile, Help, {}, false, 0, Loaded, "", Fate::Unchanged, Like{nullptr, Menu},
       MissingDescriptionShown()},
      {"DescriptionEmptyLink", "a link to an empty file counts as missing: the message; link and file kept",
       EmptyLink(DescriptionFile), DescriptionFile, Help, {}, false, 0, Loaded, "", Fate::Unchanged,
       Like{nullptr, Menu}, MissingDescriptionShown()},
      {"DescriptionFifo", "a FIFO counts as missing, without waiting on it: the message; FIFO kept",
       Fifo(DescriptionFile), DescriptionFile, Help, {}, false, 0, Loaded, "", Fate::Unchanged, Like{nullptr, Menu},
       MissingDescriptionShown()},
      {"DescriptionShorterThanARecord", "20 bytes: line 1 filled with blanks, the other lines blank",
       Bytes(DescriptionFile, description.substr(0, 20)), DescriptionFile, Help, {}, false, 0, Loaded, "",
       Fate::Unchanged, Like{Bytes(DescriptionFile, Padded(description.substr(0, 20), 15 * 46, ' '))}},
      {"DescriptionShorterThanItsRecords", "20.5 records: page 2 ends in blanks",
       Bytes(DescriptionFile, description.substr(0, 20 * 46 + 30)), DescriptionFile,
       "Space F1 Down shot shot-help.png Esc", {}, false, 0, Loaded, "", Fate::Unchanged,
       Like{Bytes(DescriptionFile, Padded(description.substr(0, 20 * 46 + 30), 30 * 46, ' '))}},
      {"DescriptionLonger", "records past 90 show on pages 7 and 8", Bytes(DescriptionFile, longDescription),
       DescriptionFile, "Space F1 6 Down shot shot-p7.png Down shot shot-p8.png Esc", {}, false, 0, Loaded, "",
       Fate::Unchanged, Like{nullptr, Menu},
       [](const Ran& ran) {
         // Lines stand 10 pixels apart from y 45, so the fifteenth is at 45 + 14 * 10 = 185. The
         // first line of a page has colour 4, those after it colour 1.
         EXPECT_TRUE(ShowsText(Shot(ran, "shot-p7.png"), 20, 45, Line("Extra line 91"), 4, 2));
         EXPECT_TRUE(ShowsText(Shot(ran, "shot-p7.png"), 20, 185, Line("Extra line 105"), 1, 2));
         EXPECT_TRUE(ShowsText(Shot(ran, "shot-p8.png"), 20, 45, Line("Tail 106"), 4, 2));
         EXPECT_TRUE(ShowsText(Shot(ran, "shot-p8.png"), 20, 55, Line(""), 1, 2));
       }},
      {"DescriptionHighBytes", "bytes of 128 and above show as blanks", Bytes(DescriptionFile, highLines),
       DescriptionFile, Help, {}, false, 0, Loaded, "", Fate::Unchanged,
       Like{Bytes(DescriptionFile, blanked(highLines))}},
      {"DescriptionControlBytes", "control codes show as their (blank) glyphs", Bytes(DescriptionFile, controlLines),
       DescriptionFile, Help, {}, false, 0, Loaded, "", Fate::Unchanged,
       Like{Bytes(DescriptionFile, blanked(controlLines))}},

      // The score file.
      {"ScoresMissing", "created: empty tables, count 2; the first-start greeting and description",
       Remove(ScoreFile), ScoreFile, "x Esc Space", {}, false, 0, Loaded, "", Fate::Written, Like{nullptr, Menu},
       FreshScoreFile(2)},
      {"ScoresEmpty", "initialised in place like a new file", Bytes(ScoreFile, ""), ScoreFile, "x Esc Space", {},
       false, 0, Loaded, "", Fate::Written, Like{nullptr, Menu}, FreshScoreFile(2)},
      {"ScoresUnreadable", "said once on stderr; the game plays on with empty tables; file kept",
       Unreadable(ScoreFile), ScoreFile, GameTo("3 shot shot-view.png Esc"), {"9"}, true, 0, Loaded,
       CannotWrite("Permission denied"), Fate::Unchanged, Like{nullptr, "Space 3 shot shot-view.png Esc"}},
      {"ScoresDirectory", "said once on stderr; the game plays on with empty tables; directory kept",
       AsDirectory(ScoreFile), ScoreFile, GameTo("3 shot shot-view.png Esc"), {"9"}, false, 0, Loaded,
       CannotWrite("Is a directory"), Fate::Unchanged, Like{nullptr, "Space 3 shot shot-view.png Esc"}},
      {"ScoresReadOnly", "said once on stderr; the tables shown as stored, nothing written",
       ReadOnly(ScoreFile, Scores(SpreadTables())), ScoreFile,
       "Space 3 4 shot shot-view.png Esc " + GameTo("").substr(6), {"9"}, true, 0, Loaded,
       CannotWrite("Permission denied"), Fate::Unchanged,
       Like{Scores(SpreadTables()), "Space 3 4 shot shot-view.png Esc"}},
      {"ScoresFifo", "opens but takes no bytes: said once on stderr; the name is asked and kept nowhere; FIFO kept",
       Fifo(ScoreFile), ScoreFile, GameTo("\"ANN\" Enter 3 shot shot-view.png Esc"), {"9"}, false, 0, Loaded, CannotWrite("Illegal seek"),
       Fate::Unchanged, Like{nullptr, "Space 3 shot shot-view.png Esc"}},
      {"ScoresShorterThanARecord", "10 bytes: read as empty; completed to 1988 bytes, the count from 0",
       Bytes(ScoreFile, "0123456789"), ScoreFile, Menu, {}, false, 0, Loaded, "", Fate::Written, std::nullopt,
       [](const Ran& ran) {
         // The size is that of 71 records of 28 bytes: 7 tables of 10 and the count. The ten
         // digits give no count to go on from, so it is 0 and this start makes it 1.
         const std::string bytes = ScoreBytesIn(ran.folder);
         EXPECT_EQ(bytes.size(), ScoreFileSize);
         const ScoreImage after = ImageOf(bytes);
         for (int t = 0; t < 7; ++t) EXPECT_EQ(after.tables[t], EmptyTable()) << t;
         EXPECT_EQ(after.count.score, 1);
       }},
      {"ScoresShorterThanItsRecords", "35.5 records: the whole ones kept, the rest empty; the entry by the rule",
       Scores(SpreadTables(), 35 * 28 + 14), ScoreFile, Game, {"9"}, false, 0, Loaded, "", Fate::Written,
       std::nullopt, [] {
         // The count record lies past the cut at 994 bytes, so the expected image begins with a
         // count of 0, to which Entered adds the start. The lambda is called on the spot, so the
         // row holds the finished check.
         ScoreImage kept = ImageOf(ImageBytes(SpreadTables()).substr(0, 35 * 28 + 14));
         kept.count = E("no name", 0);
         return Entered(kept);
       }()},
      {"ScoresLonger", "bytes past record 71 are kept; the entry by the rule", Scores(SpreadTables(), ScoreFileSize,
       std::string(100, '\x7f')), ScoreFile, Game, {"9"}, false, 0, Loaded, "", Fate::Written, std::nullopt,
       Entered(SpreadTables(), ScoreFileSize + 100, std::string(100, '\x7f'))},
      {"ScoresHighByteNames", "names of codes 128 and above: shown blank, moved down byte for byte",
       Scores(NamedTables(HighNames)), ScoreFile, "Space 3 4 shot shot-view.png Esc " + Game.substr(6), {"9"}, false,
       0, Loaded, "", Fate::Written, Like{Scores(Shown(NamedTables(HighNames)))}, Entered(NamedTables(HighNames))},
      {"ScoresControlNames", "names of control codes: shown blank, moved down byte for byte",
       Scores(NamedTables(ControlNames)), ScoreFile, "Space 3 4 shot shot-view.png Esc " + Game.substr(6), {"9"},
       false, 0, Loaded, "", Fate::Written, Like{Scores(Shown(NamedTables(ControlNames)))},
       Entered(NamedTables(ControlNames))},
      {"ScoresExtremes", "-2147483648 and 2147483647 shown in full; the entry goes between them",
       Scores(Extremes()), ScoreFile, "Space 3 4 shot shot-view.png Esc " + Game.substr(6), {"9"}, false, 0, Loaded,
       "", Fate::Written, std::nullopt,
       [](const Ran& ran) {
         // The view lists a place every 12 pixels: the first at 72, the second at 84, the tenth at
         // 72 + 9 * 12 = 180. The shot is from before the game, so the new entry does not show in
         // it.
         const Picture view = Shot(ran, "shot-view.png");
         EXPECT_TRUE(ShowsText(view, 232, 72, " 2147483647", 1, 2));
         EXPECT_TRUE(ShowsText(view, 232, 84, " 50       ", 1, 2));
         EXPECT_TRUE(ShowsText(view, 232, 180, "-2147483648", 1, 2));
         Entered(Extremes())(ran);
       }},
      {"ScoresFullOfMaxima", "a table of 2147483647s takes no total: no name asked; blank name overall",
       Scores(FullOfMaxima()), ScoreFile, GameTo(""), {"9"}, false, 0, Loaded, "", Fate::Written, std::nullopt,
       [](const Ran& ran) {
         ScoreImage expected = FullOfMaxima();
         expected.tables[0][0] = E("", GameTotal());
         expected.count.score += 1;
         EXPECT_EQ(ScoresAfter(ran), expected) << Describe(ScoresAfter(ran));
       }},

      // The command tail: a number from 1 to 44 forces the shape; anything
      // else plays with random shapes, exactly as with no tail at all.
      {"TailHugeExponent", "1E400 is no shape: random shapes", nullptr, nullptr, Play, {"1E400"}, false, 0, Loaded,
       "", Fate::Unchanged, Like{nullptr, std::nullopt, std::vector<std::string>{}}},
      {"TailNegative", "-3 is no shape: random shapes", nullptr, nullptr, Play, {"-3"}, false, 0, Loaded, "",
       Fate::Unchanged, Like{nullptr, std::nullopt, std::vector<std::string>{}}},
      {"TailNotANumber", "NAN is no number: random shapes", nullptr, nullptr, Play, {"NAN"}, false, 0, Loaded, "",
       Fate::Unchanged, Like{nullptr, std::nullopt, std::vector<std::string>{}}},
      {"TailAboveTheLast", "44.5 is above 44: random shapes", nullptr, nullptr, Play, {"44.5"}, false, 0, Loaded, "",
       Fate::Unchanged, Like{nullptr, std::nullopt, std::vector<std::string>{}}},
      {"TailThousandNines", "1,000 digits: far beyond 44, random shapes", nullptr, nullptr, Play, {nines}, false, 0,
       Loaded, "", Fate::Unchanged, Like{nullptr, std::nullopt, std::vector<std::string>{}}},
      {"TailThousandDigitsOfTwelve", "998 zeros and 12: shape 12", nullptr, nullptr, Play, {twelve}, false, 0,
       Loaded, "", Fate::Unchanged, Like{nullptr, std::nullopt, std::vector<std::string>{"12"}}},
  };
}

class BadInput : public ::testing::TestWithParam<Row> {};

// Shots are left out, as a run with a shot in its keys adds them; what remains is what the program
// itself may have made or removed.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("shot-", 0) != 0) names.insert(name);
  }
  return names;
}

Ran RunIn(const std::string& folder, const std::string& keys, const std::vector<std::string>& args, bool asNobody) {
  RunOptions options;
  options.directory = folder;
  options.keys = keys;
  // The row's words come after --drive and its folder, so a word like 12 or -3 is left over for
  // the tail.
  options.args = {"--drive", folder};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.asNobody = asNobody;
  return {RunHeadless(options), folder};
}

TEST_P(BadInput, EndsAsItShould) {
  const Row& row = GetParam();
  SCOPED_TRACE(row.outcome);
  const std::string folder = DataFolder();
  if (row.spoil) row.spoil(folder);
  // Taken after the spoiling and before the run, so that the differences below are the program's
  // doing alone.
  const std::set<std::string> before = Names(folder);
  const Kept spoilt = row.file != nullptr ? Look(In(folder, row.file)) : Kept{};
  const Kept scoresBefore = Look(In(folder, ScoreFile));

  const Ran ran = RunIn(folder, row.keys, row.args, row.asNobody);
  EXPECT_EQ(ran.run.status, row.status);
  EXPECT_EQ(ran.run.out, row.out);
  EXPECT_EQ(ran.run.err, row.err);

  // Nothing goes but the spoilt file, where it was empty; nothing is made
  // but the score file.
  std::set<std::string> after = Names(folder), expected = before;
  // Erasing a name that is not there does nothing, so a file that was missing from the start and
  // one removed as empty fit the same line; inserting works alike for a score file made new or
  // written over.
  if (row.file != nullptr && row.fate == Fate::Absent) expected.erase(row.file);
  if (row.file != nullptr && row.fate == Fate::Written) expected.insert(row.file);
  EXPECT_EQ(after, expected);
  for (const char* file : {ShapeFile, FontFile, DescriptionFile}) {
    // Pointers are compared here, not letters: a row has to name its file by one of these
    // constants.
    if (file == row.file) continue;
    EXPECT_EQ(ReadFileBytes(In(folder, file)), Built(file)) << file;
  }
  if (row.file != nullptr && row.fate == Fate::Unchanged) {
    EXPECT_EQ(Look(In(folder, row.file)), spoilt);
  }
  if (row.status != 0) {
    EXPECT_EQ(Look(In(folder, ScoreFile)), scoresBefore) << "a failed start is not counted";
  }

  if (row.like) {
    // The comparison run gets a folder of its own, runs as the user of the tests whatever the row
    // says, and must succeed itself, or equal pictures would prove nothing.
    const std::string likeFolder = DataFolder();
    if (row.like->prepare) row.like->prepare(likeFolder);
    const Ran like = RunIn(likeFolder, row.like->keys.value_or(row.keys), row.like->args.value_or(row.args), false);
    ASSERT_EQ(like.run.status, 0) << like.run.err;
    EXPECT_TRUE(SamePicture(ran.run.screen, like.run.screen, std::string(row.name) + "-final"));
    // The loop goes by the comparison run's shots, so a shot that only the row takes, such as the
    // help page next to a run that just opens the menu, is left to the row's own check.
    for (const fs::directory_entry& entry : fs::directory_iterator(likeFolder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("shot-", 0) != 0) continue;
      EXPECT_TRUE(SamePicture(Shot(ran, name), ReadPicture(entry.path().string()), std::string(row.name) + "-" + name));
    }
  }
  if (row.check) row.check(ran);
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The command-tail rows above compare with runs that choose their shapes
// differently; this shows that the comparison can tell them apart.
TEST(BadInputTail, ForcedShapeShowsOnTheScreen) {
  // Each run has a folder to itself, since a run writes its start into the score file.
  const std::string folder = DataFolder(), other = DataFolder();
  const Ran random = RunIn(folder, Play, {}, false), forced = RunIn(other, Play, {"12"}, false);
  ASSERT_EQ(random.run.status, 0);
  ASSERT_EQ(forced.run.status, 0);
  EXPECT_GT(CountDifferences(random.run.screen, forced.run.screen), 0);
}

}  // namespace
