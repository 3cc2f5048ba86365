/*
 * Formats the number first and then settles its leading character, so padding to a width comes
 * last.
 */
#include "text/number_text.h"

#include <cmath>
#include <cstdio>

std::string NumberText(std::int64_t value) {
  std::string digits = std::to_string(value);
  return value < 0 ? digits : " " + digits;
}

std::string NumberText(float value) {
  if (std::isnan(value)) return " NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : " Inf";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.7G", static_cast<double>(value));
  std::string text = buffer;
  // %G leaves no trailing zeros in the fraction, but may leave a lone point.
  if (!text.empty() && text.back() == '.') text.pop_back();
  // The sign is read from the text, so negative zero stays "-0" without a blank.
  return text[0] == '-' ? text : " " + text;
}

std::string NumberTextRight(std::int64_t value, int width) {
  std::string text = NumberText(value);
  // 42 at width 5 starts as " 42", so two more blanks go in front.
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
  return text;
}
