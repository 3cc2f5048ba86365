/*
 * Escapes each character, then puts a zero-width \& before a leading dot or quote.
 */
#include "shared/troff.h"

std::string Troff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}
