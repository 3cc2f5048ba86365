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

// How long a poll that found no key lets pass. About a millisecond; but once
// the program has been merely waiting for a while (no key, no drawing, no
// tone for QuietPollsBeforeLongSleep polls) until the clock's next tick, or
// `nextDue` if that comes first, since before it nothing the program can
// see changes. A key still ends the sleep at once (the window wakes it).
constexpr long double PollSleepSeconds = 0.001L;
constexpr int QuietPollsBeforeLongSleep = 20;
long double IdleSeconds(int quietPolls, long double now, long double nextDue);
