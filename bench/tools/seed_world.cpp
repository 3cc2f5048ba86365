// A world database of entered games for bench/server_reads.sh.
//
//   bench_seed_world DB ROWS
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "entered_games.h"
#include "server/store.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const long rows = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
  if (argc != 3 || *end != '\0' || rows < 1 || rows > 1000000) {
    std::fprintf(stderr, "usage: bench_seed_world DB ROWS (1 to 1000000)\n");
    return 2;
  }
  std::string why;
  std::unique_ptr<Store> store = OpenStore(argv[1], why);
  if (!store || !AddEnteredGames(*store, static_cast<int>(rows), why)) {
    std::fprintf(stderr, "bench_seed_world: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
