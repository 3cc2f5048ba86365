// The game's time unit: the PC's timer tick, 18.2 a second. The clock counts
// in it and a recording's pace is judged in it.
#pragma once

constexpr long double TicksPerSecond = 18.2L;
