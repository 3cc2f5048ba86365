// A world database filled with entered games for the benchmarks that read
// the tables: written through the store, not verified, since only the
// reading is measured.
#pragma once

#include <string>

class Store;

// `rows` entered games over the six structures, of varied totals, each its
// own transaction as a submission's is; false with `why` on failure.
bool AddEnteredGames(Store& store, int rows, std::string& why);
