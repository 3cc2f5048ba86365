#include "shell/main_menu.h"

#include <string>

#include "game/play.h"
#include "game/selection.h"
#include "help/description.h"
#include "platform/platform.h"
#include "scores/high_score_viewer.h"
#include "shared/choice_texts.h"
#include "shell/quit/quit.h"
#include "shell/recordings.h"
#include "shell/world_games.h"
#include "sound/sound.h"
#include "text/text.h"

namespace {

constexpr int ItemCount = 4;

void DrawMenuFrame() {
  ClearScreen();
  DrawBlockText(40, 20, 5, "STAKBLOK", 2, 8);
  // 27 dots at size 2 run past both edges of the screen; the clipping cuts
  // them off.
  const std::string rule(27, '.');
  for (const int y : {0, 50, 150, 180}) DrawBlockText(-1, y, 2, rule, 4, 8);
  DrawText(60, 172, "[F1] = Help  [F2] = Sound On/Off", 5, 0);
}

// Mode 0 over the items already there: only the ink changes colour, which
// moves the highlight without clearing anything.
void DrawMenuItems(int selection) {
  for (int r = 1; r <= ItemCount; ++r) DrawText(80, 20 * r + 58, ChoiceTexts[r], r == selection ? 9 : 1, 0);
}

}  // namespace

void MainMenu() {
  for (;;) {
    DrawMenuFrame();
    WorldGamesAtMenu();
    int selection = 1;
    PutMainMenuTexts();
    for (;;) {
      DrawMenuItems(selection);
      std::string key = WaitForKey();
      if (key == KeyEnter) {
        PlaySoundEffect(2);
        key = std::string(1, static_cast<char>('0' + selection));
      }
      bool handled = true;
      if (MoveSelection(key, selection, ItemCount)) {
        // A handled key too: a game ended meanwhile (by a trap) brings the
        // whole menu back.
      } else if (key == KeyEscape || key == "4") {
        ConfirmQuit();
      } else if (key == "1") {
        PlayRecordedGame();
      } else if (key == "2") {
        ShowDescription();
      } else if (key == "3") {
        ShowHighScores();
      } else {
        handled = false;
      }
      if (handled && Game.GameOver != 0) {
        Game.GameOver = 0;
        break;
      }
    }
  }
}
