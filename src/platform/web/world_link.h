// The page's link to the world server that serves it (at /play/, the API
// at ../api/). Its requests are the page's fetches (world.js): a challenge
// waited for under asyncify, a game sent while the program goes on, its
// answer kept by the page until the program takes it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/world_link.h"

class WebWorldLink final : public WorldLink {
 public:
  bool TakeChallenge(const std::string& server, long double seconds, WorldChallenge& challenge) override;
  void Send(const std::string& server, const std::string& token, const std::string& name,
            const std::string& recording, const std::string& tag) override;
  bool TakeAnswer(std::string& tag, WorldAnswer& answer) override;
  void Drain(long double seconds) override;
  // The page's name field, when it holds a name the tables take; else "".
  std::string PlayerName() override;
};

// The world server that serves the page ("http://host:port", no slash at
// the end), or "" when the page is served otherwise: asked of the page
// once, waiting for its look at ../api/ (at most a few seconds).
std::string WebWorldServer();

// An answer as the page keeps it, one field a line: its kind as
// WebWorldTakeAnswer gives it back, game, total, rank, structure, rank of
// all, `line` (what the page shows of it), and last its reason, which may
// hold any byte.
std::string WebAnswerText(const WorldAnswer& answer, const std::string& line);

// GET ../api/games/ID/recording: true with its bytes (at most `limit` + 1
// of them), else false with a one-line reason.
bool FetchWorldRecording(const std::string& game, std::size_t limit, std::string& bytes, std::string& why);
