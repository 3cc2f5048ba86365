// What reaches the terminal from a recording's fields or a file's name.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "shared/printable.h"

namespace {

// The expected text spells an escape out in visible characters: "\\x0a" is a backslash followed by
// x0a. The input is a std::string because one case holds a NUL, where a C string would end.
struct Case {
  const char* what;
  std::string text;
  std::string shown;
};

class PrintableTest : public ::testing::TestWithParam<Case> {};

TEST_P(PrintableTest, ShowsTheTextWithNothingThatCanMoveTheCursor) { EXPECT_EQ(Printable(GetParam().text), GetParam().shown); }

// Doubling the backslash keeps the result unambiguous: the five characters a\x0a come out as six,
// a\\x0a, which a real line end does not produce.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTest,
    ::testing::Values(Case{"plain", "Normal game.sbr", "Normal game.sbr"},
                      Case{"a line end that would forge a verdict", "\n: verified\n", "\\x0a: verified\\x0a"},
                      Case{"escape sequence and delete", "\x1b[2J\x7f", "\\x1b[2J\\x7f"},
                      Case{"the backslash itself", "a\\x0a", "a\\\\x0a"},
                      Case{"well-formed UTF-8", "Sp\xc3\xa4t \xe2\x82\xac", "Sp\xc3\xa4t \xe2\x82\xac"},
                      Case{"a stray and a cut-off sequence", "\xa4 \xe2\x82", "\\xa4 \\xe2\\x82"},
                      Case{"overlong slash and a surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
                      Case{"a C1 control and a direction override", "\xc2\x9b\xe2\x80\xae", "\\xc2\\x9b\\xe2\\x80\\xae"},
                      Case{"a NUL inside", std::string("a\0b", 3), "a\\x00b"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      // Test names may not hold spaces or punctuation and must differ, so "a NUL inside" becomes
      // a_NUL_inside.
      for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
