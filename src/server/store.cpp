#include "server/store.h"

#include "server/sqlite_store.h"

std::unique_ptr<Store> OpenStore(const std::string& where, std::string& why) {
  if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0) {
    why = "PostgreSQL is not supported yet; give an SQLite file";
    return nullptr;
  }
  return OpenSqliteStore(where, why);
}
