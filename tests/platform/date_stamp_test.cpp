// The date and time that name a saved recording: the day the program
// started and the game's clock, which counts on past midnight.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/date_stamp.h"

namespace {

// The stamp is local time: these cases are in UTC, and the zone the tests
// were given is put back after them.
class DateStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    hadZone_ = zone != nullptr;
    if (hadZone_) zone_ = zone;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_) setenv("TZ", zone_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string zone_;
};

TEST_F(DateStampTest, TheStartDayAndTheClock) {
  constexpr long long Day = 1703340000;  // 2023-12-23 14:00:00 UTC: any moment of the day names it
  struct Case {
    long double seconds;
    const char* stamp;
  };
  const Case cases[] = {
      {0, "20231223-000000"},
      {51302.9L, "20231223-141502"},   // the whole second it is in
      {86399.99L, "20231223-235959"},
      {86400 + 65, "20231224-000105"}, // the clock has run past midnight
      {-3, "20231223-000000"},         // never before the day began
  };
  for (const Case& c : cases) EXPECT_EQ(PosixDateAndTime(Day, c.seconds), c.stamp) << static_cast<double>(c.seconds);
  EXPECT_EQ(PosixDateAndTime(Day - 14 * 3600 + 86399, 0), "20231223-000000");
}

}  // namespace
