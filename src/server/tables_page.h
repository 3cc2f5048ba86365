// The world tables as one plain HTML page, readable without JavaScript.
#pragma once

#include <string>
#include <vector>

#include "server/store.h"

struct PageTable {
  std::string title;
  std::vector<TableEntry> entries;
  bool withStructure = false;  // the table of all structures says each game's
};
// `playLink`: the server serves the web game at /play/, and the page links to it.
std::string TablesPage(const std::vector<PageTable>& tables, bool playLink);

// The operator's view of the queue: how many games wait and how many are
// parked, and the parked ones' numbers and reasons. No address is shown.
std::string QueuePage(const QueueState& state);
