#include "score_files.h"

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
  ResetScoreFileForTest();
  SoundOn = 0;
}

void ScoreTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void ScoreTest::WriteScores(const std::string& bytes) const { WriteFileBytes(Path(), bytes); }

std::string ScoreTest::ScoreBytes() const { return ReadFileBytes(Path()); }
