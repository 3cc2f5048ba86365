#include "platform/sdl/window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "platform/date_stamp.h"
#include "platform/idle_pace.h"
#include "platform/palette.h"
#include "platform/posix/posix_backend.h"
#include "platform/posix/terminal.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/sdl/audio.h"
#include "platform/sdl/keys.h"

namespace {

constexpr int DefaultWidth = 960;
constexpr int DefaultHeight = 720;
constexpr int DefaultRefreshHz = 60;

// Seconds since local midnight now, with the fraction of the second.
long double LocalSecondsSinceMidnight() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local = {};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0L + local.tm_min * 60.0L + local.tm_sec + now.tv_nsec / 1e9L;
}

class WindowBackend final : public PosixBackend {
 public:
  explicit WindowBackend(const WindowOptions& options)
      : options_(options),
        dayStart_(LocalSecondsSinceMidnight()),
        monotonicStart_(MonotonicSeconds()),
        startedAt_(static_cast<long long>(std::time(nullptr))) {}

  // The day's time at start, then the monotonic clock: no jump at midnight
  // or when the system's clock is set.
  long double Now() override { return dayStart_ + (MonotonicSeconds() - monotonicStart_); }

  // Before the window opens, the terminal the program was started from.
  void ConsoleWrite(std::string_view text) override { TerminalWrite(text); }
  void ConsoleClear() override { TerminalClear(); }
  void ConsolePump() override { typed_ += static_cast<std::uint64_t>(PumpTerminalKeys()); }
  void ConsoleIdle() override { WaitForTerminal(IdleFor()); }

  bool OpenScreen(std::string& error) override;
  void Pump() override;
  void Idle() override;
  void WaitUntil(long double seconds) override;
  void QueueTone(long double frequency, long double start, long double seconds) override;
  std::string DateAndTime() override { return PosixDateAndTime(startedAt_, Now()); }
  void SetTitle(const std::string& title) override;
  void Shutdown() override;

 private:
  // How long a poll that found no key lets pass (IdleSeconds).
  long double IdleFor();
  void HandleEvents();
  // Whether the window may have news; asking SDL costs more than asking
  // the X connection, and a poll loop asks a thousand times a second.
  bool EventsMayWait();
  void Type(const std::string& code);
  // The earliest moment something is due without a new event: a key
  // repeat, or a picture held back to keep the display's pace.
  long double NextDue();
  void HandleKey(const SDL_Event& event);
  void ToggleFullscreen();
  // The window's size as the X server has it; false when that cannot be
  // asked (not on X).
  bool RealWindowSize(int& width, int& height);
  void Relayout();
  void PresentIfDue();
  void Present();
  void PresentToSurface(bool whole);
  void PresentWithRenderer();
  void ReportFirstFrame();
  // Lets up to `seconds` pass, waking early when the window has news.
  void Sleep(long double seconds);

  WindowOptions options_;
  long double dayStart_;
  long double monotonicStart_;
  long long startedAt_;  // seconds since the epoch
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool useSurface_ = true;
  KeyInput keys_;
  std::string title_ = "StakBlok";
  int surfaceWidth_ = 0, surfaceHeight_ = 0;  // the drawing surface the layout is for
  Letterbox box_;
  std::vector<int> sourceColumn_;  // page x for each window column of the letterbox
  std::vector<int> sourceRow_;     // page y for each window row of the letterbox
  std::uint8_t shown_[ScreenWidth * ScreenHeight] = {};  // page 0 as last presented
  std::uint64_t shownVersion_ = 0;
  bool wholeNeeded_ = true;  // window resized or uncovered: present everything
  bool firstFramePending_ = true;
  long double framePeriod_ = 1.0L / DefaultRefreshHz;
  long double lastPresentAt_ = -1e9L;
  int displayFd_ = -1;  // the X connection, when the window is on X
#if defined(SDL_VIDEO_DRIVER_X11) && defined(STAKBLOK_X11)
  Display* xDisplay_ = nullptr;
  ::Window xWindow_ = 0;
#endif
  long double lastPumpAt_ = -1e9L;
  bool presentedSincePump_ = false;
  bool displayReadable_ = false;  // the last sleep ended on news from the X server
  bool sleptSincePump_ = false;   // ... and there was one since the last pump
  // Polls in a row that found the program merely waiting.
  IdleCount idle_;
  std::uint64_t typed_ = 0, tones_ = 0;
};

