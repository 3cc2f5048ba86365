/*
 * Gives tests their PostgreSQL databases and lets them look into them or upset them from outside
 * the server. A cluster's URL is found first, then a database is made in it, and each statement
 * runs over a libpq connection opened and closed for it alone. For replication tests a shell
 * script starts a primary and a replica in a temporary folder. The primary can be frozen by
 * signals, and must be let go on before it can be shut down.
 */
#include "postgres_db.h"

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/headless_run.h"

// The environment variable wins when it is set and not empty; otherwise the URL comes from the
// fixture's file, without its trailing newlines and spaces.
std::string PostgresUrl(std::string& why) {
  if (const char* url = std::getenv("STAKBLOK_TEST_POSTGRES"); url && *url) return url;
  std::string url = ReadFileBytes(BuildDir() + "/postgres-cluster/url");
  while (!url.empty() && (url.back() == '\n' || url.back() == ' ')) url.pop_back();
  if (url.empty())
    why = "no PostgreSQL cluster: STAKBLOK_TEST_POSTGRES is not set and the fixture's (PostgresClusterStart) "
          "did not start";
  return url;
}

bool RunPostgres(const std::string& url, const std::string& sql, std::string& why) {
  PGconn* conn = PQconnectdb(url.c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(conn, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
  }
  // The message belongs to the connection, so it is copied before PQfinish, which is due even when
  // connecting failed.
  if (!ok) why = PQerrorMessage(conn);
  PQfinish(conn);
  return ok;
}

// `value` is emptied once connected, but keeps its old content when the connection fails. An SQL
// NULL reads as empty too.
bool PostgresValue(const std::string& url, const std::string& sql, std::string& value, std::string& why) {
  PGconn* conn = PQconnectdb(url.c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(conn, sql.c_str());
    ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
    value.clear();
    // Copied by length before PQclear frees the result it points into.
    if (ok && PQntuples(r) > 0) value.assign(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0)));
    if (!ok) why = PQerrorMessage(conn);
    PQclear(r);
  } else {
    why = PQerrorMessage(conn);
  }
  PQfinish(conn);
  return ok;
}

std::string NewPostgresDatabase(std::string& why) {
  const std::string base = PostgresUrl(why);
  if (base.empty()) return "";
  static std::atomic<int> count{0};
  // The process id keeps test programs running side by side apart, the counter the calls within
  // one: process 4242 first makes stakblok_test_4242_1.
  const std::string name = "stakblok_test_" + std::to_string(getpid()) + "_" + std::to_string(++count);
  if (!RunPostgres(base, "CREATE DATABASE " + name, why)) return "";
  // The cluster's URL with the database's name in place of its own.
  const std::size_t path = base.find('/', base.find("://") + 3);
  const std::size_t query = base.find('?', path);
  return base.substr(0, path + 1) + name + (query == std::string::npos ? "" : base.substr(query));
}

namespace {

const std::string ClusterScript = std::string(STAKBLOK_SOURCE_DIR) + "/tests/server/postgres_cluster.sh";

// The script run with `args` (paths of the test's own, without quotes),
// its output in `log`; false when it failed.
bool RunClusterScript(const std::string& args, const std::string& log) {
  return std::system(("sh '" + ClusterScript + "' " + args + " >'" + log + "' 2>&1").c_str()) == 0;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

ReplicatedCluster::ReplicatedCluster() {
  folder_ = MakeTempDir();
  const std::string log = folder_ + "/script.log";
  // The replica is tried only once the primary has started. Each run overwrites the log, so it
  // holds the output of the step that failed.
  if (!RunClusterScript("start '" + folder_ + "/primary'", log) ||
      !RunClusterScript("replica '" + folder_ + "/primary' '" + folder_ + "/replica'", log)) {
    why = "no primary and replica of our own: " + ReadFileBytes(log);
    return;
  }
  primary = FirstLine(ReadFileBytes(folder_ + "/primary/url"));
  replica = FirstLine(ReadFileBytes(folder_ + "/replica/url"));
}

ReplicatedCluster::~ReplicatedCluster() {
  // A stopped process does not act on a request to shut down until it is continued, so this comes
  // before the stops.
  HoldPrimary(false);
  for (const char* which : {"replica", "primary"})
    if (std::filesystem::exists(folder_ + "/" + which))
      RunClusterScript("stop '" + folder_ + "/" + which + "'", folder_ + "/stop.log");
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
}

std::string ReplicatedCluster::Database(const std::string& url, const std::string& name) {
  return url.substr(0, url.rfind('/') + 1) + name;
}

bool ReplicatedCluster::HoldPrimary(bool hold) {
  std::string home = FirstLine(ReadFileBytes(folder_ + "/primary/where"));
  if (home.empty()) home = folder_ + "/primary";
  const pid_t postmaster = std::atoi(ReadFileBytes(home + "/data/postmaster.pid").c_str());
  // Also keeps 0 away from kill, which would signal the test's own process group.
  if (postmaster <= 0) return false;
  // The postmaster first, so that it starts no backend meanwhile; then
  // every process it started.
  std::vector<pid_t> pids = {postmaster};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFileBytes(entry.path().string() + "/stat");
    // The process's name stands in parentheses and may itself hold spaces or a ")", so the last
    // one is sought. In "77 (postgres) S 42" the parent's id starts four characters after it.
    const std::size_t end = stat.rfind(')');
    if (end != std::string::npos && std::atoi(stat.c_str() + end + 4) == postmaster) pids.push_back(std::stoi(name));
  }
  bool ok = true;
  // kill comes before `&& ok`, so one failure does not keep the remaining processes from being
  // signalled.
  for (const pid_t pid : pids) ok = kill(pid, hold ? SIGSTOP : SIGCONT) == 0 && ok;
  return ok;
}

bool ReplicatedCluster::StopReplica() {
  return RunClusterScript("stop '" + folder_ + "/replica'", folder_ + "/stop.log");
}
