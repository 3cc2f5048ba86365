// Scripts that stand in for the game program as the server runs it
// (--game): they answer --version as the real one does, and hold a
// verification where a test wants to act while it goes on.
#pragma once

#include <string>

// The first line of such a script: the server asks the game its version
// when it starts, and the real one answers.
std::string AnswerVersion();

// A game that takes a second to verify, and says when it has begun.
struct SlowGame {
  std::string program, begun;
  SlowGame();
};

// A game that fails for our reasons (it ends with a status the real one
// never gives) on one recording alone, the bytes of `marked`, as a
// verifier of another build might; every other it plays as the real one.
struct FailingGame {
  std::string program, marked;
  FailingGame();
  void Mark(const std::string& recording) const;
};

// A game whose first verification waits, once it has said it began, until
// the test releases it (or 10 s have gone, well inside the server's
// wall-clock kill); every later one plays at once.
struct HeldGame {
  std::string program, begun, release;
  HeldGame();
  bool Begun() const;
  // Waits up to 10 s for the first verification to begin.
  bool WaitBegun() const;
  void Release() const;
};

// The real game with one word of its verdict's fields changed: to-end=no
// made yes stands in for the servers before the rule, which took every
// game the replay verified; yes made no, for a replay that disagrees with
// the file's end.
struct RewordedGame {
  std::string program;
  RewordedGame(const std::string& from, const std::string& to);
};

// A game whose every verification waits, once it has said it began (a
// line each in `begun`), for a minute: longer than the server gives it
// before it is stopped, and longer than a test waits.
struct HoldingGame {
  std::string program, begun;
  HoldingGame();
  int Begun() const;  // the verifications begun so far
  // Waits up to 20 s for `count` verifications to have begun.
  bool WaitBegun(int count) const;
};

// A game whose verifications each wait (up to 10 s) until another is
// running beside it, and say when two were (`overlapped`); then it plays.
// Only a caller that verifies two at once sees it.
struct OverlappingGame {
  std::string program, overlapped;
  OverlappingGame();
  bool Overlapped() const;
};