bool WindowBackend::OpenScreen(std::string& error) {
  RestoreTerminal();  // the text phase is over
  // A 320 x 200 picture is cheapest scaled by hand into the window's own
  // surface, straight on the X server's shared memory: no renderer to set
  // up (OpenGL on a machine without a GPU starts a software rasteriser
  // with a thread per core), and by default SDL would back even the plain
  // surface with an OpenGL texture.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const char* choice = std::getenv("STAKBLOK_RENDERER");
  useSurface_ = choice == nullptr || *choice == '\0' || std::strcmp(choice, "surface") == 0;
  Uint32 flags = SDL_WINDOW_RESIZABLE;
  if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, DefaultWidth,
                             DefaultHeight, flags);
  if (window_ == nullptr) {
    error = std::string("cannot open the window: ") + SDL_GetError() + "; use --headless to run without one";
    return false;
  }
  // No smaller than the screen itself: below that the picture is unreadable.
  SDL_SetWindowMinimumSize(window_, ScreenWidth, ScreenHeight);

  if (useSurface_) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || surface->format->BytesPerPixel != 4) useSurface_ = false;
  }
  if (!useSurface_) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (choice != nullptr && *choice != '\0' && std::strcmp(choice, "surface") != 0)
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, choice);
    else
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ != nullptr)
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, ScreenWidth,
                                   ScreenHeight);
    if (texture_ == nullptr) {
      error = std::string("cannot draw in the window: ") + SDL_GetError() + "; use --headless to run without one";
      return false;
    }
  }
  SDL_DisplayMode mode = {};
  if (SDL_GetCurrentDisplayMode(std::max(SDL_GetWindowDisplayIndex(window_), 0), &mode) == 0 &&
      mode.refresh_rate > 0)
    framePeriod_ = 1.0L / mode.refresh_rate;

#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
    displayFd_ = ConnectionNumber(info.info.x11.display);
#if defined(STAKBLOK_X11)
    xDisplay_ = info.info.x11.display;
    xWindow_ = info.info.x11.window;
#endif
  }
#endif

  Relayout();
  Present();

  // The game stays silent until the player asks for sound, so a machine
  // without an audio device loses nothing but the sound.
  std::string why;
  OpenToneOutput(why);
  return true;
}

void WindowBackend::SetTitle(const std::string& title) {
  title_ = title;
  if (window_ != nullptr) SDL_SetWindowTitle(window_, title_.c_str());
}

bool WindowBackend::RealWindowSize(int& width, int& height) {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(STAKBLOK_X11)
  XWindowAttributes attributes;
  if (xDisplay_ != nullptr && XGetWindowAttributes(xDisplay_, xWindow_, &attributes) != 0) {
    width = attributes.width, height = attributes.height;
    return true;
  }
#endif
  (void)width, (void)height;
  return false;
}

void WindowBackend::Relayout() {
  int width = DefaultWidth, height = DefaultHeight;
  if (useSurface_) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface != nullptr) width = surface->w, height = surface->h;
  } else if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) {
    SDL_GetWindowSize(window_, &width, &height);
  }
  surfaceWidth_ = width, surfaceHeight_ = height;
  // SDL takes the window to have the size it asked for: without a window
  // manager a fullscreen switch changes nothing but SDL's idea, and the
  // picture would be laid out for a screen the window does not fill. The
  // layout is for the window's real size, within the surface's top left
  // corner (which is what the window shows).
  int realWidth = 0, realHeight = 0;
  if (RealWindowSize(realWidth, realHeight) && realWidth > 0 && realHeight > 0) {
    width = std::min(width, realWidth);
    height = std::min(height, realHeight);
  }
  box_ = LetterboxFor(width, height);
  sourceColumn_.resize(static_cast<std::size_t>(box_.width));
  for (int d = 0; d < box_.width; ++d) sourceColumn_[d] = SourcePixel(d, box_.width, ScreenWidth);
  sourceRow_.resize(static_cast<std::size_t>(box_.height));
  for (int d = 0; d < box_.height; ++d) sourceRow_[d] = SourcePixel(d, box_.height, ScreenHeight);
  wholeNeeded_ = true;
}

void WindowBackend::Pump() {
  if (EventsMayWait()) {
    HandleEvents();
  } else {
    for (const std::string& code : DueRepeats(keys_, Now())) Type(code);
  }
  PresentIfDue();
}

bool WindowBackend::EventsMayWait() {
  if (displayFd_ < 0 || presentedSincePump_ || displayReadable_) return true;
  // SDL's own housekeeping (the screen saver, above all) wants a pump now
  // and then even when nothing happens.
  if (Now() - lastPumpAt_ >= 0.1L) return true;
  // A sleep since the last pump would have ended on news; what came after
  // it wakes the next sleep at once.
  if (sleptSincePump_) return false;
  pollfd display = {displayFd_, POLLIN, 0};
  return poll(&display, 1, 0) > 0;
}

void WindowBackend::Type(const std::string& code) {
  TypeKey(code);
  ++typed_;
}

