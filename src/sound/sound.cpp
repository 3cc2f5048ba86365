#include "sound/sound.h"

#include <span>

#include "platform/platform.h"
#include "text/dialog.h"
#include "text/text.h"

namespace {

// A run of tones: frequencies from `first` to `last` inclusive by `step`
// (negative for a falling sweep), each `ticks` long. A single tone has
// first == last.
struct ToneRun {
  int first = 0;
  int last = 0;
  int step = 1;
  long double ticks = 0;
};

constexpr ToneRun SelectionMoved[] = {{300, 300, 1, 0.1L}};
constexpr ToneRun EnterConfirmed[] = {{400, 400, 1, 0.2L}, {300, 300, 1, 0.2L}};
constexpr ToneRun SoundSwitchedOff[] = {{2000, 200, -200, 0.1L}};
constexpr ToneRun SoundSwitchedOn[] = {{200, 2000, 200, 0.1L}};
constexpr ToneRun PieceKey[] = {{800, 800, 1, 0.05L}};
constexpr ToneRun PieceSettled[] = {{400, 400, 1, 0.2L}, {800, 800, 1, 0.4L}};
constexpr ToneRun RowsRemoved[] = {{200, 1700, 250, 0.4L}};
constexpr ToneRun GameIsOver[] = {{1700, 200, -125, 0.4L}};

std::span<const ToneRun> EffectTones(int n) {
  switch (n) {
    case 1: return SelectionMoved;
    case 2: return EnterConfirmed;
    case 3: return SoundSwitchedOff;
    case 4: return SoundSwitchedOn;
    case 5: return PieceKey;
    case 6: return PieceSettled;
    case 7: return RowsRemoved;
    case 8: return GameIsOver;
    default: return {};
  }
}

}  // namespace

void PlaySoundEffect(int n) {
  // Only the start of an effect looks at the switch: an effect that F2
  // interrupts between two tones plays on to its end.
  if (SoundOn == 0) return;
  for (const ToneRun& run : EffectTones(n)) {
    for (int frequency = run.first; run.step > 0 ? frequency <= run.last : frequency >= run.last;
         frequency += run.step)
      PlayTone(frequency, run.ticks);
  }
}

void SwitchSound() {
  KeyTrapOff(TrapKey::F2);
  OpenDialog(SavedPage::SoundSwitch, 98, 85, 222, 109);
  if (SoundOn != 0) {
    // The falling sweep is still heard: the switch flips after it.
    PlaySoundEffect(3);
    SoundOn = 0;
    DrawText(109, 95, "Sound is now [OFF]", 6, 0);
  } else {
    SoundOn = 1;
    PlaySoundEffect(4);
    DrawText(109, 95, "Sound is now [ON]", 6, 0);
  }
  WaitForKey();
  CloseDialog(SavedPage::SoundSwitch);
  KeyTrapOn(TrapKey::F2);
}
