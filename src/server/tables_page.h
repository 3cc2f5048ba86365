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
// `asOf`: the tables come from a replica that far behind (seconds since
// 1970, UTC), and the page says so; 0: they are as new as they come.
std::string TablesPage(const std::vector<PageTable>& tables, bool playLink, std::int64_t asOf = 0);

// The operator's view of the queue: how many games wait and how many are
// parked, and the parked ones' numbers and reasons. No address is shown.
std::string QueuePage(const QueueState& state);
