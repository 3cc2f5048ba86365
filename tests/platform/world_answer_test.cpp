// The world server's answer to a game sent, as the desktop's link reads it:
// an entered game's ranks and structure are taken only as the game can
// have them.
#include <gtest/gtest.h>

#include "platform/posix/world_link.h"

namespace {

TEST(WorldAnswerOf, AnEnteredGameKeepsTheRanksAndStructureTheGameCanHave) {
  struct Case {
    const char* body;
    int rank, structure, allRank;
  };
  const Case cases[] = {
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 2, "structure": 3, "allRank": 5})", 2, 3, 5},
      // An older server's, which says neither.
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 2})", 2, 0, 0},
      // No structure of the game's, and no rank at all.
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 2, "structure": 9, "allRank": -4})", 2, 0, 0},
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 2, "structure": "3", "allRank": 1.5})", 2, 0, 0},
  };
  for (const Case& c : cases) {
    const WorldAnswer answer = WorldAnswerOf(201, "application/json", c.body);
    EXPECT_EQ(answer.kind, WorldAnswer::Kind::Entered) << c.body;
    EXPECT_EQ(answer.game, 7) << c.body;
    EXPECT_EQ(answer.total, 120) << c.body;
    EXPECT_EQ(answer.rank, c.rank) << c.body;
    EXPECT_EQ(answer.structure, c.structure) << c.body;
    EXPECT_EQ(answer.allRank, c.allRank) << c.body;
  }
  // The same from a proxy's page is no answer of the server's.
  EXPECT_EQ(WorldAnswerOf(201, "text/html", "<p>entered</p>").kind, WorldAnswer::Kind::NotNow);
}

}  // namespace
