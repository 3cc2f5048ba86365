// The verdict of one recorded game played back, as a line of fields that
// a program reads: `stakblok --verify FILE --verdict-fields` prints one such
// line for each game it judges, and the world server reads them instead of
// the sentences people read. A line is "name=value" fields separated by
// tabs; a value keeps no tab, line end or backslash of its own (each is
// written as a backslash and a letter, "\t", "\n", "\r", "\\").
//
//   verdict=verified  structure=S  speed=NAME  random-squares=R
//                     [forced-shape=N]  total=T  to-end=yes|no
//   verdict=went-another-way  reason=LINE
//   verdict=refused  reason=LINE
//
// "to-end=yes": the well filled and the game went back to the menu after
// its final score, as recorded; "no": the program ended during the game
// (the window closed, the quit question's yes, or no game begun at all).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class VerdictOutcome { Verified, WentAnotherWay, Refused };

struct VerdictFields {
  VerdictOutcome outcome = VerdictOutcome::Refused;
  // Verified: what the playback gave.
  int structure = 0;
  std::string speed;
  int randomSquares = 0;
  std::string forcedShape;  // the shape a command-line number forced, as the game shows it; "" when none
  std::int32_t total = 0;
  bool toEnd = false;
  // Otherwise: the one line that says why.
  std::string reason;
};

// A line is at most this long; a longer one is not a verdict.
constexpr std::size_t MaxVerdictLineBytes = 4096;

// The fields in one line, without its line end.
std::string FormatVerdictFields(const VerdictFields& verdict);
// A line (without its line end) read back: false, with `why` in one line,
// when it is not one that FormatVerdictFields makes.
bool ParseVerdictFields(std::string_view line, VerdictFields& verdict, std::string& why);
