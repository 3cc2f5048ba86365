#include "scores/score_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_lock.h"
#include "platform/key_traps.h"
#include "platform/replay.h"
#include "shared/data_file.h"
#include "scores/score_place.h"

namespace {

constexpr const char* ScoreFileName = "STAKBLOK.HSC";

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

void Close(int fd) {
  UnlockFile(fd);
  close(fd);
}

long long FileLength(int fd) {
  struct stat info = {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<long long>(info.st_size);
}

// Opens the file, creating it when it is missing; without write access it
// falls back to reading, so that stored tables are still shown.
int OpenForReading() {
  // A game played back reads what the recorded one read, and nothing is
  // opened, let alone created.
  if (IsPlayingBack()) return -1;
  const std::string path = ScoreFilePath();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    ReportFailure(errno);
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  // Shared, so that a read never sees a table half replaced by another copy.
  if (fd >= 0) LockFile(fd, false);
  return fd;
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

void ReadRecordsFrom(int fd, int first, ScoreRecord* records, int count) {
  for (int i = 0; i < count; ++i) records[i] = EmptyScoreRecord();
  std::string played;
  if (PlaybackScoreRead(played)) {
    const int whole = std::min(count, static_cast<int>(played.size() / ScoreRecordSize));
    for (int i = 0; i < whole; ++i)
      records[i] = DecodeScoreRecord(reinterpret_cast<const unsigned char*>(played.data()) + i * ScoreRecordSize);
    return;
  }
  if (fd < 0 || !ValidRange(first, count) || count == 0) {
    NoteScoreRead({});
    return;
  }
  unsigned char buffer[ScoreRecordCount * ScoreRecordSize];
  const off_t offset = static_cast<off_t>(first - 1) * ScoreRecordSize;
  // Only what lies within the file's length counts (a device in the file's
  // place has none).
  const long long inFile = std::max(0LL, FileLength(fd) - static_cast<long long>(offset));
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<long long>(inFile, static_cast<long long>(count) * ScoreRecordSize));
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = pread(fd, buffer + got, wanted - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Only records wholly in the file count; the rest stay empty entries.
  const int whole = static_cast<int>(got / ScoreRecordSize);
  for (int i = 0; i < whole; ++i) records[i] = DecodeScoreRecord(buffer + i * ScoreRecordSize);
  NoteScoreRead(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(whole) * ScoreRecordSize));
}

}  // namespace

std::string ScoreName(std::string_view name) {
  std::string field(name.substr(0, ScoreNameLength));
  field.resize(ScoreNameLength, ' ');
  return field;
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
  // reach nothing (fd -1).
  if (IsPlayingBack()) return true;
  file.fd = open(ScoreFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (file.fd < 0) {
    ReportFailure(errno);
    return false;
  }
  LockFile(file.fd, true);
  file.length = FileLength(file.fd);
  return true;
}

void CloseScoreFile(ScoreFile& file) {
  if (file.fd >= 0) Close(file.fd);
  file.fd = -1;
}

void ReadScoreRecords(const ScoreFile& file, int first, ScoreRecord* records, int count) {
  ReadRecordsFrom(file.fd, first, records, count);
}

void WriteScoreRecords(ScoreFile& file, int first, const ScoreRecord* records, int count) {
  NoteScoreWrite();
  if (file.fd < 0 || !ValidRange(first, count) || count == 0) return;
  const long long offset = static_cast<long long>(first - 1) * ScoreRecordSize;
  // A gap after the last whole record of a short file is filled with empty
  // entries, in the same write.
  const long long lastWhole = file.length / ScoreRecordSize * ScoreRecordSize;
  const long long start = std::min(offset, lastWhole);
  std::string bytes;
  const std::string empty = EncodeScoreRecord(EmptyScoreRecord());
  for (long long at = start; at < offset; at += ScoreRecordSize) bytes += empty;
  for (int i = 0; i < count; ++i) bytes += EncodeScoreRecord(records[i]);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ReportFailure(n < 0 ? errno : ENOSPC);
      file.failed = true;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  file.length = std::max(file.length, start + static_cast<long long>(done));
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
  const int fd = OpenForReading();
  ReadRecordsFrom(fd, n, &record, 1);
  if (fd >= 0) Close(fd);
  return record;
}

ScoreTable ReadScoreTableOnce(int table) {
  CheckKeyTraps();
  ScoreTable entries;
  entries.fill(EmptyScoreRecord());
  if (table < 0 || table >= ScoreTableCount) return entries;
  const int fd = OpenForReading();
  ReadRecordsFrom(fd, ScoreTableEntries * table + 1, entries.data(), ScoreTableEntries);
  if (fd >= 0) Close(fd);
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
  const int fd = OpenForReading();
  if (fd < 0) return 0;
  const long long length = FileLength(fd);
  Close(fd);
  return length;
}

void ResetScoreFileForTest() {
  state = ScoreFileState{};
  ForgetScoreFilePlace();
}
