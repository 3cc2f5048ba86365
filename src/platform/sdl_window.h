// The window backend: SDL window, keyboard and audio.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

struct WindowOptions {
  bool fullscreen = false;
};

// Returns nullptr with a one-line reason when no window can be had.
std::unique_ptr<Backend> CreateWindowBackend(const WindowOptions& options, std::string& error);
