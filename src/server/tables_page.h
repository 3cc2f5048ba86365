// The world tables as one plain HTML page, readable without JavaScript.
#pragma once

#include <string>
#include <vector>

#include "server/store.h"

// "&", "<", ">", '"' and "'" as entities: a name can hold any of them.
std::string HtmlEscape(const std::string& text);
// RFC 3339 in UTC: 2026-12-24T13:05:00Z.
std::string Rfc3339(std::int64_t seconds);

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
