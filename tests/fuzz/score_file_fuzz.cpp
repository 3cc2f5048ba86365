// The score file's readers and writers on any file, or none: every record
// reads as its 24 name bytes and its 32-bit score, least significant byte
// first, or as the empty entry when it is not wholly in the file; every
// change (a record, a table, the deletion of the tables, the start count,
// a high-score entry) leaves exactly the bytes it should, and the viewer
// shows every table as the file holds it.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "game/options.h"
#include "game/play.h"
#include "platform/keyboard.h"
#include "scores/high_score_entry.h"
#include "scores/high_score_viewer.h"
#include "scores/score_file.h"
#include "scores/start_counter.h"

namespace {

// Seventy records make seven tables of ten, and record 71 holds the start count, so a complete
// file has 71 * 28 = 1988 bytes.
constexpr std::size_t RecordSize = 28, NameSize = 24, Records = 71;

// Equality compares the name byte for byte, so a name has to go through Field before it can match
// one read from a record.
struct Entry {
  std::string name;
  std::int32_t score = 0;
  bool operator==(const Entry&) const = default;
};

// Cuts a long name to 24 bytes and fills a short one with blanks: "no name" gets 17 of them.
std::string Field(std::string name) {
  name.resize(std::min(name.size(), NameSize));
  name.resize(NameSize, ' ');
  return name;
}

const Entry Empty{Field("no name"), 0};

// The score is shifted as an unsigned number, so negative ones have a plain byte pattern: -2
// becomes FE FF FF FF, and 258 becomes 02 01 00 00.
std::string Encode(const Entry& entry) {
  std::string bytes = Field(entry.name);
  const auto bits = static_cast<std::uint32_t>(entry.score);
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(bits >> (8 * i));
  return bytes;
}

// What record n of a file holding `bytes` reads as.
Entry ModelRecord(const std::string& bytes, int n) {
  // A record counts only when its last byte is there: 30 bytes hold record 1, while record 2 needs
  // 56. The test for n < 1 must come first, since a negative n would turn into a huge unsigned
  // number in the product.
  if (n < 1 || n > static_cast<int>(Records) || bytes.size() < n * RecordSize) return Empty;
  const std::size_t at = (n - 1) * RecordSize;
  std::uint32_t bits = 0;
  // Goes from the most significant byte down; the cast keeps bytes above 127 from spreading their
  // sign over the bits already gathered.
  for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[at + NameSize + i]);
  return {bytes.substr(at, NameSize), static_cast<std::int32_t>(bits)};
}

// Records first.. written into `bytes`: a gap after the last whole record
// is filled with empty entries; a range outside 1..71 writes nothing.
void ModelWrite(std::string& bytes, int first, const std::vector<Entry>& entries) {
  // The range must fit as a whole: ten entries from record 65 would end at 74, so none of them is
  // written.
  if (first < 1 || first + entries.size() - 1 > Records || entries.empty()) return;
  std::string data;
  std::size_t start = (first - 1) * RecordSize;
  const std::size_t whole = bytes.size() / RecordSize * RecordSize;
  // Steps back one record at a time to the end of the last whole one. With 30 bytes and a write to
  // record 4, start goes from 84 to 28, two empty entries precede the new one, and the two loose
  // bytes are overwritten; the file then has 112 bytes.
  for (; start > whole; start -= RecordSize) data = Encode(Empty) + data;
  for (const Entry& entry : entries) data += Encode(entry);
  // The file only grows here; bytes behind the written range stay as they were.
  if (bytes.size() < start + data.size()) bytes.resize(start + data.size());
  bytes.replace(start, data.size(), data);
}

using Table = std::array<Entry, 10>;

// Tables 0 to 6 lie one after the other, so the fifth entry of table 3 is record 35. Another table
// number gives ten empty entries.
Table ModelTable(const std::string& bytes, int table) {
  Table entries;
  for (int i = 0; i < 10; ++i)
    entries[i] = table >= 0 && table <= 6 ? ModelRecord(bytes, 10 * table + i + 1) : Empty;
  return entries;
}

// Where a total enters a table: above the first entry it reaches.
int Position(const Table& table, std::int32_t total) {
  // An equal score is enough, so a later total goes above an earlier one of the same value. The
  // result counts from 1, and 0 means the total reaches no entry.
  for (int p = 0; p < 10; ++p)
    if (total >= table[p].score) return p + 1;
  return 0;
}

// Moves entries down from the bottom up, so that none is overwritten before it is copied; the
// tenth drops out. The position must be 1 to 10, which callers ensure by testing for 0 first.
void Insert(Table& table, int position, const std::string& name, std::int32_t total) {
  for (int q = 9; q >= position; --q) table[q] = table[q - 1];
  table[position - 1] = {Field(name), total};
}

std::string Shown(const Entry& entry) { return AsDrawn(Field(entry.name)); }

