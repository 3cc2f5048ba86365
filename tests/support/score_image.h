// Score files for the tests, built and taken apart byte by byte apart from
// the game's own code.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// A record as the test means it: the name blank-filled to 24 characters.
struct Entry {
  std::string name;
  std::int32_t score = 0;
  bool operator==(const Entry&) const = default;
};
void PrintTo(const Entry& entry, std::ostream* out);

Entry E(const std::string& name, std::int32_t score);  // name cut or blank-filled to 24
Entry NoName();                                          // "no name", 0
using Table = std::vector<Entry>;                        // entries 1..10
Table EmptyTable();
// The given entries on top, empty entries below, ten in all.
Table TableOf(std::vector<Entry> top);

struct ScoreImage {
  std::array<Table, 7> tables = {EmptyTable(), EmptyTable(), EmptyTable(), EmptyTable(),
                                 EmptyTable(), EmptyTable(), EmptyTable()};
  Entry count = E("StakBlok HighScore", 2);
  bool operator==(const ScoreImage&) const = default;
};

std::string RecordBytes(const Entry& entry);
std::string ImageBytes(const ScoreImage& image);
// Record n (from 1) of a file's bytes; a record not wholly there is empty.
Entry RecordAt(const std::string& bytes, int n);
Table TableAt(const std::string& bytes, int table);
// Records not wholly in the bytes read as empty entries.
ScoreImage ImageOf(const std::string& bytes);
