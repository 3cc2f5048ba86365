#include "server/routes.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/replay_file.h"
#include "platform/world_link.h"
#include "shared/printable.h"
#include "shared/structure_names.h"
#include "server/http_server.h"
#include "server/judging.h"
#include "server/queue.h"
#include "server/rate_limits.h"
#include "server/replica_reads.h"
#include "server/store_rows.h"
#include "server/table_answers.h"
#include "server/tables_page.h"
#include "server/tokens_in_verification.h"
#include "server/web_files.h"

using nlohmann::json;

namespace {

// Whatever a stored field holds, the answer is valid UTF-8.
std::string JsonText(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

void Send(HttpResponse& res, int status, const json& body) {
  res.status = status;
  res.SetBody(JsonText(body), "application/json");
}

// Seconds a client is told to wait after a 503: our trouble, which passes.
constexpr int BusySeconds = 5;
// And when its own queued games are many: about one verification's time.
constexpr int QueueRetrySeconds = 30;

void Error(HttpResponse& res, int status, const std::string& why) {
  Send(res, status, json{{"error", why}});
  if (status == 503) res.headers.emplace_back("Retry-After", std::to_string(BusySeconds));
}

// 429: the client asks more than its share, and may ask again in `seconds`.
void TooMany(HttpResponse& res, const std::string& why, int seconds) {
  Send(res, 429, json{{"error", why}});
  res.headers.emplace_back("Retry-After", std::to_string(seconds));
}

// 429 with the wait when `limits` has no token left for the client.
bool Limited(RateLimits* limits, const HttpRequest& req, HttpResponse& res, const char* what) {
  if (!limits) return false;
  const int wait = limits->Take(req.clientKey, std::chrono::steady_clock::now());
  if (wait == 0) return false;
  TooMany(res, std::string("too many ") + what + " from one address; try again later", wait);
  return true;
}

// getrandom may give fewer bytes than asked, or be interrupted by a signal before it gives any, so
// it is called until n are there. On false, out may be partly filled and must not be used.
bool RandomBytes(void* out, std::size_t n) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = getrandom(bytes + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Two digits a byte, the high half first: the 16 bytes of a token become 32 characters.
std::string Hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Padded to 16 digits, so 255 gives 00000000000000ff; the seventeenth place holds the terminating
// zero. As text, the seed survives JSON readers that keep numbers as doubles, which are exact only
// up to 2 to the 53rd.
std::string SeedText(std::uint64_t seed) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(seed));
  return text;
}

// A whole number of at most 18 digits, or -1.
std::int64_t WholeNumber(const std::string& text) {
  // Nineteen digits could pass the int64 limit, eighteen cannot. A sign is refused like any other
  // non-digit, so a result of -1 can only mean a bad text.
  if (text.empty() || text.size() > 18) return -1;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

json EntryJson(const TableEntry& e) {
  return json{{"rank", e.rank},   {"name", e.name},          {"total", e.total},
              {"speed", e.speed}, {"randomSquares", e.randomSquares}, {"date", Rfc3339(e.enteredAt)},
              {"game", e.game}};
}

void PostChallenge(Service& service, HttpResponse& res) {
  unsigned char token[16];
  std::uint64_t seed = 0;
  if (!RandomBytes(token, sizeof token) || !RandomBytes(&seed, sizeof seed)) {
    Error(res, 500, "no random numbers to be had");
    return;
  }
  Challenge challenge{Hex(token, sizeof token), seed, service.now() + ChallengeSeconds, false};
  if (!service.store->AddChallenge(challenge)) {
    Error(res, 503, "the database cannot take the challenge");
    return;
  }
  Send(res, 201, json{{"token", challenge.token}, {"seed", SeedText(seed)}, {"expires", Rfc3339(challenge.expires)}});
}

// Said of a token whose game is stored: a resend of that game is answered
// as the first sending was instead (AnswerResent).
constexpr const char* TokenUsed = "the token has been used";

// What may be refused before the game is played again: the client's fault,
// said in one line, and nothing written.
bool CheckSubmission(Service& service, const HttpRequest& req, ReplayGame& recorded, std::string& why,
                     int& status) {
  status = 400;
  // The query alone says token and name: a form's body would be read as
  // more of them.
  if (const std::string* type = req.Header("content-type"); type && *type != "application/octet-stream") {
    status = 415;
    why = "the recording goes as application/octet-stream";
    return false;
  }
  const std::string token = req.ParamOr("token");
  const std::string name = req.ParamOr("name");
  if (!IsWorldName(name)) {
    why = "a name is 1 to 24 printable characters";
    return false;
  }
  Challenge found;
  const Lookup lookup = service.store->FindChallenge(token, found);
  if (lookup != Lookup::Found) {
    status = lookup == Lookup::Missing ? 403 : 503;
    why = lookup == Lookup::Missing ? "unknown token: take a challenge first" : "the database does not answer";
    return false;
  }
  const Challenge* challenge = &found;
  if (challenge->used) {
    status = 409;
    why = TokenUsed;
    return false;
  }
  if (challenge->expires <= service.now()) {
    status = 403;
    why = "the token has expired";
    return false;
  }
  if (req.body.size() > MaxRecordingBytes) {
    status = 413;
    why = "a recording is one game of at most 1 MiB";
    return false;
  }
  return CheckBeforePlaying(req.body, challenge->seed, service.verify.version, recorded, why, status);
}

// A table as the readers see it: from the replica while it is in use.
// `asOf`: how new a replica's tables are at least; 0 from the primary.
bool ReadTable(Service& service, int structure, int limit, std::vector<TableEntry>& entries, std::int64_t& asOf) {
  asOf = 0;
  if (service.replica) return service.replica->Table(structure, limit, entries, asOf);
  return service.store->Table(structure, limit, entries);
}

// The answer `key` as TableAnswers keeps it, or made now without one.
std::shared_ptr<const TableAnswer> Answer(Service& service, int key, const std::function<bool(std::string&)>& make) {
  if (service.answers) return service.answers->Get(key, make);
  std::string body;
  if (!make(body)) return nullptr;
  auto made = std::make_shared<TableAnswer>();
  made->body = std::move(body);
  return made;
}

// A kept answer goes out as it is kept, compressed when the client takes
// it so: neither form is copied or compressed again for a reader.
void SendKept(const HttpRequest& req, HttpResponse& res, const std::shared_ptr<const TableAnswer>& answer,
              const char* type) {
  res.status = 200;
  res.contentType = type;
  res.headers.emplace_back("Vary", "Accept-Encoding");
  const std::string* accepted = req.Header("accept-encoding");
  if (accepted && !answer->gzip.empty() && AcceptsGzip(*accepted)) {
    res.headers.emplace_back("Content-Encoding", "gzip");
    res.body = std::shared_ptr<const std::string>(answer, &answer->gzip);
  } else {
    res.body = std::shared_ptr<const std::string>(answer, &answer->body);
  }
}

// A stored game's answer, as its sending is told it now: entered with its
// total and rank, queued, or refused with the reason.
void AnswerGame(Service& service, std::int64_t id, GameStatus status, const std::string& reason,
                std::int32_t total, int structure, HttpResponse& res) {
  switch (status) {
    case GameStatus::Entered:
      Send(res, 201, json{{"game", id}, {"status", "entered"}, {"total", total},
                          {"rank", service.store->RankOf(id, structure)}, {"structure", structure},
                          {"allRank", service.store->RankOf(id, 0)}});
      return;
    case GameStatus::Queued: Send(res, 202, json{{"game", id}, {"status", "queued"}}); return;
    // Held for the operator (no verifier here could judge it): the client
    // keeps it and hears again later.
    case GameStatus::Parked: Send(res, 202, json{{"game", id}, {"status", "parked"}, {"reason", reason}}); return;
    case GameStatus::Refused:
      Send(res, 422, json{{"error", reason}, {"game", id}, {"status", "refused"}, {"reason", reason}});
      return;
  }
}

// Whether `bytes` are the recording `game` was sent with: its size and hash
// (the recording itself when an older server left the hash unset).
Lookup SameRecording(Service& service, const StoredGame& game, const std::string& bytes) {
  if (game.recordingSize != static_cast<std::int64_t>(bytes.size())) return Lookup::Missing;
  if (!game.recordingHash.empty()) return game.recordingHash == RecordingHash(bytes) ? Lookup::Found : Lookup::Missing;
  std::string kept;
  const Lookup found = service.store->FindRecording(game.id, kept);
  if (found != Lookup::Found) return found;
  return kept == bytes ? Lookup::Found : Lookup::Missing;
}

// A game whose token is used already: its client gave up waiting for the
// answer, or never heard it, and sent it again. The same recording is told
// what became of the first sending, as it stands now, so that the player
// hears of the game once and loses nothing; other bytes are refused 409
// (`why`).
void AnswerResent(Service& service, const HttpRequest& req, const std::string& why, HttpResponse& res) {
  StoredGame game;
  Lookup found = service.store->FindGameByToken(req.ParamOr("token"), game);
  if (found == Lookup::Found) found = SameRecording(service, game, req.body);
  if (found == Lookup::Failed) {
    Error(res, 503, "the database does not answer");
    return;
  }
  if (found == Lookup::Missing) {
    Error(res, 409, why);
    return;
  }
  AnswerGame(service, game.id, game.status, game.reason, game.total, game.structure, res);
}

void PostGame(Service& service, const HttpRequest& req, HttpResponse& res) {
  // A token is good if it was good when the game came in, however long the
  // replay then takes.
  const std::int64_t arrived = service.now();
  ReplayGame recorded;
  std::string why;
  int status = 400;
  if (!CheckSubmission(service, req, recorded, why, status)) {
    if (why == TokenUsed) AnswerResent(service, req, why, res);
    else Error(res, status, why);
    return;
  }
  // A game sent again while its first sending is still played (a client
  // that gave up waiting) would take a second verifier for nothing; its
  // client keeps it and asks again later, when the first has its answer.
  std::optional<TokenClaim> claim;
  if (service.verifying) {
    claim.emplace(*service.verifying, req.ParamOr("token"));
    if (!*claim) {
      Send(res, 202, json{{"status", "judging"}});
      res.headers.emplace_back("Retry-After", std::to_string(QueueRetrySeconds));
      return;
    }
  }
  const std::string& client = req.clientKey;
  NewGame game;
  game.token = req.ParamOr("token");
  game.name = req.ParamOr("name");
  game.recording = req.body;
  game.client = client;
  // Verified at once on a slot of this server's own, or, when every one is
  // busy or the client holds its share of them, queued for the next free
  // one here or in a worker.
  if (service.verifiers && service.verifiers->TryTake(client)) {
    Reentry judged;
    const bool verified = JudgeReplay(service.verify, req.body, recorded, judged, why);
    service.verifiers->Give(client);
    if (!verified) {
      // Ours, not the player's: nothing is kept and the token stays good.
      std::fprintf(stderr, "stakblok-server: %s\n", why.c_str());
      Error(res, 503, "the game could not be verified now; try again");
      return;
    }
    game.status = judged.status;
    game.reason = judged.reason;
    game.structure = judged.structure;
    game.speed = judged.speed;
    game.randomSquares = judged.randomSquares;
    game.total = judged.total;
  } else {
    // What the file says, until the replay says otherwise.
    game.status = GameStatus::Queued;
    game.programVersion = recorded.programVersion;
    game.structure = recorded.structure;
    game.speed = Printable(recorded.speedName);
    game.randomSquares = recorded.randomSquares;
    game.total = recorded.total;
  }
  // The token's expiry is held to the moment the game came in.
  game.enteredAt = arrived;
  std::int64_t id = 0;
  switch (service.store->SaveGame(game, id)) {
    case SaveOutcome::Saved: break;
    case SaveOutcome::TokenGone:
      // Another sending of the same token was saved first (on another
      // server of the database, say): answered as a resend.
      AnswerResent(service, req, "the token has been used or has expired", res);
      return;
    case SaveOutcome::QueueFull: Error(res, 503, "the queue of games to verify is full; try again later"); return;
    case SaveOutcome::ClientQueueFull:
      // The sender's own games wait: the wait is theirs, not the server's.
      TooMany(res, "this address's games fill its share of the queue; try again later", QueueRetrySeconds);
      return;
    case SaveOutcome::Failed: Error(res, 503, "the database cannot take the game now; try again"); return;
  }
  // Before the answer: the player who is told "entered" finds the game in
  // this server's tables at once.
  if (game.status == GameStatus::Entered && service.answers) service.answers->Changed();
  if (game.status == GameStatus::Queued && service.verifiers) service.verifiers->Wake();
  AnswerGame(service, id, game.status, game.reason, game.total, game.structure, res);
}

// 404 for a game that is not there, 503 when the database did not say.
bool Answered(Lookup lookup, HttpResponse& res) {
  if (lookup == Lookup::Found) return true;
  if (lookup == Lookup::Missing) Error(res, 404, "no such game");
  else Error(res, 503, "the database does not answer");
  return false;
}

void GetGame(Service& service, const std::string& number, HttpResponse& res) {
  const std::int64_t id = WholeNumber(number);
  StoredGame game;
  // From the primary: one row by its key, cheap, and there at once after
  // the player's 201 however far a replica lags; the replica only when the
  // primary does not answer, since a game it has is as it was then.
  Lookup found = id > 0 ? service.store->FindGame(id, game) : Lookup::Missing;
  if (found == Lookup::Failed && service.replica)
    if (Store* replica = service.replica->InUse()) found = replica->FindGame(id, game);
  if (!Answered(found, res)) return;
  json body{{"game", game.id}, {"name", game.name}, {"total", game.total}, {"structure", game.structure},
            {"speed", game.speed}, {"randomSquares", game.randomSquares}, {"date", Rfc3339(game.enteredAt)}};
  body["status"] = StatusName(game.status);
  // A parked game's reason is ours (why no verifier could judge it), a
  // queued one's last failure is not worth the player's reading.
  if (game.status == GameStatus::Refused || game.status == GameStatus::Parked) body["reason"] = game.reason;
  // Until it is played again, a total is only the client's word.
  if (game.status == GameStatus::Queued || game.status == GameStatus::Parked) body.erase("total");
  Send(res, 200, body);
}

void GetRecording(Service& service, const std::string& number, HttpResponse& res) {
  const std::int64_t id = WholeNumber(number);
  std::string bytes;
  // The primary's, as a game's; a recording never changes once stored, and
  // the replica's does as well while the primary does not answer.
  Store* from = service.store;
  Lookup found = id > 0 ? from->FindRecording(id, bytes) : Lookup::Missing;
  if (found == Lookup::Failed && service.replica && (from = service.replica->InUse()) != nullptr)
    found = from->FindRecording(id, bytes);
  if (!from) from = service.store;
  // A refused game keeps its reason, not its bytes.
  StoredGame game;
  if (found == Lookup::Missing && id > 0 && from->FindGame(id, game) == Lookup::Found &&
      game.status == GameStatus::Refused) {
    Error(res, 404, "a refused game's recording is not kept");
    return;
  }
  if (!Answered(found, res)) return;
  res.headers.emplace_back("Content-Disposition", "attachment; filename=\"game-" + std::to_string(id) + ".sbr\"");
  res.SetBody(std::move(bytes), "application/octet-stream");
}

// The table's key in TableAnswers, or -1 with the refusal in `res`.
int TableKey(const HttpRequest& req, const std::string& which, HttpResponse& res) {
  const int structure = which == "all" ? 0 : which[0] - '0';
  int limit = DefaultTableRows;
  if (const std::string* given = req.Param("limit")) {
    const std::int64_t n = WholeNumber(*given);
    if (n < 1 || n > MaxTableRows) {
      Error(res, 400, "limit is 1 to 100");
      return -1;
    }
    limit = static_cast<int>(n);
  }
  return structure * MaxTableRows + limit - 1;
}

void GetTable(Service& service, const HttpRequest& req, int key, HttpResponse& res) {
  const int structure = key / MaxTableRows, limit = key % MaxTableRows + 1;
  const auto answer = Answer(service, key, [&](std::string& out) {
    std::vector<TableEntry> table;
    std::int64_t asOf = 0;
    if (!ReadTable(service, structure, limit, table, asOf)) return false;
    json entries = json::array();
    for (const TableEntry& e : table) entries.push_back(EntryJson(e));
    json body{{"structure", structure == 0 ? json("all") : json(structure)}, {"entries", entries}};
    // Read from a replica, the table says how old it may be: the games
    // entered since have not reached it yet.
    if (asOf > 0) body["asOf"] = Rfc3339(asOf);
    out = JsonText(body);
    return true;
  });
  if (!answer) {
    Error(res, 503, "the database does not answer");
    return;
  }
  SendKept(req, res, answer, "application/json");
}

constexpr int PageKey = TableAnswerKeys - 1;

void GetPage(Service& service, const HttpRequest& req, HttpResponse& res) {
  const auto answer = Answer(service, PageKey, [&](std::string& out) {
    std::vector<PageTable> tables(7);
    std::int64_t oldest = 0;
    for (int s = 0; s <= 6; ++s) {
      tables[s].title = s == 0 ? "All structures" : StructureName(s);
      tables[s].withStructure = s == 0;
      std::int64_t asOf = 0;
      if (!ReadTable(service, s, DefaultTableRows, tables[s].entries, asOf)) return false;
      if (asOf > 0 && (oldest == 0 || asOf < oldest)) oldest = asOf;
    }
    // A replica a moment behind is as good as the primary to the reader.
    const bool behind = oldest > 0 && service.now() - oldest > ReplicaLagShownSeconds;
    out = TablesPage(tables, !service.webDir.empty(), behind ? oldest : 0);
    return true;
  });
  if (!answer) {
    Error(res, 503, "the database does not answer");
    return;
  }
  SendKept(req, res, answer, "text/html; charset=utf-8");
}

// The operator's view of the queue, made afresh each time: it is asked for
// rarely, and should say what is so now.
void GetQueuePage(Service& service, HttpResponse& res) {
  QueueState state;
  if (!service.store->Queue(MaxParkedShown, state)) {
    Error(res, 503, "the database does not answer");
    return;
  }
  res.SetBody(QueuePage(state), "text/html; charset=utf-8");
}

void GetWebFile(Service& service, const HttpRequest& req, const std::string& path, HttpResponse& res) {
  std::string file;
  struct stat found{};
  switch (FindWebFile(service.webDir, path, file, &found)) {
    case WebFile::Found: break;
    case WebFile::Refused: Error(res, 400, "no such path"); return;
    case WebFile::Missing: Error(res, 404, "no such file"); return;
  }
  // The page's own files go out as kept at the start, compressed then.
  // No file of the build changes its name with the build, and the worker
  // fetches past the browser's cache anyway: the browser asks again each
  // time, and a file it has is answered 304.
  res.headers.emplace_back("Cache-Control", "no-cache");
  if (const WebFileCopy* kept = service.webFiles ? service.webFiles->Find(file, found) : nullptr) {
    const std::string* accepted = req.Header("accept-encoding");
    const bool packed = accepted && !kept->gzip.empty() && AcceptsGzip(*accepted);
    const std::string& etag = packed ? kept->gzipEtag : kept->etag;
    res.headers.emplace_back("Vary", "Accept-Encoding");
    res.headers.emplace_back("ETag", etag);
    const std::string* ifNoneMatch = req.Header("if-none-match");
    if (ifNoneMatch && EtagMatches(*ifNoneMatch, etag)) {
      res.status = 304;
      return;
    }
    res.contentType = WebContentType(file);
    if (packed) res.headers.emplace_back("Content-Encoding", "gzip");
    res.status = 200;
    const std::string& body = packed ? kept->gzip : kept->bytes;
    // The kept copies live as long as the server: no copy, no owner.
    res.body = std::shared_ptr<const std::string>(std::shared_ptr<const std::string>(), &body);
    return;
  }
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) {
    Error(res, 404, "no such file");
    return;
  }
  std::string bytes;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) {
    Error(res, 500, "the file cannot be read");
    return;
  }
  res.SetBody(std::move(bytes), WebContentType(file));
}

