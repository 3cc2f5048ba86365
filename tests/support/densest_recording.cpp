/*
 * Encodes the base game once to measure everything but its clock, then sizes the clock to stay
 * within the game limit.
 */
#include "support/densest_recording.h"

std::string DensestRecording(ReplayGame base) {
  const std::size_t overhead = EncodeReplay({base}).size() - base.answers.clock.size();
  base.answers.clock.assign(ReplayMaxGameBytes - overhead - 16, '\x01');
  std::string file = EncodeReplay({base});
  while (file.size() + (file.size() - ReplayHeaderBytes) <= ReplayMaxFileBytes) AppendReplayGame(file, base);
  return file;
}
