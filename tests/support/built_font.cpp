/*
 * Points WorkingDir at the build folder, and leaves it there, before loading the font.
 */
#include "shared/data_file.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "text/font.h"

void LoadBuiltFont() {
  WorkingDir = BuildDir() + "/";
  LoadFont();
}
