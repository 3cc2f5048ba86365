// The store in a PostgreSQL database: where one machine is outgrown, any
// number of servers and workers share it.
#pragma once

#include <memory>
#include <string>

#include "server/store.h"

// `url` is a libpq connection URI (postgresql://...) or keywords and
// values (host=... dbname=...); a password in it is refused. At most `settings.connections` connections are opened, each
// made again when it has dropped.
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, std::string& why, const StoreSettings& settings);

// False, with why, when `url` cannot be read or holds a password.
bool PostgresWhereAllowed(const std::string& url, std::string& why);

// Keywords and values as they may be shown: host, port and dbname alone.
std::string PostgresKeywordsLabel(const std::string& conninfo);
