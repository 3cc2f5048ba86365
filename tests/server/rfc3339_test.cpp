// The server's times in its answers, read back as the game reads a
// challenge's expiry.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/world_link.h"
#include "server/rfc3339.h"

namespace {

TEST(Rfc3339, InUtcAndReadBackByTheGame) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {1798117500, "2026-12-24T13:05:00Z"},
      {2147483648, "2038-01-19T03:14:08Z"},  // past 32-bit seconds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rfc3339(c.seconds), c.text);
    std::int64_t read = -1;
    EXPECT_TRUE(Rfc3339Seconds(Rfc3339(c.seconds), read)) << c.text;
    EXPECT_EQ(read, c.seconds) << c.text;
  }
}

}  // namespace
