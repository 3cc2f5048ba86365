// The store in one SQLite file: the embedded default, for one machine.
#pragma once

#include <memory>
#include <string>

#include "server/store.h"

// settings.readOnly: opened only to be read, its schema checked, not
// migrated.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::string& why, const StoreSettings& settings = {});