long double WindowBackend::NextDue() {
  long double due = NextRepeatAt(keys_);
  if (window_ != nullptr && (wholeNeeded_ || shownVersion_ != Page0Version()))
    due = std::min(due, lastPresentAt_ + framePeriod_);
  return due;
}

long double WindowBackend::IdleFor() {
  CountIdlePoll(idle_, Page0Version(), typed_, tones_);
  return IdleSeconds(idle_.quietPolls, Now(), NextDue());
}

void WindowBackend::Idle() {
  const long double seconds = IdleFor();
  PresentIfDue();
  Sleep(seconds);
}

void WindowBackend::WaitUntil(long double seconds) {
  for (;;) {
    if (window_ != nullptr) {
      if (EventsMayWait()) HandleEvents();
      PresentIfDue();
    }
    if (EndRequested()) EndProgram();
    const long double now = Now();
    if (now >= seconds) return;
    // Window news wakes the sleep; a key repeat or a held-back picture
    // ends it in time.
    Sleep(std::clamp(std::min(seconds, NextDue()) - now, 0.0001L, 0.05L));
  }
}

void WindowBackend::Sleep(long double seconds) {
  if (seconds <= 0) return;
  const long nanoseconds = static_cast<long>(std::min(seconds, 1.0L) * 1e9L);
  const timespec wait = {nanoseconds / 1000000000L, nanoseconds % 1000000000L};
  if (displayFd_ >= 0) {
    pollfd display = {displayFd_, POLLIN, 0};
    displayReadable_ = ppoll(&display, 1, &wait, nullptr) > 0;
    sleptSincePump_ = true;
    return;
  }
  if (window_ != nullptr && seconds >= 0.002L) {
    SDL_WaitEventTimeout(nullptr, static_cast<int>(seconds * 1000));
    return;
  }
  nanosleep(&wait, nullptr);
}

void WindowBackend::QueueTone(long double frequency, long double start, long double seconds) {
  ++tones_;
  // From the game's clock to the tone queue's (both run on MonotonicSeconds).
  QueueToneOutput(frequency, start - dayStart_ + monotonicStart_, seconds);
}

void WindowBackend::Shutdown() {
  CloseToneOutput();
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr, renderer_ = nullptr, window_ = nullptr;
  // Started from the desktop, a start-up failure would otherwise go unseen;
  // one that the program was asked to end during needs no box.
  const std::string notice = StartupFailureBoxText(StartupFailed() && !EndRequested(), isatty(STDIN_FILENO) == 1,
                                                   isatty(STDOUT_FILENO) == 1, ConsoleTranscript());
  if (!notice.empty()) {
    // While the box waits to be read, SIGINT and SIGTERM end the program
    // as they end any other: there is nothing left to put back.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    // The console text has been written all the same; say why it has no box.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "StakBlok", notice.c_str(), nullptr) != 0)
      std::fprintf(stderr, "stakblok: cannot show the message box: %s\n", SDL_GetError());
  }
  SDL_Quit();
  RestoreTerminal();
}

void WindowBackend::HandleEvents() {
  lastPumpAt_ = Now();
  presentedSincePump_ = false;
  displayReadable_ = false;
  sleptSincePump_ = false;
  SDL_Event event;
  // A resize brings a size change and an expose together: one layout for both.
  bool relayout = false;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        EndProgram();
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE: EndProgram();
          case SDL_WINDOWEVENT_SIZE_CHANGED: relayout = true; break;
          // A window resized behind SDL's back (no window manager after a
          // fullscreen switch) reports nothing but that it must be drawn.
          case SDL_WINDOWEVENT_EXPOSED: relayout = true; break;
          case SDL_WINDOWEVENT_FOCUS_LOST: ReleaseAllKeys(keys_); break;
          default: break;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
      case SDL_TEXTINPUT:
        HandleKey(event);
        break;
      default:
        break;
    }
  }
  if (relayout) Relayout();
  for (const std::string& code : DueRepeats(keys_, Now())) Type(code);
}

void WindowBackend::HandleKey(const SDL_Event& event) {
  if (event.type == SDL_KEYDOWN && IsFullscreenToggle(event.key)) {
    if (event.key.repeat == 0) ToggleFullscreen();
    return;
  }
  for (const std::string& code : TranslateKeyEvent(keys_, event, Now())) Type(code);
}

void WindowBackend::ToggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  Relayout();
}

void WindowBackend::PresentIfDue() {
  if (!wholeNeeded_ && shownVersion_ == Page0Version()) return;
  // At the display's pace: a change waits at most one frame.
  if (Now() - lastPresentAt_ < framePeriod_ - 0.0005L) return;
  Present();
}

void WindowBackend::Present() {
  if (useSurface_) {
    PresentToSurface(wholeNeeded_);
  } else {
    PresentWithRenderer();
  }
  shownVersion_ = Page0Version();
  wholeNeeded_ = false;
  presentedSincePump_ = true;  // waiting for the X server may have read events
  lastPresentAt_ = Now();
  if (firstFramePending_) ReportFirstFrame();
}

