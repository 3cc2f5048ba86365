// Text from outside as it may stand in the server's HTML pages.
#pragma once

#include <string>

// "&", "<", ">", '"' and "'" as entities: a name can hold any of them.
std::string HtmlEscape(const std::string& text);
