/*
 * Turns a game's status into the database's word and back; the two lists must match.
 */
#include "server/store_rows.h"

const char* StatusName(GameStatus status) {
  switch (status) {
    case GameStatus::Entered: return "entered";
    case GameStatus::Queued: return "queued";
    case GameStatus::Parked: return "parked";
    // Leaves the switch for the return below, which out-of-range values share.
    case GameStatus::Refused: break;
  }
  return "refused";
}

GameStatus StatusOf(std::string_view name) {
  if (name == "entered") return GameStatus::Entered;
  if (name == "queued") return GameStatus::Queued;
  if (name == "parked") return GameStatus::Parked;
  return GameStatus::Refused;
}
