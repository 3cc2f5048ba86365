#include "server/store_rows.h"

const char* StatusName(GameStatus status) {
  switch (status) {
    case GameStatus::Entered: return "entered";
    case GameStatus::Queued: return "queued";
    case GameStatus::Parked: return "parked";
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

std::int64_t RetryDelaySeconds(int attempts) {
  static constexpr std::int64_t Delays[] = {5, 30, 120, 600};
  constexpr int Last = static_cast<int>(sizeof Delays / sizeof Delays[0]) - 1;
  return Delays[attempts < 1 ? 0 : attempts > Last ? Last : attempts - 1];
}

bool QueuedJob::Retry(const std::string& why, std::int64_t now) {
  const int tried = attempts + 1;
  if (tried >= MaxQueueAttempts) return GiveBack(tried, 0, GameStatus::Parked, why);
  return GiveBack(tried, now + RetryDelaySeconds(tried), GameStatus::Queued, why);
}
