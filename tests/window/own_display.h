// The fixture of the window tests: an X server of the test's own, and the
// picture that the window must show for a page.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "x_session.h"

class OwnDisplay : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The built game in its window on this display, started in `directory`
  // without sound, reporting its first frame on stderr.
  Launch WindowGame(const std::string& directory, const std::vector<std::string>& arguments) const;

  XvfbServer server_;
  XClient client_;
};

// The window backend inside the test process, on the test's own display,
// with a fresh screen, keyboard and speaker.
class InProcessWindow : public OwnDisplay {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Creates the backend and opens the graphics screen (set SDL's
  // environment before).
  void Open(bool fullscreen = false);
  // Polls the keyboard for `seconds` as a program waiting for keys does;
  // the keys that came, with the time each came at. Stops early after
  // `enough` keys.
  struct Arrival {
    std::string code;
    double at = 0;
  };
  std::vector<Arrival> PollFor(double seconds, std::size_t enough = static_cast<std::size_t>(-1));

  std::unique_ptr<Backend> backend_;
  unsigned long window_ = 0;
};

// xdotool types on the test's display; tools/install-deps installs it.
#define REQUIRE_XDOTOOL() ASSERT_TRUE(OnPath("xdotool")) << "xdotool is not installed"

// What a window of width x height shows for a 320 x 200 page: the page in
// the largest centred 4:3 rectangle, each window pixel the page pixel under
// its centre, black around it. 0xRRGGBB.
std::vector<std::uint32_t> ExpectedWindow(const std::uint8_t* page, int width, int height);

// The first window pixel (x, y) that differs, for the message; empty if none.
std::string FirstDifference(const WindowPicture& picture, const std::vector<std::uint32_t>& expected);
