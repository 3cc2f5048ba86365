// Text from outside (a recording's fields, a file's name) made safe to
// print on a terminal or in a title: nothing in it can move the cursor,
// start a new line or mimic another message.
#pragma once

#include <string>
#include <string_view>

// Printable ASCII and well-formed UTF-8 of printable characters stay as
// they are; a backslash becomes "\\", every other byte "\xNN".
std::string Printable(std::string_view text);
