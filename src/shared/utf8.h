// The lead bytes of UTF-8, for every reader of typed or stored text.
#pragma once

#include <cstddef>

// The length of the UTF-8 sequence that `lead` begins: 1 for ASCII, 2 to 4
// for a lead byte, 0 for a byte that begins none (a continuation byte, C0
// and C1, which could only begin an overlong ASCII, and F5 to FF, beyond
// U+10FFFF).
constexpr std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The bits of the code point that the lead byte of a sequence of `length`
// (1 to 4) holds.
constexpr char32_t Utf8LeadBits(unsigned char lead, std::size_t length) {
  return length <= 1 ? lead : lead & (0x7Fu >> length);
}