void WindowBackend::PresentToSurface(bool whole) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr) return;
  if (surface->w != surfaceWidth_ || surface->h != surfaceHeight_) {
    Relayout();
    whole = true;
  }
  const std::uint8_t* page = PagePixels(0);
  // Only the rows of page 0 that changed since the last picture.
  int firstRow = 0, lastRow = ScreenHeight - 1;
  if (!whole) {
    while (firstRow < ScreenHeight &&
           std::memcmp(page + firstRow * ScreenWidth, shown_ + firstRow * ScreenWidth, ScreenWidth) == 0)
      ++firstRow;
    if (firstRow == ScreenHeight) return;
    while (std::memcmp(page + lastRow * ScreenWidth, shown_ + lastRow * ScreenWidth, ScreenWidth) == 0) --lastRow;
  }
  std::memcpy(shown_ + firstRow * ScreenWidth, page + firstRow * ScreenWidth,
              static_cast<std::size_t>(lastRow - firstRow + 1) * ScreenWidth);

  Uint32 colours[16];
  for (int i = 0; i < 16; ++i)
    colours[i] = SDL_MapRGB(surface->format, static_cast<Uint8>(Palette[i] >> 16), static_cast<Uint8>(Palette[i] >> 8),
                            static_cast<Uint8>(Palette[i]));
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
  if (whole) SDL_memset(pixels, 0, static_cast<std::size_t>(surface->pitch) * surface->h);
  int top = -1, bottom = -1;
  const Uint32* previous = nullptr;
  int previousSource = -1;
  for (int d = 0; d < box_.height; ++d) {
    const int source = sourceRow_[d];
    if (source < firstRow || source > lastRow) continue;
    auto* row = reinterpret_cast<Uint32*>(pixels + static_cast<std::size_t>(box_.y + d) * surface->pitch) + box_.x;
    if (source == previousSource) {
      std::memcpy(row, previous, static_cast<std::size_t>(box_.width) * sizeof(Uint32));
    } else {
      const std::uint8_t* line = page + source * ScreenWidth;
      for (int c = 0; c < box_.width; ++c) row[c] = colours[line[sourceColumn_[c]] & 15];
    }
    previous = row;
    previousSource = source;
    if (top < 0) top = box_.y + d;
    bottom = box_.y + d;
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (whole) {
    SDL_UpdateWindowSurface(window_);
  } else if (top >= 0) {
    const SDL_Rect rect = {box_.x, top, box_.width, bottom - top + 1};
    SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
  }
}

void WindowBackend::PresentWithRenderer() {
  if (shownVersion_ != Page0Version() || firstFramePending_) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
      const std::uint8_t* page = PagePixels(0);
      for (int y = 0; y < ScreenHeight; ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
        for (int x = 0; x < ScreenWidth; ++x) row[x] = 0xFF000000u | Palette[page[y * ScreenWidth + x] & 15];
      }
      SDL_UnlockTexture(texture_);
    }
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  const SDL_Rect target = {box_.x, box_.y, box_.width, box_.height};
  SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  SDL_RenderPresent(renderer_);
}

void WindowBackend::ReportFirstFrame() {
  firstFramePending_ = false;
  const char* report = std::getenv("STAKBLOK_REPORT_FIRST_FRAME");
  if (report == nullptr || *report == '\0' || std::strcmp(report, "0") == 0) return;
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "stakblok: first frame at %lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
}

}  // namespace

std::unique_ptr<Backend> CreateWindowBackend(const WindowOptions& options, std::string& error) {
  // The program's own SIGINT and SIGTERM handlers end it cleanly; SDL's
  // would turn them into a quit event that nobody may be waiting for.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Only drivers that show something: SDL would otherwise fall back to an
  // invisible off-screen window. SDL_VIDEODRIVER still overrides this.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool haveX = display != nullptr && *display != '\0';
  const bool haveWayland = wayland != nullptr && *wayland != '\0';
  std::string drivers = std::string(haveX ? "x11," : "") + (haveWayland ? "wayland," : "") + "kmsdrm";
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  const char* driver = ok ? SDL_GetCurrentVideoDriver() : nullptr;
  if (ok && driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetError("the %s video driver shows nothing", driver);
    ok = false;
  }
  if (!ok) {
    if (!haveX && !haveWayland)
      error = "no display to open a window on (DISPLAY is not set); use --headless to run without a window";
    else
      error = std::string("cannot connect to the display ") + (haveX ? display : wayland) +
              "; use --headless to run without a window";
    return nullptr;
  }
  return std::make_unique<WindowBackend>(options);
}
