/*
 * Builds two complete HTML pages as strings, one of the world tables and one of the queue, from
 * data the caller has already fetched. Each page is appended to from top to bottom around the
 * shared PageHead. Titles, names, speeds, structure names and parked reasons pass through
 * HtmlEscape on the way in, while numbers and times are formatted here and go in as they are. No
 * state is kept between calls.
 */
#include "server/tables_page.h"

#include <ctime>

#include "shared/structure_names.h"

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the original text, so the "&" of an entity just written is not escaped again:
  // "a<b&c" gives "a&lt;b&amp;c". The bytes of multi-byte UTF-8 characters match no case and pass
  // unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Rfc3339(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Sized for a phone as for a desktop: the device's width, text in the
// browser's own size, and a table wider than the screen scrolled in its
// own box rather than shrinking the whole page.
constexpr const char* PageHead =
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<style>body{font-family:sans-serif;font-size:1rem;line-height:1.4;margin:1em auto;padding:0 1em;"
    "max-width:70em}h1{font-size:1.6rem}h2{font-size:1.25rem;margin-top:1.5em}"
    ".table{overflow-x:auto;margin-bottom:1.5em}table{border-collapse:collapse}"
    "th,td{padding:.35em .7em;text-align:left;white-space:nowrap}td.n{text-align:right}"
    "tr:nth-child(even) td{background:#f2f2f2}a{padding:.2em 0}"
    "p.play a{display:inline-block;font-size:1.15rem;padding:.5em 1em;border:1px solid;border-radius:.3em}</style>\n";

std::string TablesPage(const std::vector<PageTable>& tables, bool playLink, std::int64_t asOf) {
  std::string page = std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n") + PageHead +
                     "<title>StakBlok world tables</title>\n"
                     "</head>\n<body>\n<h1>StakBlok world tables</h1>\n";
  if (playLink) page += "<p class=\"play\"><a href=\"/play/\">Play StakBlok</a></p>\n";
  page += "<p>Every total here was played again by the server before it was entered.</p>\n";
  // Zero or a negative time leaves the notice out. Otherwise the time is cut by position from
  // Rfc3339's text: 2026-12-24T13:05:00Z gives 13:05:00 from offset 11 and 2026-12-24 from offset
  // 0, so a change of that format must change these offsets too.
  if (asOf > 0) {
    const std::string at = Rfc3339(asOf);
    page += "<p class=\"as-of\">As of " + at.substr(11, 8) + " UTC (" + at.substr(0, 10) +
            "): the games entered since are on their way.</p>\n";
  }
  for (const PageTable& table : tables) {
    page += "<h2>" + HtmlEscape(table.title) + "</h2>\n";
    if (table.entries.empty()) {
      page += "<p>No games yet.</p>\n";
      continue;
    }
    page += "<div class=\"table\"><table>\n<tr><th>Rank</th><th>Name</th><th>Total</th>";
    // The same flag decides the heading here and the cell in each row below. They must stay
    // together, at the same place in the order, or the later columns shift: nine columns with the
    // structure, eight without.
    if (table.withStructure) page += "<th>Structure</th>";
    page += "<th>Speed</th><th>Random squares</th><th>Date</th><th>Recording</th><th>Watch</th></tr>\n";
    for (const TableEntry& e : table.entries) {
      const std::string game = std::to_string(e.game);
      page += "<tr><td class=\"n\">" + std::to_string(e.rank) + "</td><td>" + HtmlEscape(e.name) +
              "</td><td class=\"n\">" + std::to_string(e.total) + "</td>";
      if (table.withStructure) page += "<td>" + HtmlEscape(StructureName(e.structure)) + "</td>";
      page += "<td>" + HtmlEscape(e.speed) + "</td><td class=\"n\">" + std::to_string(e.randomSquares) + "</td><td>" +
              Rfc3339(e.enteredAt) + "</td><td><a href=\"/api/games/" + game + "/recording\">game " + game +
              "</a></td><td><a href=\"/play/?game=" + game + "\">watch</a></td></tr>\n";
    }
    page += "</table></div>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

std::string QueuePage(const QueueState& state) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      + std::string(PageHead) + "<title>StakBlok queue</title>\n"
      "</head>\n<body>\n<h1>StakBlok queue</h1>\n"
      "<p>" + std::to_string(state.queued) + " queued, " + std::to_string(state.parked) + " parked.</p>\n";
  // Depends on the list, not on the count: with no games listed, the page ends after the totals
  // even if parked is above zero.
  if (!state.parkedGames.empty()) {
    // Parked: no verifier could judge them, time after time;
    // stakblok-server --requeue queues them again.
    page += "<h2>Parked games</h2>\n<table>\n<tr><th>Game</th><th>Attempts</th><th>Reason</th></tr>\n";
    for (const QueueState::Parked& p : state.parkedGames)
      page += "<tr><td class=\"n\">" + std::to_string(p.id) + "</td><td class=\"n\">" + std::to_string(p.attempts) +
              "</td><td>" + HtmlEscape(p.reason) + "</td></tr>\n";
    page += "</table>\n";
    // The list may hold fewer games than are parked: with 120 parked and 50 listed, the page says
    // the oldest 50 are shown. The size is cast so that both sides are compared as signed.
    if (state.parked > static_cast<std::int64_t>(state.parkedGames.size()))
      page += "<p>The oldest " + std::to_string(state.parkedGames.size()) + " shown.</p>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}
