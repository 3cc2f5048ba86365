/*
 * Forwards file-store and date requests to the current backend.
 */
#include "platform/file_store.h"

#include "platform/backend.h"

FileStore& Files() { return CurrentBackend().Files(); }
std::string DateAndTime() { return CurrentBackend().DateAndTime(); }
