// Score files for the tests, built and taken apart byte by byte apart from
// the game's own code, and a fixture that gives each test its own folder.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/score_image.h"

class ScoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path() const { return dir_ + "/STAKBLOK.HSC"; }
  void WriteScores(const std::string& bytes) const;
  void WriteScores(const ScoreImage& image) const { WriteScores(ImageBytes(image)); }
  std::string ScoreBytes() const;
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};
