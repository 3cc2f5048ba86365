// What the fuzz harnesses share: a private folder for the files the readers
// open, a backend that types the keys a harness chose, and a reader that
// turns text drawn on page 0 back into its characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/posix/file_store.h"

// A broken invariant: says which, where, and aborts so that libFuzzer keeps
// the input.
[[noreturn]] void FuzzFail(const char* what, const char* file, int line, const std::string& detail = "");
#define FUZZ_REQUIRE(condition, ...) \
  do {                               \
    if (!(condition)) FuzzFail(#condition, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

// Once per process: standard output (the console messages of the loaders)
// to /dev/null, the program's end turned into a failure, and a private
// folder under $TMPDIR that is removed when the harness exits. Sets
// WorkingDir to that folder and returns it (ending in "/").
const std::string& SetUpFuzzing();

void WriteBytes(const std::string& path, std::string_view bytes);
// The file's bytes; `exists` false when it cannot be opened.
std::string ReadBytes(const std::string& path, bool* exists = nullptr);
// Removes whatever stands at path (a file or a whole directory).
void RemovePath(const std::string& path);

// Types `keys` one at a time whenever the program polls an empty queue,
// after calling beforeKey (the page the program waits on is complete then).
// Once the keys are used up it types Escape, at most `escapes` times; a
// program that still waits after that fails the run as a hang.
class KeyBackend final : public Backend {
 public:
  std::vector<std::string> keys;
  std::function<void()> beforeKey;
  int escapes = 8;

  long double Now() override { return elapsed_; }
  // The loaders' console messages are not looked at.
  void ConsoleWrite(std::string_view) override {}
  void ConsoleClear() override {}
  void ConsolePump() override { Pump(); }
  void ConsoleIdle() override { Idle(); }
  bool OpenScreen(std::string&) override { return true; }
  void Pump() override;
  void Idle() override { elapsed_ += 0.001L; }
  void WaitUntil(long double seconds) override {
    if (elapsed_ < seconds) elapsed_ = seconds;
  }
  void QueueTone(long double, long double, long double) override {}
  bool GoToDriveRoot(std::string& why) override {
    why = "no drive here";
    return false;
  }
  bool FindBelowCurrentDirectory(std::string_view, std::string&) override { return false; }
  FileStore& Files() override { return files_; }
  std::string DateAndTime() override { return "20000101-000000"; }
  void Shutdown() override {}

 private:
  std::size_t next_ = 0;
  long double elapsed_ = 0;
  PosixFileStore files_;
};

// Resets screen (to the text phase), keyboard and speaker and installs
// `backend`.
void ResetPlatform(Backend& backend);
// ResetPlatform, then opens the graphics screen.
void StartPlatform(KeyBackend& backend);

// A font in which every code 1..127 is drawn as the seven bits of its
// number, so that ReadDrawnText can tell each character from the pixels.
void UseCodeFont();
// The `length` characters of a text drawn with DrawText at (x, y) in
// `colour` (modes 0 and 2), read from page 0. A cell without ink reads as
// code 0.
std::string ReadDrawnText(int x, int y, int length, int colour);
// A text as ReadDrawnText gives it back: codes from 128 up have no glyph.
std::string AsDrawn(std::string text);
