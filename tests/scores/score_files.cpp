#include "score_files.h"

#include <filesystem>

#include "scores/score_file.h"
#include "shell/working_dir.h"
#include "sound/sound.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/recording_backend.h"

void PrintTo(const Entry& entry, std::ostream* out) { *out << '"' << entry.name << "\" " << entry.score; }

Entry E(const std::string& name, std::int32_t score) {
  std::string field = name.substr(0, 24);
  field.resize(24, ' ');
  return {field, score};
}

Entry NoName() { return E("no name", 0); }

Table EmptyTable() { return Table(10, NoName()); }

Table TableOf(std::vector<Entry> top) {
  top.resize(10, NoName());
  return top;
}

std::string RecordBytes(const Entry& entry) {
  std::string bytes = E(entry.name, 0).name;
  const auto bits = static_cast<std::uint32_t>(entry.score);
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((bits >> shift) & 0xFF);
  return bytes;
}

std::string ImageBytes(const ScoreImage& image) {
  std::string bytes;
  for (const Table& table : image.tables)
    for (const Entry& entry : table) bytes += RecordBytes(entry);
  return bytes + RecordBytes(image.count);
}

Entry RecordAt(const std::string& bytes, int n) {
  const std::size_t at = static_cast<std::size_t>(n - 1) * 28;
  if (n < 1 || at + 28 > bytes.size()) return NoName();
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[at + 24 + i]);
  return {bytes.substr(at, 24), static_cast<std::int32_t>(bits)};
}

Table TableAt(const std::string& bytes, int table) {
  Table entries;
  for (int k = 1; k <= 10; ++k) entries.push_back(RecordAt(bytes, 10 * table + k));
  return entries;
}

void ScoreTest::SetUp() {
  static bool fontLoaded = false;
  if (!fontLoaded) LoadBuiltFont();
  fontLoaded = true;
  dir_ = MakeTempDir();
  WorkingDir = dir_ + "/";
  ResetScoreFileForTest();
  SoundOn = 0;
  GuardAgainstProgramEnd();
}

void ScoreTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void ScoreTest::WriteScores(const std::string& bytes) const { WriteFileBytes(Path(), bytes); }

std::string ScoreTest::ScoreBytes() const { return ReadFileBytes(Path()); }
