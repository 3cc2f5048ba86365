/*
 * Builds score files as bytes and takes them apart again. With ten entries to a table an image is
 * 71 records of 28 bytes, 24 for the name and 4 for the score: seven tables, then the count
 * record.
 */
#include "support/score_image.h"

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
  // Through E again, so an Entry made by hand with a short name still gives 24 bytes.
  std::string bytes = E(entry.name, 0).name;
  const auto bits = static_cast<std::uint32_t>(entry.score);
  // Lowest byte first: 258 becomes 02 01 00 00.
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
  // Record 71 starts at 70 * 28 = 1960, so it needs 1988 bytes. For n below 1 the offset is not
  // used.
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

ScoreImage ImageOf(const std::string& bytes) {
  ScoreImage image;
  for (int t = 0; t < 7; ++t) image.tables[t] = TableAt(bytes, t);
  image.count = RecordAt(bytes, 71);
  return image;
}