enum class Route { None, Health, Challenges, Games, Game, Recording, Table, Redirect, WebFile, Page, Queue };

struct Matched {
  Route route = Route::None;
  const char* method = "GET";  // the one it answers
  std::string part;            // the game's number, the table, the file
};

bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

Matched Match(const Service& service, const std::string& path) {
  const std::string_view p = path;
  if (p == "/health") return {Route::Health, "GET", ""};
  if (p == "/api/challenges") return {Route::Challenges, "POST", ""};
  if (p == "/api/games") return {Route::Games, "POST", ""};
  if (p == "/") return {Route::Page, "GET", ""};
  if (p == "/queue") return {Route::Queue, "GET", ""};
  constexpr std::string_view games = "/api/games/", tables = "/api/tables/", play = "/play/";
  if (p.substr(0, games.size()) == games) {
    std::string_view rest = p.substr(games.size());
    constexpr std::string_view recording = "/recording";
    if (rest.size() > recording.size() && rest.substr(rest.size() - recording.size()) == recording) {
      rest.remove_suffix(recording.size());
      if (AllDigits(rest)) return {Route::Recording, "GET", std::string(rest)};
    } else if (AllDigits(rest)) {
      return {Route::Game, "GET", std::string(rest)};
    }
    return {};
  }
  if (p.substr(0, tables.size()) == tables) {
    const std::string_view which = p.substr(tables.size());
    if (which == "all" || (which.size() == 1 && which[0] >= '1' && which[0] <= '6'))
      return {Route::Table, "GET", std::string(which)};
    return {};
  }
  if (!service.webDir.empty()) {
    // The page's own links are relative: /play must become /play/.
    if (p == "/play") return {Route::Redirect, "GET", ""};
    if (p.substr(0, play.size()) == play) return {Route::WebFile, "GET", std::string(p.substr(play.size()))};
  }
  return {};
}