std::string ShownScore(std::int32_t score) {
  // Widened to 64 bits because -2147483648 has no positive counterpart in 32. With its sign that
  // number fills the 11 columns exactly; 42 becomes a blank, "42" and eight more blanks.
  const std::int64_t value = score;
  std::string text = (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value);
  text.resize(std::max<std::size_t>(text.size(), 11), ' ');
  return text;
}

// Asks for numbers beyond both ends too, which must read as empty entries, and compares the length
// last, so that reading past the end may not have lengthened the file.
void RequireReadsAsModel(const std::string& bytes) {
  for (int n = -1; n <= static_cast<int>(Records) + 2; ++n) {
    const ScoreRecord record = ReadScoreRecord(n);
    FUZZ_REQUIRE((Entry{record.name, record.score} == ModelRecord(bytes, n)), "record " + std::to_string(n));
  }
  for (int t = -1; t <= 7; ++t) {
    const ScoreTable entries = ReadScoreTableOnce(t);
    const Table expected = ModelTable(bytes, t);
    for (int i = 0; i < 10; ++i)
      FUZZ_REQUIRE((Entry{entries[i].name, entries[i].score} == expected[i]),
                   "table " + std::to_string(t) + " entry " + std::to_string(i + 1));
  }
  FUZZ_REQUIRE(ScoreFileLength() == static_cast<long long>(bytes.size()));
}

