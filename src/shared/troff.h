// Text for a manual page: troff needs its backslashes and hyphens, and a
// leading dot or quote, escaped.
#pragma once

#include <string>
#include <string_view>

std::string Troff(std::string_view text);
