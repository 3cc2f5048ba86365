// The verdict's fields as the game writes them and the server reads them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/verdict_fields.h"

namespace {

// Compares field by field, so a field added to VerdictFields must be added here too, or the round
// trip below would pass even when that field is lost.
bool Same(const VerdictFields& a, const VerdictFields& b) {
  return a.outcome == b.outcome && a.structure == b.structure && a.speed == b.speed &&
         a.randomSquares == b.randomSquares && a.forcedShape == b.forcedShape && a.total == b.total &&
         a.toEnd == b.toEnd && a.reason == b.reason;
}

TEST(VerdictFields, EveryVerdictReadsBackAsItWasWritten) {
  // Values stand in the order outcome, structure, speed, randomSquares, forcedShape, total, toEnd,
  // reason. The total -2147483647 - 1 is the lowest 32-bit int, written as a subtraction because
  // 2147483648 does not fit an int.
  const std::vector<VerdictFields> verdicts = {
      {VerdictOutcome::Verified, 3, "Hyper Fast", 24, "", 441, true, ""},
      {VerdictOutcome::Verified, 0, "", 0, "", 0, false, ""},  // no game begun
      {VerdictOutcome::Verified, 6, "Slow", 100, "12", -2147483647 - 1, false, ""},
      // A value's tabs, line ends and backslashes come back as they were.
      {VerdictOutcome::Verified, 1, "a\tb\\t\n\r=x", 0, "", 5, true, ""},
      {VerdictOutcome::WentAnotherWay, 0, "", 0, "", 0, false, "went another way at piece 3, tick 40: total"},
      {VerdictOutcome::Refused, 0, "", 0, "", 0, false, "game 1: bad\\x1B[2J\tname=\\\nend\\"},
  };
  for (const VerdictFields& v : verdicts) {
    const std::string line = FormatVerdictFields(v);
    // Line ends inside a value must leave the writer escaped, since a raw one would split the
    // verdict over two lines.
    EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;
    VerdictFields read;
    std::string why;
    // A failed parse ends the test here, as comparing a half-filled result would say nothing.
    ASSERT_TRUE(ParseVerdictFields(line, read, why)) << why << ": " << line;
    EXPECT_TRUE(Same(read, v)) << line;
  }
  // Pins the exact text, which the round trip cannot: a name changed in writer and reader alike
  // would still read back. Empty forcedShape and reason leave no field behind.
  EXPECT_EQ(FormatVerdictFields({VerdictOutcome::Verified, 3, "Normal", 0, "", 173, true, ""}),
            "verdict=verified\tstructure=3\tspeed=Normal\trandom-squares=0\ttotal=173\tto-end=yes");
}

TEST(VerdictFields, ALineThatIsNoVerdictIsRefused) {
  const std::string good = "verdict=verified\tstructure=3\tspeed=Normal\trandom-squares=0\ttotal=173\tto-end=yes";
  // A refusal needs a reason that is not empty. The total 99999999999 is past 32 bits, a closing
  // tab opens an empty field, and the long reason passes MaxVerdictLineBytes by the 23 bytes
  // before it.
  const std::vector<std::string> lines = {
           std::string(), std::string("verified"), std::string("structure 3, total 5: verified"),
           std::string("verdict=won"), std::string("verdict=refused"), std::string("verdict=refused\treason="),
           good + "\tto-end=no",                                      // a field twice
           good + "\tcolour=red",                                     // one it does not have
           good.substr(0, good.find("\tto-end")),                     // one missing
           "verdict=verified\tstructure=3\tspeed=N\trandom-squares=0\ttotal=5\tto-end=maybe",
           "verdict=verified\tstructure=x3\tspeed=N\trandom-squares=0\ttotal=5\tto-end=no",
           "verdict=verified\tstructure=3\tspeed=N\trandom-squares=0\ttotal=99999999999\tto-end=no",
           "verdict=verified\tstructure=3\tspeed=N\trandom-squares=0\ttotal=5\tto-end=no\t",
           "verdict=refused\treason=a\\qb",                           // no such escape
           "verdict=refused\treason=ends in\\",
           "verdict=refused\treason=two\nlines",
           "verdict=refused\treason=" + std::string(MaxVerdictLineBytes, 'x'),
           "=refused\treason=x",
  };
  for (const std::string& line : lines) {
    // Fresh for each line, so that an earlier line's message cannot satisfy the check on why.
    VerdictFields read;
    std::string why;
    EXPECT_FALSE(ParseVerdictFields(line, read, why)) << line;
    EXPECT_FALSE(why.empty()) << line;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

}  // namespace
