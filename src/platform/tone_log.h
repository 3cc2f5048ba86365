// --tones FILE: a line per PlayTone call, "START FREQUENCY TICKS".
#pragma once

#include <string>

void OpenToneLog(const std::string& path, long double runStart);
void LogTone(long double start, long double frequency, long double ticks);
