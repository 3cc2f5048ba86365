/*
 * Reports a failed start and ends the program after a key.
 */
#include "platform/start_failure.h"

#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/screen.h"

void FailStartUp(std::string_view message, const std::string& path, DataFileState state) {
  ConsoleWriteLine(message);
  // Marked before the wait, which may itself end the program.
  MarkStartupFailure();
  if (state == DataFileState::Empty) RemoveEmptyFile(path);
  WaitForKey();
  EndProgram();
}
