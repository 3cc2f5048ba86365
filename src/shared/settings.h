// The game's only two settings.
#pragma once

#include <string_view>

// The welcome screen's credit line: exactly 14 characters.
extern const std::string_view CreditLine;
// Where the anniversary screen asks for comments to be sent.
extern const std::string_view CommentsAddress;
