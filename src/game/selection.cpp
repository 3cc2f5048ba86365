/*
 * Moves a menu's selection in place; Up or Down at an end stays silent but still returns true.
 */
#include "game/selection.h"

#include "platform/keyboard.h"
#include "sound/sound.h"

bool MoveSelection(const std::string& key, int& selected, int count) {
  if (key == KeyUp) {
    if (selected > 1) {
      --selected;
      PlaySoundEffect(1);
    }
    return true;
  }
  if (key == KeyDown) {
    if (selected < count) {
      ++selected;
      PlaySoundEffect(1);
    }
    return true;
  }
  return false;
}
