/*
 * Gives a harness a private folder, a platform put back to its starting state and a way to check
 * what was drawn. The folder is made on the first call and shared by later runs in the process, so
 * files stay there until a harness removes or overwrites them. UseCodeFont and ReadDrawnText must
 * agree on where each bit of a character sits, which is why both go through BitColumn and BitRow.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "shared/data_file.h"
#include "text/font.h"

namespace {

struct FuzzState {
  std::string folder;  // ends in "/"
};
FuzzState fuzz;

void RemoveFolder() {
  if (!fuzz.folder.empty()) RemovePath(fuzz.folder);
}

}  // namespace

void FuzzFail(const char* what, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s%s%s\n", file, line, what, detail.empty() ? "" : "\n  ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

const std::string& SetUpFuzzing() {
  if (fuzz.folder.empty()) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      // Text still buffered goes to the old output before the descriptor is replaced.
      std::fflush(stdout);
      dup2(null, STDOUT_FILENO);
      close(null);
    }
    // Every harness gives the program what it needs to return; a run that
    // ends the program instead has found a path it should not take.
    AddExitHook([] { FuzzFail("the program ended inside the harness", __FILE__, __LINE__); });
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/stakblok-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) FuzzFail("mkdtemp", __FILE__, __LINE__, std::strerror(errno));
    fuzz.folder = pattern + "/";
    std::atexit(RemoveFolder);
  }
  // Set on each call, not just the first, so every run starts from the same folder.
  WorkingDir = fuzz.folder;
  return fuzz.folder;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so the check below also catches a write that fails late.
  out.close();
  FUZZ_REQUIRE(out.good(), "cannot write " + path);
}

std::string ReadBytes(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  if (exists != nullptr) *exists = in.is_open();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RemovePath(const std::string& path) {
  std::error_code error;
  // With the error code nothing is thrown, and a path that is already gone is no failure.
  std::filesystem::remove_all(path, error);
}

void KeyBackend::Pump() {
  // Runs before the Escapes too, so a harness's checks must also hold once its own keys are used
  // up.
  if (beforeKey) beforeKey();
  if (next_ < keys.size()) {
    TypeKey(keys[next_++]);
    return;
  }
  FUZZ_REQUIRE(escapes > 0, "the program still waits for keys after Escape");
  --escapes;
  TypeKey("\x1b");
}


void ResetPlatform(Backend& backend) {
  ResetScreenForTest();
  ResetKeyboardForTest();
  ResetSpeakerForTest();
  SetBackend(&backend);
}

void StartPlatform(KeyBackend& backend) {
  ResetPlatform(backend);
  OpenGraphicsScreen();
}

namespace {
// Cell k (0..6) of a glyph: column-wise in the top rows.
constexpr int CodeBits = 7;
// Bits 0 to 4 fill row 1 and bits 5 and 6 begin row 2: "A", code 65, has bits 0 and 6, so ink at
// column 1 row 1 and column 2 row 2.
int BitColumn(int k) { return k % 5 + 1; }
int BitRow(int k) { return k / 5 + 1; }
}  // namespace

void UseCodeFont() {
  std::memset(FontGlyphs, 0, sizeof FontGlyphs);
  for (int code = 1; code < 128; ++code)
    for (int k = 0; k < CodeBits; ++k)
      if (code & (1 << k)) FontGlyphs[code][BitColumn(k)][BitRow(k)] = 1;
}

std::string ReadDrawnText(int x, int y, int length, int colour) {
  const std::uint8_t* pixels = PagePixels(0);
  std::string text;
  for (int i = 0; i < length; ++i) {
    int code = 0;
    for (int k = 0; k < CodeBits; ++k) {
      // Characters lie 6 pixels apart, as DrawText sets them; a pixel off the screen counts as no
      // ink.
      const int px = x + 6 * i + BitColumn(k) - 1, py = y + BitRow(k) - 1;
      if (px >= 0 && px < ScreenWidth && py >= 0 && py < ScreenHeight && pixels[py * ScreenWidth + px] == colour)
        code |= 1 << k;
    }
    text += static_cast<char>(code);
  }
  return text;
}

std::string AsDrawn(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) >= 128) c = '\0';
  return text;
}
