// The key the page's store keeps a path under.
#pragma once

#include <string>
#include <string_view>

// The game's folder on the page: store.js makes it and starts the program
// in it. The keys are relative to it, so it must never move: the keys of
// the files already stored in players' browsers would change with it.
inline constexpr std::string_view WebGameFolder = "/stakblok";

// The path resolved as the program's current folder (the game's) would
// resolve it, then relative to the game's folder: "STAKBLOK.HSC",
// "./STAKBLOK.HSC" and "/stakblok/STAKBLOK.HSC" are one file, "replays/" and
// "replays" one folder, and the game's folder itself is "". A path outside
// it keeps its absolute form ("/" for the root).
std::string WebStoreKey(std::string_view path);
