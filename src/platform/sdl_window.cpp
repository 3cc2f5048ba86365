// Placeholder: replaced by the real implementation.
#include "platform/sdl_window.h"
std::unique_ptr<Backend> CreateWindowBackend(const WindowOptions&, std::string& error) {
  error = "the window backend is not built yet; run with --headless";
  return nullptr;
}
