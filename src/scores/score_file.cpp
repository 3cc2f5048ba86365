#include "scores/score_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/file_store.h"
#include "platform/key_traps.h"
#include "platform/replay.h"
#include "scores/score_place.h"

namespace {

// More than the 71 records is kept as it is, up to this much.
constexpr std::size_t LongestScoreFile = 1u << 20;

struct ScoreFileState {
  bool reported = false;  // the "cannot write" line has been given
};
ScoreFileState state;

std::string ScoreFilePath() { return ScoreFileDirectory() + ScoreFileName; }

// A score file that cannot be written must not stop the game: it is said
// once, and the game plays on without it.
void ReportFailure(int error) {
  if (state.reported) return;
  state.reported = true;
  std::fprintf(stderr, "stakblok: cannot write score file %s: %s\n", ScoreFilePath().c_str(), std::strerror(error));
  std::fflush(stderr);
}

// The file's bytes (none when it is missing or no regular file), read as
// the file is opened for records: a missing one is made, empty. False, and
// said, when the file cannot take writes.
bool ReadAsOpened(const std::string& path, std::string& bytes) {
  int error = 0;
  const StoredRead read = Files().Read(path, LongestScoreFile, bytes, error);
  if (read != StoredRead::Read) bytes.clear();
  const bool there = read != StoredRead::Missing || Files().Write(path, "", false, error) || error == EEXIST;
  if (there && Files().MayWrite(path, error)) return true;
  ReportFailure(error);
  return false;
}

// The file read under a shared lock, so that a read never sees a table half
// replaced by another copy. A game played back reads what the recorded one
// read, and nothing is opened, let alone created.
struct ReadOnce {
  bool there = false;
  std::string bytes;
};
ReadOnce ReadForReading() {
  ReadOnce once;
  if (IsPlayingBack()) return once;
  const std::string path = ScoreFilePath();
  const int lock = Files().Lock(path, false);
  ReadAsOpened(path, once.bytes);
  once.there = true;
  Files().Unlock(lock);
  return once;
}

std::uint32_t ScoreBits(std::int32_t score) { return static_cast<std::uint32_t>(score); }

// The stored 32 bits as a two's complement number.
std::int32_t ScoreFromBits(std::uint32_t bits) {
  return bits <= 0x7FFFFFFFu ? static_cast<std::int32_t>(bits)
                             : static_cast<std::int32_t>(bits - 0x80000000u) - 0x7FFFFFFF - 1;
}

ScoreRecord DecodeScoreRecord(const unsigned char* bytes) {
  ScoreRecord record;
  record.name.assign(reinterpret_cast<const char*>(bytes), ScoreNameLength);
  // Least significant byte first, whatever the host's own byte order.
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[ScoreNameLength + i];
  record.score = ScoreFromBits(bits);
  return record;
}

bool ValidRange(int first, int count) {
  return first >= 1 && count >= 0 && first <= ScoreRecordCount && count <= ScoreRecordCount - first + 1;
}

// `there` false: no file was read (played back, or none could be).
void ReadRecordsFrom(bool there, const std::string& file, int first, ScoreRecord* records, int count) {
  for (int i = 0; i < count; ++i) records[i] = EmptyScoreRecord();
  std::string played;
  if (PlaybackScoreRead(played)) {
    const int whole = std::min(count, static_cast<int>(played.size() / ScoreRecordSize));
    for (int i = 0; i < whole; ++i)
      records[i] = DecodeScoreRecord(reinterpret_cast<const unsigned char*>(played.data()) + i * ScoreRecordSize);
    return;
  }
  if (!there || !ValidRange(first, count) || count == 0) {
    NoteScoreRead({});
    return;
  }
  // Only records wholly in the file count; the rest stay empty entries.
  const std::size_t offset = static_cast<std::size_t>(first - 1) * ScoreRecordSize;
  const std::size_t inFile = file.size() > offset ? file.size() - offset : 0;
  const int whole = static_cast<int>(std::min<std::size_t>(inFile / ScoreRecordSize, static_cast<std::size_t>(count)));
  const std::string_view read =
      whole > 0 ? std::string_view(file).substr(offset, static_cast<std::size_t>(whole) * ScoreRecordSize) : "";
  for (int i = 0; i < whole; ++i)
    records[i] = DecodeScoreRecord(reinterpret_cast<const unsigned char*>(read.data()) + i * ScoreRecordSize);
  NoteScoreRead(read);
}

}  // namespace

std::string ScoreName(std::string_view name) {
  std::string field(name.substr(0, ScoreNameLength));
  field.resize(ScoreNameLength, ' ');
  return field;
}

std::string ScoreFileSizeFault(std::uint64_t size) {
  if (size == ScoreFileBytes) return "";
  return "not a score file (" + std::to_string(size) + " bytes, not " + std::to_string(ScoreFileBytes) + ")";
}

