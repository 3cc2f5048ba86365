// Bytes from outside (a file name from the command line) made safe to show
// where text is expected, as in the window's title: valid UTF-8 stays as it
// is, while control characters (C0, DEL, C1) and every byte that is not part
// of a well-formed UTF-8 sequence become \xNN, and a backslash becomes \\,
// so that what is shown names the bytes unambiguously.
#pragma once

#include <string>
#include <string_view>

std::string Printable(std::string_view bytes);