// On the I/O thread: what needs no database is answered here, a kept
// table too; the rest goes to its lane.
HttpLane RouteRequest(Service& service, const HttpRequest& req, HttpResponse& res) {
  const Matched matched = Match(service, req.path);
  if (matched.route == Route::None) {
    Error(res, 404, "no such route");
    return HttpLane::Now;
  }
  if (req.method != matched.method) {
    Error(res, 405, std::string("this route answers ") + matched.method + " alone");
    res.headers.emplace_back("Allow", matched.method == std::string_view("GET") ? "GET, HEAD" : matched.method);
    return HttpLane::Now;
  }
  switch (matched.route) {
    case Route::Health: return HttpLane::Health;
    case Route::Challenges:
      // Counted before the database is asked anything: a flood costs the
      // bucket's look-up alone.
      if (Limited(service.challengeLimits, req, res, "challenges")) return HttpLane::Now;
      return HttpLane::Pool;
    case Route::Games:
      if (Limited(service.gameLimits, req, res, "games")) return HttpLane::Now;
      return HttpLane::Submit;
    case Route::Redirect:
      res.status = 301;
      res.headers.emplace_back("Location", "/play/");
      return HttpLane::Now;
    case Route::Table: {
      const int key = TableKey(req, matched.part, res);
      if (key < 0) return HttpLane::Now;
      if (service.answers) {
        if (const auto kept = service.answers->Fresh(key)) {
          SendKept(req, res, kept, "application/json");
          return HttpLane::Now;
        }
      }
      return HttpLane::Pool;
    }
    case Route::Page:
      if (service.answers) {
        if (const auto kept = service.answers->Fresh(PageKey)) {
          SendKept(req, res, kept, "text/html; charset=utf-8");
          return HttpLane::Now;
        }
      }
      return HttpLane::Pool;
    default: return HttpLane::Pool;
  }
}