std::string ScoreFileFault(std::string_view bytes) {
  if (bytes.size() != ScoreFileBytes) return ScoreFileSizeFault(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (int table = 0; table < ScoreTableCount; ++table) {
    std::int64_t above = std::numeric_limits<std::int64_t>::max();
    for (int entry = 0; entry < ScoreTableEntries; ++entry) {
      const int n = table * ScoreTableEntries + entry;  // from 0
      const ScoreRecord record = DecodeScoreRecord(data + static_cast<std::size_t>(n) * ScoreRecordSize);
      const bool control = std::any_of(record.name.begin(), record.name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 || byte == 127;
      });
      if (control || record.score < 0 || record.score > above)
        return "not a score file (record " + std::to_string(n + 1) + " is no table entry)";
      above = record.score;
    }
  }
  return "";
}

ScoreRecord EmptyScoreRecord() { return {ScoreName("no name"), 0}; }

std::string EncodeScoreRecord(const ScoreRecord& record) {
  std::string bytes = ScoreName(record.name);
  const std::uint32_t bits = ScoreBits(record.score);
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFFu);
  return bytes;
}

bool OpenScoreFile(ScoreFile& file) {
  file = ScoreFile{};
  // Played back: the game goes on as if the file were open; its writes
  // reach nothing.
  if (IsPlayingBack()) return true;
  const std::string path = ScoreFilePath();
  file.lock = Files().Lock(path, true);
  file.open = ReadAsOpened(path, file.bytes);
  if (file.open) return true;
  CloseScoreFile(file);
  return false;
}

void CloseScoreFile(ScoreFile& file) {
  if (file.lock >= 0) Files().Unlock(file.lock);
  file = ScoreFile{};
}

void ReadScoreRecords(const ScoreFile& file, int first, ScoreRecord* records, int count) {
  ReadRecordsFrom(file.open, file.bytes, first, records, count);
}

void WriteScoreRecords(ScoreFile& file, int first, const ScoreRecord* records, int count) {
  NoteScoreWrite();
  if (!file.open || !ValidRange(first, count) || count == 0) return;
  const std::size_t offset = static_cast<std::size_t>(first - 1) * ScoreRecordSize;
  // A gap after the last whole record of a short file is filled with empty
  // entries, in the same write; whatever follows the records written stays.
  std::string bytes = file.bytes;
  const std::size_t lastWhole = bytes.size() / ScoreRecordSize * ScoreRecordSize;
  if (offset > lastWhole) {
    const std::string empty = EncodeScoreRecord(EmptyScoreRecord());
    bytes.resize(lastWhole);
    while (bytes.size() < offset) bytes += empty;
  }
  std::string written;
  for (int i = 0; i < count; ++i) written += EncodeScoreRecord(records[i]);
  if (bytes.size() < offset + written.size()) bytes.resize(offset + written.size());
  bytes.replace(offset, written.size(), written);
  int error = 0;
  if (!Files().Write(ScoreFilePath(), bytes, true, error)) {
    ReportFailure(error);
    file.failed = true;
    return;
  }
  file.bytes = std::move(bytes);
}

ScoreTable ReadScoreTable(const ScoreFile& file, int table) {
  ScoreTable entries;
  if (table < 0 || table >= ScoreTableCount) {
    entries.fill(EmptyScoreRecord());
    return entries;
  }
  ReadScoreRecords(file, ScoreTableEntries * table + 1, entries.data(), ScoreTableEntries);
  return entries;
}

void WriteScoreTable(ScoreFile& file, int table, const ScoreTable& entries) {
  if (table < 0 || table >= ScoreTableCount) return;
  WriteScoreRecords(file, ScoreTableEntries * table + 1, entries.data(), ScoreTableEntries);
}

ScoreRecord ReadScoreRecord(int n) {
  CheckKeyTraps();
  ScoreRecord record;
  const ReadOnce file = ReadForReading();
  ReadRecordsFrom(file.there, file.bytes, n, &record, 1);
  return record;
}

ScoreTable ReadScoreTableOnce(int table) {
  CheckKeyTraps();
  ScoreTable entries;
  entries.fill(EmptyScoreRecord());
  if (table < 0 || table >= ScoreTableCount) return entries;
  const ReadOnce file = ReadForReading();
  ReadRecordsFrom(file.there, file.bytes, ScoreTableEntries * table + 1, entries.data(), ScoreTableEntries);
  return entries;
}

void WriteScoreRecord(int n, const ScoreRecord& record) {
  CheckKeyTraps();
  ScoreFile file;
  if (!OpenScoreFile(file)) return;
  WriteScoreRecords(file, n, &record, 1);
  CloseScoreFile(file);
}

void ResetScoreTables() {
  CheckKeyTraps();
  ScoreFile file;
  if (!OpenScoreFile(file)) return;
  ScoreRecord empty[ScoreTableCount * ScoreTableEntries];
  std::fill(std::begin(empty), std::end(empty), EmptyScoreRecord());
  WriteScoreRecords(file, 1, empty, ScoreTableCount * ScoreTableEntries);
  CloseScoreFile(file);
}

long long ScoreFileLength() {
  CheckKeyTraps();
  return static_cast<long long>(ReadForReading().bytes.size());
}

void ResetScoreFileForTest() {
  state = ScoreFileState{};
  ForgetScoreFilePlace();
}
