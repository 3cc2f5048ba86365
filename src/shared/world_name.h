// The name a game goes to the world tables under: one rule for the game's
// --name, its outbox, the web page's name field and the server itself.
#pragma once

#include <string_view>

// 1 to 24 printable ASCII characters, not blanks alone.
bool IsWorldName(std::string_view name);
