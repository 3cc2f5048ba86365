/*
 * Plays tones through a mono 16-bit SDL device whose callback, FillAudio, pulls samples from a
 * queue. The game's side adds tones to that queue while SDL's audio thread empties it, so both
 * work under the device lock. OpenToneOutput has to succeed first; until then tones are dropped.
 */
#include "platform/sdl/audio.h"

#include <SDL.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A device of 0 means none is open; SDL gives no open device that number.
struct AudioOutput {
  SDL_AudioDeviceID device = 0;
  ToneQueue queue;
};
AudioOutput output;


void FillAudio(void*, Uint8* stream, int bytes) {
  // Called on SDL's audio thread with the device locked.
  RenderTones(output.queue, reinterpret_cast<std::int16_t*>(stream), bytes / static_cast<int>(sizeof(std::int16_t)),
              MonotonicSeconds());
}

// Audio libraries looking for a sound card write their complaints on
// stderr; a machine without one is normal and the game plays silent.
class QuietStderr {
 public:
  // Redirects stderr for the whole process, other threads included, until the destructor puts the
  // saved copy back. If the copy cannot be made, stderr is left as it is.
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace


bool OpenToneOutput(std::string& why) {
  if (output.device != 0) return true;
  QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want = {};
  want.freq = ToneSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = ToneBufferSamples;
  want.callback = FillAudio;
  SDL_AudioSpec have = {};
  // Emptied while no device exists, so no callback can be reading it and no lock is needed.
  output.queue = ToneQueue{};
  // SDL converts to what the device takes; the queue keeps its own rate.
  output.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (output.device == 0) {
    why = SDL_GetError();
    // Undoes the SDL_InitSubSystem above, which SDL counts, so that a later attempt starts level.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  // SDL opens a device paused; the callback gets to play tones only from here on.
  SDL_PauseAudioDevice(output.device, 0);
  return true;
}

bool ToneOutputIsOpen() { return output.device != 0; }

void QueueToneOutput(long double frequency, long double start, long double seconds) {
  if (output.device == 0) return;
  SDL_LockAudioDevice(output.device);
  AddTone(output.queue, frequency, start, seconds, MonotonicSeconds());
  SDL_UnlockAudioDevice(output.device);
}

long double LastToneLatency() {
  if (output.device == 0) return -1;
  SDL_LockAudioDevice(output.device);
  const long double latency =
      output.queue.probeDeliveredAt < 0 ? -1 : output.queue.probeDeliveredAt - output.queue.probeQueuedAt;
  SDL_UnlockAudioDevice(output.device);
  return latency;
}

void CloseToneOutput() {
  // Without this return, a second close would give back an audio start that was never made.
  if (output.device == 0) return;
  SDL_CloseAudioDevice(output.device);
  output.device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