std::string Name(FuzzedDataProvider& input) { return input.ConsumeRandomLengthString(30); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = SetUpFuzzing() + "STAKBLOK.HSC";
  // Numbers from the input's end, the file from its start: a seed is a
  // whole score file followed by the choices.
  FuzzedDataProvider input(data, size);
  const bool missing = input.ConsumeIntegral<std::uint8_t>() >= 0xF8;
  const int operation = input.ConsumeIntegralInRange(0, 6);
  const int n = input.ConsumeIntegralInRange(-1, 73);
  const std::int32_t score = input.ConsumeIntegral<std::int32_t>();
  const int choice = input.ConsumeIntegralInRange(0, 255);
  // Up to 2100 bytes, more than a complete file has, so that cut-off records and extra bytes at
  // the end both occur.
  std::string bytes = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 2100));
  std::vector<std::string> keys(input.ConsumeIntegralInRange<std::size_t>(0, 30));
  for (std::string& key : keys) {
    key = std::string(1, static_cast<char>(input.ConsumeIntegral<std::uint8_t>()));
    // A zero byte begins a two-character key code, so a second character is added.
    if (key[0] == '\0') key += input.PickValueInArray({'H', 'P', 'S', 'K'});
  }
  const std::string name = Name(input);
  Table entries;
  for (Entry& entry : entries) entry = {Field(Name(input)), input.ConsumeIntegral<std::int32_t>()};

  // The file of an earlier input must go first, or a missing file could not be tried. The model
  // treats a missing file as an empty one.
  RemovePath(path);
  if (missing) bytes.clear();
  else WriteBytes(path, bytes);
  KeyBackend backend;
  StartPlatform(backend);
  UseCodeFont();
  ResetScoreFileForTest();

  // Reading creates a missing file, empty.
  RequireReadsAsModel(bytes);
  struct stat info = {};
  FUZZ_REQUIRE(stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode));

  switch (operation) {
    case 0:
      WriteScoreRecord(n, {name, score});
      ModelWrite(bytes, n, {{name, score}});
      break;
    case 1:
      // Only the seventy table records are replaced; the start count and whatever follows it stay.
      ResetScoreTables();
      ModelWrite(bytes, 1, std::vector<Entry>(70, Empty));
      break;
    case 2: {
      CountStart();
      // An empty file gets all its tables and a count of 2. Any other file has record 71 raised by
      // one, even if it is too short to hold it: the count then starts from the empty entry and
      // becomes 1, under "no name".
      if (bytes.empty()) {
        std::vector<Entry> fresh(70, Empty);
        fresh.push_back({Field("StakBlok HighScore"), 2});
        ModelWrite(bytes, 1, fresh);
      } else {
        Entry count = ModelRecord(bytes, 71);
        // Added as unsigned, so that 2147483647 goes on to -2147483648 without signed overflow.
        count.score = static_cast<std::int32_t>(static_cast<std::uint32_t>(count.score) + 1u);
        ModelWrite(bytes, 71, {count});
      }
      break;
    }
    case 3: {
      // Page through the viewer; at every wait outside the delete question
      // the page must show its table as the file holds it.
      static const std::string Choices[] = {KeyDown, KeyUp, "\r", "1", "2", "3", "4", "5", "6", "7", "8",
                                            "x",     "Y",   "y",  "n", KeyDelete, KeyDelete, "\x1b"};
      backend.keys.clear();
      for (std::size_t i = 0; i < keys.size(); ++i)
        backend.keys.push_back(Choices[static_cast<unsigned char>(keys[i][0]) % std::size(Choices)]);
      int page = 1;
      bool asking = false;
      std::size_t typed = 0;
      // Follows the viewer one key ahead: it first checks the page now on the screen, then applies
      // the coming key to page, asking and bytes. It refers to locals of this case, so it must not
      // be called after the case is left.
      backend.beforeKey = [&] {
        if (!asking) {
          const Table table = ModelTable(bytes, page - 1);
          for (int i = 1; i <= 10; ++i) {
            const int y = 60 + 12 * i;
            FUZZ_REQUIRE(ReadDrawnText(80, y, 24, 1) == Shown(table[i - 1]),
                         "page " + std::to_string(page) + " entry " + std::to_string(i));
            FUZZ_REQUIRE(ReadDrawnText(232, y, 11, 1) == AsDrawn(ShownScore(table[i - 1].score)),
                         "page " + std::to_string(page) + " score " + std::to_string(i));
          }
        }
        // After the last chosen key the model counts on Escape, which answers an open question
        // with no and otherwise changes nothing here.
        const std::string key = typed < backend.keys.size() ? backend.keys[typed] : "\x1b";
        ++typed;
        if (asking) {
          // The model's tables are emptied at once, so the check at the next wait already expects
          // empty entries. Any other key just closes the question.
          if (key == "Y" || key == "y") ModelWrite(bytes, 1, std::vector<Entry>(70, Empty));
          asking = false;
        } else if (key == KeyDown || key == "\r") {
          page = std::min(page + 1, 7);
        } else if (key == KeyUp) {
          page = std::max(page - 1, 1);
        } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '7') {
          page = key[0] - '0';
        } else if (key == KeyDelete) {
          asking = true;
        }
      };
      ShowHighScores();
      break;
    }
    case 4: {
      // A game ends with `score`; the name is typed from the chosen keys.
      Game.Score = score;
      GameOptions.Structure = static_cast<std::int16_t>(choice % 9 - 1);
      backend.keys = keys;
      // These keys bring the name entry to an end whatever was typed before: Enter does not end an
      // empty name, so an "a" and a second Enter follow.
      backend.keys.insert(backend.keys.end(), {"\r", "a", "\r"});
      const int structure = GameOptions.Structure;
      const bool hasTable = structure >= 1 && structure <= 6;
      // Both tables are taken before the call, because EnterHighScore changes the file they are
      // compared with.
      Table overall = ModelTable(bytes, 0);
      Table own = hasTable ? ModelTable(bytes, structure) : Table{};
      const int ownPosition = hasTable ? Position(own, score) : 0;
      EnterHighScore();
      std::string typed;
      // A name is typed only if the structure's own table takes the total. Otherwise it stays
      // empty, and an entry in the overall table gets 24 blanks.
      if (ownPosition != 0) {
        for (const std::string& key : backend.keys) {
          const unsigned code = static_cast<unsigned char>(key[0]);
          // Characters after the 24th are dropped, but backspace still removes the last one kept.
          // Two-character codes begin with a zero byte and match no branch.
          if (code >= 32 && code <= 127) {
            if (typed.size() < NameSize) typed += static_cast<char>(code);
          } else if (code == 8) {
            if (!typed.empty()) typed.pop_back();
          } else if (code == 13 && !typed.empty()) {
            break;
          }
        }
        Insert(own, ownPosition, typed, score);
        ModelWrite(bytes, 10 * structure + 1, {own.begin(), own.end()});
      }
      if (const int position = Position(overall, score); position != 0) {
        Insert(overall, position, typed, score);
        ModelWrite(bytes, 1, {overall.begin(), overall.end()});
      }
      break;
    }
    case 5: {
      // Gives -1 to 7, one step outside the valid tables on either side; such a write must leave
      // the file alone and not set failed.
      const int table = choice % 9 - 1;
      ScoreFile file;
      FUZZ_REQUIRE(OpenScoreFile(file));
      const ScoreTable read = ReadScoreTable(file, table);
      const Table expected = ModelTable(bytes, table);
      for (int i = 0; i < 10; ++i) FUZZ_REQUIRE((Entry{read[i].name, read[i].score} == expected[i]));
      ScoreTable written;
      for (int i = 0; i < 10; ++i) written[i] = {entries[i].name, entries[i].score};
      WriteScoreTable(file, table, written);
      FUZZ_REQUIRE(!file.failed);
      CloseScoreFile(file);
      if (table >= 0 && table <= 6) ModelWrite(bytes, 10 * table + 1, {entries.begin(), entries.end()});
      break;
    }
    default:
      break;
  }

  // The raw bytes are compared first, including any behind record 71; the readers then have to
  // agree with the changed file as well.
  FUZZ_REQUIRE(ReadBytes(path) == bytes, "the file does not hold what was written");
  RequireReadsAsModel(bytes);
  return 0;
}
