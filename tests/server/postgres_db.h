// The tests' PostgreSQL: the cluster .ci/run started (its URL in
// STAKBLOK_TEST_POSTGRES) or the one the CTest fixture started in the build
// folder (tests/server/postgres_cluster.sh).
#pragma once

#include <string>

// Its URL; empty, with why, when there is none.
std::string PostgresUrl(std::string& why);
// A new, empty database of its own in that cluster, and its URL; empty,
// with why, when it cannot be made.
std::string NewPostgresDatabase(std::string& why);
// SQL run on the database at `url` behind the server's back; false with
// why when it failed.
bool RunPostgres(const std::string& url, const std::string& sql, std::string& why);
// The first row's first value of `sql` there, as text (empty when it gave
// no row); false with why when it failed.
bool PostgresValue(const std::string& url, const std::string& sql, std::string& value, std::string& why);
