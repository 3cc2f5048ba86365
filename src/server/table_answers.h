// The tables' answers (each /api/tables/... JSON and the HTML of /) kept
// as they were last made, so that readers do not each ask the database.
// With a hundred clients reading at once the database was the queue: one
// SQLite connection taken in turn, or PostgreSQL's backends planning the
// same query over and over. Each is kept gzip-compressed too, compressed
// once when it is made rather than for every reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TableAnswer {
  std::string body;
  std::string gzip;  // the same bytes gzip-compressed
};

// `bytes` in the gzip format (RFC 1952), as zlib writes it.
std::string Gzip(const std::string& bytes);

class TableAnswers {
 public:
  // An answer is made again once `fresh` has passed, for the games entered
  // by other servers or workers on the same database, and at once after
  // Changed. `keys` is how many answers there are (0 to keys - 1).
  TableAnswers(int keys, std::chrono::steady_clock::duration fresh);

  // The answer `key`, made by `make` when the one kept is stale; while it
  // is made, the other readers of that key wait for it rather than ask the
  // database too, and share its failure. nullptr (nothing kept) when
  // `make` fails.
  std::shared_ptr<const TableAnswer> Get(int key, const std::function<bool(std::string&)>& make);

  // The answer `key` if one is kept and still fresh, without waiting for
  // anything (the I/O threads ask); otherwise nullptr.
  std::shared_ptr<const TableAnswer> Fresh(int key);

  // A verdict that may change a table was written by this process: every
  // answer made from then on, so that a client answered "entered" finds
  // its game in the tables of the server that answered.
  void Changed();

 private:
  struct Answer {
    std::mutex making;  // held while the answer is made
    std::mutex kept;    // held only to read or replace what follows
    std::shared_ptr<const TableAnswer> answer;
    std::uint64_t version = 0;  // the version of the tables it was made from
    std::chrono::steady_clock::time_point made;
    bool failed = false;  // the last attempt, ended at failedAt
    std::chrono::steady_clock::time_point failedAt;
  };
  std::shared_ptr<const TableAnswer> Current(Answer& answer, std::uint64_t version,
                                             std::chrono::steady_clock::time_point now);
  static std::shared_ptr<const TableAnswer> Made(std::string body);

  std::chrono::steady_clock::duration fresh_;
  std::atomic<std::uint64_t> version_{1};  // raised by Changed
  std::vector<Answer> answers_;
};
