#include "shared/printable.h"

#include "shared/utf8.h"

namespace {

// The length of the well-formed UTF-8 sequence of a printable character at
// the start of `text`, 0 when there is none (stray or overlong bytes,
// surrogates, C1 controls, beyond U+10FFFF).
std::size_t PrintableSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  const std::size_t length = Utf8SequenceLength(lead);
  if (length < 2 || text.size() < length) return 0;
  char32_t code = Utf8LeadBits(lead, length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0xA0) return 0;  // C1 controls
  // Line and paragraph separators, bidirectional overrides and isolates
  // can rearrange what a terminal or a title shows.
  if (code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
    return 0;
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '\\') {
      out += "\\\\";
      ++at;
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++at;
    } else if (const std::size_t n = c >= 0x80 ? PrintableSequence(text.substr(at)) : 0; n > 0) {
      out.append(text.substr(at, n));
      at += n;
    } else {
      out += "\\x";
      out += Hex[c >> 4];
      out += Hex[c & 0xF];
      ++at;
    }
  }
  return out;
}
