#include "score_files.h"

#include <cstdlib>
#include <filesystem>

#include "scores/score_file.h"
#include "shared/data_file.h"
#include "sound/sound.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/recording_backend.h"

void ScoreTest::SetUp() {
  static bool fontLoaded = false;
  if (!fontLoaded) {
    StartInProcess("", 0, false);  // the loader's message needs a console
    LoadBuiltFont();
  }
  fontLoaded = true;
  dir_ = MakeTempDir();
  WorkingDir = dir_ + "/";
  // A score file that cannot be written here must not go to the real
  // player's folder: this player has none that could be made.
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", "/dev/null/home", 1);
  ResetScoreFileForTest();
  SoundOn = 0;
}

void ScoreTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void ScoreTest::WriteScores(const std::string& bytes) const { WriteFileBytes(Path(), bytes); }

std::string ScoreTest::ScoreBytes() const { return ReadFileBytes(Path()); }
