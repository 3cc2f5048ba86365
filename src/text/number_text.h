// Numbers as the game writes them: a blank before a number that is zero or
// positive, a minus sign before a negative one.
#pragma once

#include <cstdint>
#include <string>

std::string NumberText(std::int64_t value);
// A single-precision value in at most 7 significant digits, without a
// trailing ".0" (2.5 gives " 2.5", 12 gives " 12").
std::string NumberText(float value);
// NumberText led by blanks to `width` characters; a longer text is kept whole.
std::string NumberTextRight(std::int64_t value, int width);
