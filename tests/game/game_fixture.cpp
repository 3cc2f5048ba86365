/*
 * Puts the shared game state back to a known start and builds wells, shapes and score files on top
 * of it. ResetGame sets up the platform first, then refills the shape table and the game values,
 * and calls EmptyWell last, since that reads the options just set. FillRow and SetShape write
 * straight into the grid and the shape table, so they belong after ResetGame, which would wipe
 * their work.
 */
#include "game_fixture.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "game/options.h"
#include "game/play.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "shared/data_file.h"
#include "sound/sound.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/recording_backend.h"

void EmptyWell() {
  for (int x = PlayfieldLeft; x <= PlayfieldRight; ++x)
    for (int y = PlayfieldTop; y <= PlayfieldBottom; ++y) SetPlayfieldCell(x, y, 0);
  // RandomSquares is 0 only while ResetPlayfield runs and is then put back, so a test's own
  // setting outlives the call.
  const std::int16_t squares = GameOptions.RandomSquares;
  GameOptions.RandomSquares = 0;
  ResetPlayfield();
  GameOptions.RandomSquares = squares;
}

void FillRow(int y, std::initializer_list<int> gaps) {
  for (int x = 2; x <= 19; ++x) SetPlayfieldCell(x, y, 1);
  for (int x : gaps) SetPlayfieldCell(x, y, 0);
}

void SetShape(int shape, std::initializer_list<const char*> rows, int weight) {
  int row = 1;
  for (const char* text : rows) {
    for (int column = 1; column <= 5; ++column) {
      // Reads text[0] to text[4] without checking the length, so each string needs its five
      // characters; anything but '#' or a digit becomes 0.
      const char c = text[column - 1];
      ShapeTable[shape].ShapeCells[column][row] =
          static_cast<std::int16_t>(c == '#' ? 1 : (c >= '0' && c <= '9' ? c - '0' : 0));
    }
    ++row;
  }
  ShapeTable[shape].ShapeWeight = static_cast<std::int16_t>(weight);
}

std::string ShapePicture(int shape) {
  std::string picture;
  for (int row = 1; row <= 5; ++row) {
    for (int column = 1; column <= 5; ++column) picture += ShapeTable[shape].ShapeCells[column][row] != 0 ? '#' : '.';
    if (row < 5) picture += '\n';
  }
  return picture;
}

void ResetGame(std::string_view script, const std::string& tail) {
  // A script that runs out ends the process with status 0, which would pass
  // for success: outside death tests that is a failure.
  StartInProcess(script);
  SoundOn = 0;
  // Without a built font the texts are simply not drawn.
  if (std::filesystem::exists(BuildDir() + "/STAKBLOK.FNT")) LoadBuiltFont();
  const std::string bytes = ReadFileBytes(BuildDir() + "/STAKBLOK.SHP");
  ASSERT_FALSE(bytes.empty()) << "the built shape file is missing";
  FillShapeTable(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  SetCommandTail(tail);
  // The fixed seed makes two runs comparable: the same draws after two resets give the same
  // numbers.
  SeedRandom(12345);
  Game = GameValues{};
  Piece = PieceValues{};
  GameOptions = GameOptionValues{};
  GameOptions.Structure = 3;
  GameOptions.StepDelay = 0.5f;
  GameOptions.SpeedName = "Normal";
  GameOptions.SpeedBonusFactor = 0.004f;
  EmptyWell();
}

int Pixel(int x, int y) { return PagePixels(0)[y * ScreenWidth + x]; }

std::string UseScoreFolder(std::int32_t score, const std::string& name) {
  const std::string dir = MakeTempDir();
  std::string bytes;
  for (int i = 0; i < 71; ++i) {
    std::string record = i < 70 ? name : "StakBlok HighScore";
    record.resize(24, ' ');
    // Stored least significant byte first: 1000000 is 0x000F4240 and becomes 40 42 0F 00. With the
    // 24-byte name a record is 28 bytes, the file 71 x 28 = 1988.
    const auto value = static_cast<std::uint32_t>(i < 70 ? score : 2);
    for (int b = 0; b < 4; ++b) record += static_cast<char>((value >> (8 * b)) & 0xFF);
    bytes += record;
  }
  WriteFileBytes(dir + "/STAKBLOK.HSC", bytes);
  WorkingDir = dir + "/";
  return dir;
}
