// What the terminal and the window's title make of text from outside.
#include <gtest/gtest.h>

#include <string>

#include "shared/printable.h"

namespace {

TEST(Printable, EscapesControlsAndBrokenUtf8AndKeepsTheRest) {
  using namespace std::string_literals;
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"", ""},
      {"game.sbr", "game.sbr"},
      {"replays/20240101-120000-s3-410.sbr", "replays/20240101-120000-s3-410.sbr"},
      {"sp\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x98\x80", "sp\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x98\x80"},  // 2, 3, 4 bytes
      {"\xED\x9F\xBF \xEF\xBF\xBD \xF4\x8F\xBF\xBF", "\xED\x9F\xBF \xEF\xBF\xBD \xF4\x8F\xBF\xBF"},  // edges that are valid
      // C0 controls, NUL among them, and DEL.
      {"a\nb\tc\x1B[31m"s, "a\\x0Ab\\x09c\\x1B[31m"},
      {"nul\0end\x7F"s, "nul\\x00end\\x7F"},
      // C1 controls are valid UTF-8 but controls all the same.
      {"\xC2\x85\xC2\x9F\xC2\xA0", "\\xC2\\x85\\xC2\\x9F\xC2\xA0"},
      // A backslash is doubled, so that a name holding "\x41" stays told apart.
      {"a\\x41", "a\\\\x41"},
      // Bytes that cannot start a sequence, and lone continuation bytes.
      {"\xFF\xFE\xC0\xC1\xF5", "\\xFF\\xFE\\xC0\\xC1\\xF5"},
      {"x\x80y\xBF", "x\\x80y\\xBF"},
      // Overlong forms, surrogates, past U+10FFFF: each byte on its own.
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      // Cut short, at the end or by another character: the valid rest stays.
      {"ab\xE2\x82", "ab\\xE2\\x82"},
      {"\xF0\x9F\x98.sbr", "\\xF0\\x9F\\x98.sbr"},
      {"\xE2\xC3\xA4", "\\xE2\xC3\xA4"},
      // Separators and direction overrides, which rearrange what is shown.
      {"a\xE2\x80\xA8" "b\xE2\x80\xAE" "c\xE2\x81\xA6", "a\\xE2\\x80\\xA8b\\xE2\\x80\\xAEc\\xE2\\x81\\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.bytes), c.shown) << "from " << ::testing::PrintToString(c.bytes);
}

}  // namespace
