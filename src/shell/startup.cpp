/*
 * Arms the help and sound keys, then runs the program from loading to the main menu.
 */
#include "shell/startup.h"

#include "game/shapes.h"
#include "help/description.h"
#include "platform/platform.h"
#include "scores/start_counter.h"
#include "shell/main_menu.h"
#include "shell/welcome.h"
#include "shell/working_dir.h"
#include "sound/sound.h"
#include "text/font.h"

void SetUpKeyTraps() {
  SetKeyTrap(TrapKey::F1, ShowDescription);
  SetKeyTrap(TrapKey::F2, SwitchSound);
  KeyTrapOn(TrapKey::F1);
  KeyTrapOn(TrapKey::F2);
}

void StartUp() {
  SetUpKeyTraps();
  ClearScreen();
  // Ends the program if the shape file cannot be found, so LoadShapes runs only after a successful
  // search.
  DetectWorkingDir();
  LoadShapes();
  LoadFont();
  SeedRandom(ClockSeconds());
  OpenGraphicsScreen();
  ClearScreen();
  CountStart();
  ShowWelcome();
  MainMenu();
}
