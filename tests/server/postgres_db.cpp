#include "postgres_db.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "support/headless_run.h"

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
  if (!ok) why = PQerrorMessage(conn);
  PQfinish(conn);
  return ok;
}

bool PostgresValue(const std::string& url, const std::string& sql, std::string& value, std::string& why) {
  PGconn* conn = PQconnectdb(url.c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(conn, sql.c_str());
    ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
    value.clear();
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
  const std::string name = "stakblok_test_" + std::to_string(getpid()) + "_" + std::to_string(++count);
  if (!RunPostgres(base, "CREATE DATABASE " + name, why)) return "";
  // The cluster's URL with the database's name in place of its own.
  const std::size_t path = base.find('/', base.find("://") + 3);
  const std::size_t query = base.find('?', path);
  return base.substr(0, path + 1) + name + (query == std::string::npos ? "" : base.substr(query));
}
