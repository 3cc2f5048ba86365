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

// A primary and its streaming replica of the test's own
// (postgres_cluster.sh start, then replica) in a temporary folder, both
// stopped and removed with this however the test ends. `primary` and
// `replica` are their URLs (of the database "postgres"); empty, with why,
// when PostgreSQL's programs are missing or the pair could not be made.
struct ReplicatedCluster {
  std::string why, primary, replica;
  ReplicatedCluster();
  ~ReplicatedCluster();
  ReplicatedCluster(const ReplicatedCluster&) = delete;
  ReplicatedCluster& operator=(const ReplicatedCluster&) = delete;
  // The same cluster's URL for another database.
  static std::string Database(const std::string& url, const std::string& name);
  // Every process of the primary stopped (SIGSTOP) or let go on (SIGCONT):
  // a database that still holds its connections open and answers nothing,
  // as one cut off or hung does.
  bool HoldPrimary(bool hold);
  // The replica shut down for good.
  bool StopReplica();

 private:
  std::string folder_;
};
