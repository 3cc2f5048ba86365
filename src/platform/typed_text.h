// Typed text as the game's keys: every backend that is given text (a
// terminal, a window's text input, the web page's keys) types it in the
// PC's own character codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text typed as UTF-8 in the PC's code page 437: printable ASCII as itself,
// other characters that the code page has as their code 128 to 255; the
// rest (and control characters) are dropped.
std::vector<std::string> TextKeyCodes(std::string_view utf8);
