// The PC keyboard's own typematic repeat, which the window and the web page
// make themselves in place of the system's or the browser's repeats.
#pragma once

#include <string>
#include <vector>

// The first repeat half a second after the press, then 10.9 repeats a
// second, whatever the system's setting.
constexpr long double TypematicDelaySeconds = 0.5L;
constexpr long double TypematicRatePerSecond = 10.9L;

// How many repeats a key held for `heldSeconds` has made.
long long TypematicRepeats(long double heldSeconds);

// The repeats fallen due by `now` of the key pressed at `pressedAt` that
// types `codes` each time, `repeated` of them already made (and counted on
// here). After a long stall only as many as the BIOS queue holds.
std::vector<std::string> DueTypematicRepeats(const std::vector<std::string>& codes, long double pressedAt,
                                             long long& repeated, long double now);

// When its next repeat falls due (infinity when it types nothing).
long double NextTypematicRepeatAt(const std::vector<std::string>& codes, long double pressedAt, long long repeated);