// On a lane's thread: the answers that may wait on the database or disk.
void AnswerRequest(Service& service, const HttpRequest& req, HttpResponse& res) {
  const Matched matched = Match(service, req.path);
  switch (matched.route) {
    case Route::Health:
      if (service.store->Healthy()) Send(res, 200, json{{"status", "ok"}});
      else Error(res, 503, "the database does not answer");
      break;
    case Route::Challenges: PostChallenge(service, res); break;
    case Route::Games: PostGame(service, req, res); break;
    case Route::Game: GetGame(service, matched.part, res); break;
    case Route::Recording: GetRecording(service, matched.part, res); break;
    case Route::Table: {
      const int key = TableKey(req, matched.part, res);
      if (key >= 0) GetTable(service, req, key, res);
      break;
    }
    case Route::WebFile: GetWebFile(service, req, matched.part, res); break;
    case Route::Page: GetPage(service, req, res); break;
    case Route::Queue: GetQueuePage(service, res); break;
    case Route::Redirect:
    case Route::None: Error(res, 404, "no such route"); break;
  }
}

}  // namespace

HttpRoutes MakeRoutes(Service& service) {
  HttpRoutes routes;
  routes.route = [&service](const HttpRequest& req, HttpResponse& res) { return RouteRequest(service, req, res); };
  routes.answer = [&service](const HttpRequest& req, HttpResponse& res) { AnswerRequest(service, req, res); };
  return routes;
}
