// --tones FILE: a line per PlayTone call, "START FREQUENCY TICKS".
#pragma once

#include <string>

void OpenToneLog(const std::string& path, long double runStart);
void LogTone(long double start, long double frequency, long double ticks);

// One line of the log, without its newline: the start in seconds since the
// run began, the frequency in whole hertz, the length in ticks. The web
// page keeps the same lines for its tests.
std::string ToneLogLine(long double sinceRunStart, long double frequency, long double ticks);
