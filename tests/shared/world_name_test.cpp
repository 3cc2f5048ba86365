// The name a game goes to the world tables under.
#include <gtest/gtest.h>

#include <string>

#include "shared/world_name.h"

namespace {

TEST(IsWorldName, TakesOneToTwentyFourPrintableAsciiCharactersNotBlanksAlone) {
  using namespace std::string_literals;
  const struct {
    std::string name;
    bool taken;
  } cases[] = {
      {"Ann", true},
      {"A", true},
      {" ~!", true},
      {" Ann ", true},
      {std::string(24, 'x'), true},
      {std::string(25, 'x'), false},
      {"", false},
      {" ", false},
      {std::string(24, ' '), false},
      // Controls, DEL, and every byte past ASCII (UTF-8 among them).
      {"Ann\tB", false},
      {"Ann\0"s, false},
      {"Ann\x7F", false},
      {"J\xC3\xBCrgen", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWorldName(c.name), c.taken) << '"' << c.name << '"';
}

}  // namespace
