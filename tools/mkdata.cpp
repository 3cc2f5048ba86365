// Builds the game's record files from their readable sources in data/:
//   mkdata font        data/font.txt        STAKBLOK.FNT   127 records of 30 bytes
//   mkdata shapes      data/shapes.txt      STAKBLOK.SHP    44 records of 27 bytes
//   mkdata description data/description.txt STAKBLOK.DSC   records of 46 bytes
// Any fault in a source stops the build with the line it stands on.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  std::cerr << file << ":" << line << ": " << what << "\n";
  std::exit(1);
}

// Element i holds line i + 1. Blank lines stay in the list to keep that numbering right, and a
// final carriage return is cut so that both kinds of line ending build the same records.
std::vector<std::string> ReadLines(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(file, 0, "cannot read");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void Write(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends here, because writing to a failed stream leaves it failed.
  if (!out) Fail(file, 0, "cannot write");
}

// Blank lines count as comments. A grid row may itself begin with '#', so the builders ask this
// only where a header may stand and take the rows below it unasked.
bool IsComment(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos || line[first] == '#';
}

// A grid row: exactly `width` characters of '#' (a square, an ink pixel) and
// '.' (empty), then nothing but an optional comment.
std::string GridRow(const std::string& file, int number, const std::string& line, int width) {
  if (static_cast<int>(line.size()) < width) Fail(file, number, "a row needs " + std::to_string(width) + " cells");
  std::string bits;
  for (int i = 0; i < width; ++i) {
    if (line[i] == '#') bits += '1';
    else if (line[i] == '.') bits += '0';
    else Fail(file, number, "cells are '#' or '.'");
  }
  // The length check above keeps substr in range; a row of exactly `width` characters leaves an
  // empty rest, which passes as a comment.
  const std::string rest = line.substr(width);
  if (!IsComment(rest)) Fail(file, number, "unexpected text after the row");
  return bits;
}

// "WORD NUMBER ..." headers; returns the number after WORD.
long HeaderNumber(const std::string& file, int number, const std::string& line, const std::string& word) {
  std::istringstream in(line);
  std::string w;
  long value = 0;
  // Reading stops at the number, so "char 65 A" gives 65 and the rest is ignored.
  if (!(in >> w) || w != word || !(in >> value)) Fail(file, number, "expected \"" + word + " NUMBER\"");
  return value;
}

void BuildFont(const std::string& source, const std::string& output) {
  const std::vector<std::string> lines = ReadLines(source);
  // Each pixel is stored as the character '0' or '1', 6 rows of 5 making 30 bytes. A code the
  // source leaves out keeps its blank record, so the output always has 127 x 30 = 3810 bytes.
  std::vector<std::string> records(127, std::string(30, '0'));
  // One slot more than there are records, so that code 127 can index it directly.
  std::vector<bool> seen(128, false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (IsComment(lines[i])) continue;
    const long code = HeaderNumber(source, number, lines[i], "char");
    if (code < 1 || code > 127) Fail(source, number, "character codes run from 1 to 127");
    if (seen[code]) Fail(source, number, "character " + std::to_string(code) + " given twice");
    seen[code] = true;
    std::string bits;
    for (int row = 0; row < 6; ++row) {
      // The rows advance the outer loop's own index, which ends on the last row; the loop then
      // steps to the next header. Comments and blank lines between rows are not skipped.
      if (++i >= lines.size()) Fail(source, number, "a glyph has 6 rows");
      bits += GridRow(source, static_cast<int>(i) + 1, lines[i], 5);
    }
    // Records lie in code order whatever the order of the source: code 65 goes to index 64, at
    // byte 1920.
    records[code - 1] = bits;
  }
  std::string bytes;
  for (const std::string& record : records) bytes += record;
  Write(output, bytes);
}

void BuildShapes(const std::string& source, const std::string& output) {
  const std::vector<std::string> lines = ReadLines(source);
  std::string bytes;
  int expected = 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (IsComment(lines[i])) continue;
    std::istringstream in(lines[i]);
    std::string shapeWord, weightWord;
    long shape = 0, weight = 0;
    if (!(in >> shapeWord >> shape >> weightWord >> weight) || shapeWord != "shape" || weightWord != "weight")
      Fail(source, number, "expected \"shape N weight W\"");
    // The number is not written to the output; a shape is known by its position alone, so gaps,
    // repeats and reordering must be refused.
    if (shape != expected) Fail(source, number, "shapes are numbered 1 to 44 in order");
    if (weight < -32768 || weight > 32767) Fail(source, number, "a weight is a 16-bit number");
    std::string cells;
    for (int row = 0; row < 5; ++row) {
      if (++i >= lines.size()) Fail(source, number, "a shape has 5 rows");
      cells += GridRow(source, static_cast<int>(i) + 1, lines[i], 5);
    }
    // The weight follows the 25 cells as two's complement, low byte first on any machine: -2
    // becomes 0xFFFE, written as FE FF.
    const auto w = static_cast<unsigned short>(static_cast<short>(weight));
    bytes += cells;
    bytes += static_cast<char>(w & 0xFF);
    bytes += static_cast<char>(w >> 8);
    ++expected;
  }
  // After shape 44 the counter stands at 45. A further shape numbered 45 passes the order check
  // and is caught here.
  if (expected != 45) Fail(source, static_cast<int>(lines.size()), "the file must hold 44 shapes");
  Write(output, bytes);
}

// Every line becomes a record, blank ones and those starting with '#' included, for this source
// has no comments.
void BuildDescription(const std::string& source, const std::string& output) {
  const std::vector<std::string> lines = ReadLines(source);
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string& line = lines[i];
    // This must precede the padding below, where 46 - line.size() is unsigned and would wrap round
    // for a longer line.
    if (line.size() > 46) Fail(source, number, "a line has at most 46 characters (this one has " +
                                                   std::to_string(line.size()) + ")");
    for (unsigned char c : line)
      if (c < 32 || c > 126) Fail(source, number, "only printable ASCII characters");
    bytes += line + std::string(46 - line.size(), ' ');
  }
  Write(output, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: mkdata font|shapes|description SOURCE OUTPUT\n";
    return 2;
  }
  const std::string kind = argv[1];
  if (kind == "font") BuildFont(argv[2], argv[3]);
  else if (kind == "shapes") BuildShapes(argv[2], argv[3]);
  else if (kind == "description") BuildDescription(argv[2], argv[3]);
  else {
    std::cerr << "mkdata: unknown kind " << kind << "\n";
    return 2;
  }
  return 0;
}
