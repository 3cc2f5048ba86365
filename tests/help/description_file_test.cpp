// The manual as written and as built: 90 printable lines of at most 46
// characters, six pages that each open with a heading, and shape weights
// quoted as the shape data holds them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pictures.h"
#include "support/headless_run.h"

namespace {

std::vector<std::string> SourceLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

const std::string ManualSource = std::string(STAKBLOK_SOURCE_DIR) + "/data/description.txt";

TEST(DescriptionFile, SourceIsSixPagesOfFifteenPrintableLines) {
  const std::vector<std::string> lines = SourceLines(ManualSource);
  ASSERT_EQ(lines.size(), 90u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i]);
    EXPECT_LE(lines[i].size(), 46u);
    for (const unsigned char c : lines[i]) EXPECT_TRUE(c >= 32 && c <= 126) << "code " << int{c};
    if (i % 15 == 0) {
      EXPECT_NE(lines[i].find_first_not_of(' '), std::string::npos) << "a page needs its heading";
    }
  }
}

TEST(DescriptionFile, BuiltFileHoldsEveryLineAsOneRecord) {
  const std::vector<std::string> lines = SourceLines(ManualSource);
  const std::string bytes = ReadFileBytes(BuildDir() + "/STAKBLOK.DSC");
  ASSERT_EQ(bytes.size(), 90u * 46u);
  const std::vector<std::string> records = SplitRecords(bytes);
  ASSERT_EQ(records.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(records[i], Padded(lines[i])) << "record " << i + 1;
}

// The manual quotes weights as "FIRST-LAST: WEIGHT" (shape numbers, then
// their weight); every one must be what data/shapes.txt gives those shapes,
// and together they must name all 44.
TEST(DescriptionFile, QuotedWeightsAreThoseOfTheShapeData) {
  std::map<int, int> weights;
  const std::regex shapeLine(R"(^\s*shape\s+(\d+)\s+weight\s+(-?\d+))");
  for (const std::string& line : SourceLines(std::string(STAKBLOK_SOURCE_DIR) + "/data/shapes.txt")) {
    std::smatch m;
    if (std::regex_search(line, m, shapeLine)) weights[std::stoi(m[1])] = std::stoi(m[2]);
  }
  ASSERT_EQ(weights.size(), 44u);

  std::string manual;
  for (const std::string& line : SourceLines(ManualSource)) manual += line + "\n";
  const std::regex quote(R"((\d+)-(\d+): (-?\d+))");
  std::set<int> quoted;
  for (auto it = std::sregex_iterator(manual.begin(), manual.end(), quote); it != std::sregex_iterator(); ++it) {
    const int first = std::stoi((*it)[1]), last = std::stoi((*it)[2]), weight = std::stoi((*it)[3]);
    SCOPED_TRACE("quoted \"" + it->str() + "\"");
    EXPECT_LE(first, last);
    for (int shape = first; shape <= last; ++shape) {
      EXPECT_TRUE(weights.count(shape)) << "no shape " << shape;
      EXPECT_EQ(weights[shape], weight) << "shape " << shape;
      EXPECT_TRUE(quoted.insert(shape).second) << "shape " << shape << " quoted twice";
    }
  }
  EXPECT_EQ(quoted.size(), 44u) << "the manual gives the weight of every shape";
}

}  // namespace
