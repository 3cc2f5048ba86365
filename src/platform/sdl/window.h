// The window backend: SDL window, keyboard and audio.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/letterbox.h"

struct WindowOptions {
  bool fullscreen = false;
};

// Returns nullptr with a one-line reason when no window can be had.
//
// Two environment variables serve measurements and stay out of the
// player's way: STAKBLOK_REPORT_FIRST_FRAME=1 writes "stakblok: first frame
// at SECONDS" on stderr when the first picture has been presented (SECONDS
// on CLOCK_MONOTONIC), and STAKBLOK_RENDERER picks how page 0 reaches the
// window: "surface" (the default: scaled by the program into the window's
// own surface, only the rows that changed) or the name of an SDL renderer
// ("software", "opengl", ...) fed a 320 x 200 texture.
std::unique_ptr<Backend> CreateWindowBackend(const WindowOptions& options, std::string& error);
