// The command line and the shape number read from its tail, on any words:
// the options are taken or refused without harm, a clock lies in its day,
// the leading number of any text is what a correctly rounding decimal
// reader makes of its longest number prefix (never NaN, infinite only past
// the range), and the forced shape is 0 or a number from 1 to 44.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "game/next_shape.h"
#include "game/shapes.h"
#include "platform/program.h"
#include "command_line.h"

namespace {

// The number the text begins with, read by the standard library: blanks,
// then an optional sign and a decimal number with at least one digit.
void RequireLeadingNumber(std::string_view text) {
  const long double value = LeadingNumber(text);
  FUZZ_REQUIRE(!std::isnan(value), std::string(text));
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) i = text.size();
  const bool plus = i < text.size() && text[i] == '+';
  if (plus) ++i;
  const std::size_t digitsAt = !plus && i < text.size() && text[i] == '-' ? i + 1 : i;
  auto isDigit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  const bool number = isDigit(digitsAt) || (digitsAt < text.size() && text[digitsAt] == '.' && isDigit(digitsAt + 1));
  if (!number) {
    FUZZ_REQUIRE(value == 0, std::string(text));
    return;
  }
  long double expected = 0;
  const auto [end, failure] = std::from_chars(text.data() + i, text.data() + text.size(), expected);
  if (failure == std::errc::result_out_of_range) {
    FUZZ_REQUIRE(std::isinf(value) || std::fabs(value) < LDBL_MIN, std::string(text));
    return;
  }
  FUZZ_REQUIRE(failure == std::errc{}, std::string(text));
  FUZZ_REQUIRE(value == expected, std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RequireLeadingNumber(text);

  // The input as the program's words, split at NUL.
  std::vector<std::string> words = {"stakblok"};
  for (std::size_t start = 0; start <= text.size() && words.size() < 64;) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  CommandLine line;
  std::string error;
  const CommandLineOutcome outcome = ParseCommandLine(static_cast<int>(words.size()), argv.data(), line, error);
  if (outcome == CommandLineOutcome::Error) FUZZ_REQUIRE(!error.empty());
  if (outcome != CommandLineOutcome::Run) return 0;
  if (line.clockGiven) FUZZ_REQUIRE(line.headless && line.clockStart >= 0 && line.clockStart < 86400);

  SetCommandTail(line.tail);
  const std::string tail = CommandTail();
  FUZZ_REQUIRE(tail.empty() || tail[0] != ' ');
  for (const char c : tail) FUZZ_REQUIRE(!(c >= 'a' && c <= 'z'), tail);
  RequireLeadingNumber(tail);
  const float shape = CommandLineShape();
  FUZZ_REQUIRE(shape == 0 || (shape >= 1 && shape <= ShapeCount), tail);
  const long double leading = LeadingNumber(tail);
  FUZZ_REQUIRE(shape == (leading >= 1 && leading <= ShapeCount ? static_cast<float>(leading) : 0.0f), tail);
  return 0;
}
