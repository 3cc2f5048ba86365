/*
 * Parses key scripts into steps and compares them, flattened to one string per step, with tables
 * of expected values. Faulty scripts have to fail with a message naming the line and leave no
 * steps behind.
 */
#include <gtest/gtest.h>

#include "platform/key_script.h"

namespace {

struct Case {
  const char* script;
  std::vector<std::string> keys;  // Key steps; "wait:S" and "shot:F" for the others
};

std::vector<std::string> Flatten(const std::vector<ScriptStep>& steps) {
  std::vector<std::string> out;
  for (const ScriptStep& s : steps) {
    // std::to_string writes six decimals, so 0.25 becomes wait:0.250000 in the tables.
    if (s.kind == ScriptStep::Kind::Key) out.push_back(s.key);
    else if (s.kind == ScriptStep::Kind::Wait) out.push_back("wait:" + std::to_string(static_cast<double>(s.seconds)));
    else out.push_back("shot:" + s.file);
  }
  return out;
}

TEST(KeyScript, ParsesKeysTextWaitsAndShots) {
  // Arrow and function keys are a NUL and a code. They are spelt as character lists, because a
  // string literal would stop at the NUL.
  const Case cases[] = {
      {"Enter Esc Backspace Tab Space", {"\r", "\x1b", "\b", "\t", " "}},
      {"Up Down Left Right Del", {{'\0', 'H'}, {'\0', 'P'}, {'\0', 'K'}, {'\0', 'M'}, {'\0', 'S'}}},
      {"F1 F2 F10 F11 F12", {{'\0', ';'}, {'\0', '<'}, {'\0', 'D'}, {'\0', '\x85'}, {'\0', '\x86'}}},
      {"y N 3 .", {"y", "N", "3", "."}},
      {"\"a b\" # comment \"no\"\nz", {"a", " ", "b", "z"}},
      {"enter ESC", {"\r", "\x1b"}},
      {"wait 0.25 shot out.png", {"wait:0.250000", "shot:out.png"}},
      {"CtrlBackspace", {"\x7f"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(ParseKeyScript(c.script, steps, error)) << c.script << ": " << error;
    EXPECT_EQ(Flatten(steps), c.keys) << c.script;
  }
}

TEST(KeyScript, RejectsFaultsNamingTheLine) {
  for (const char* script : {"Enter\nFoo", "wait", "wait x", "wait -1", "wait 1e400", "shot", "\"open"}) {
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_FALSE(ParseKeyScript(script, steps, error)) << script;
    EXPECT_NE(error.find("line"), std::string::npos) << script;
    EXPECT_TRUE(steps.empty());
  }
  std::vector<ScriptStep> steps;
  std::string error;
  ParseKeyScript("Enter\n\nFoo", steps, error);
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

}  // namespace
