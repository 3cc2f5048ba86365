#include "server/tables_page.h"

#include <ctime>

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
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

std::string TablesPage(const std::vector<PageTable>& tables) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>StakBlok world tables</title>\n"
      "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin-bottom:2em}"
      "th,td{padding:.2em .8em;text-align:left}td.n{text-align:right}</style>\n"
      "</head>\n<body>\n<h1>StakBlok world tables</h1>\n"
      "<p>Every total here was played again by the server before it was entered.</p>\n";
  for (const PageTable& table : tables) {
    page += "<h2>" + HtmlEscape(table.title) + "</h2>\n";
    if (table.entries.empty()) {
      page += "<p>No games yet.</p>\n";
      continue;
    }
    page += "<table>\n<tr><th>Rank</th><th>Name</th><th>Total</th><th>Speed</th><th>Random squares</th>"
            "<th>Date</th><th>Recording</th><th>Watch</th></tr>\n";
    for (const TableEntry& e : table.entries) {
      const std::string game = std::to_string(e.game);
      page += "<tr><td class=\"n\">" + std::to_string(e.rank) + "</td><td>" + HtmlEscape(e.name) +
              "</td><td class=\"n\">" + std::to_string(e.total) + "</td><td>" + HtmlEscape(e.speed) +
              "</td><td class=\"n\">" + std::to_string(e.randomSquares) + "</td><td>" + Rfc3339(e.enteredAt) +
              "</td><td><a href=\"/api/games/" + game + "/recording\">game " + game + "</a></td><td><a href=\"/play/?game=" + game +
              "\">watch</a></td></tr>\n";
    }
    page += "</table>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

std::string QueuePage(const QueueState& state) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>StakBlok queue</title>\n"
      "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
      "th,td{padding:.2em .8em;text-align:left}td.n{text-align:right}</style>\n"
      "</head>\n<body>\n<h1>StakBlok queue</h1>\n"
      "<p>" + std::to_string(state.queued) + " queued, " + std::to_string(state.parked) + " parked.</p>\n";
  if (!state.parkedGames.empty()) {
    // Parked: no verifier could judge them, time after time;
    // stakblok-server --requeue queues them again.
    page += "<h2>Parked games</h2>\n<table>\n<tr><th>Game</th><th>Attempts</th><th>Reason</th></tr>\n";
    for (const QueueState::Parked& p : state.parkedGames)
      page += "<tr><td class=\"n\">" + std::to_string(p.id) + "</td><td class=\"n\">" + std::to_string(p.attempts) +
              "</td><td>" + HtmlEscape(p.reason) + "</td></tr>\n";
    page += "</table>\n";
    if (state.parked > static_cast<std::int64_t>(state.parkedGames.size()))
      page += "<p>The oldest " + std::to_string(state.parkedGames.size()) + " shown.</p>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}
