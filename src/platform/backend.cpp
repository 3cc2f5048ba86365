/*
 * Keeps a non-owning pointer to the backend in use; asking for it while none is set aborts.
 */
#include "platform/backend.h"

#include <cstdio>
#include <cstdlib>

namespace {
Backend* current = nullptr;
}

void SetBackend(Backend* backend) { current = backend; }

Backend& CurrentBackend() {
  if (current == nullptr) {
    std::fputs("stakblok: no platform backend set\n", stderr);
    std::abort();
  }
  return *current;
}
