// Shared set-up of the game tests: the built shapes, an empty well, fresh
// game values, and the platform running in-process on a headless backend.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "game/piece.h"

// Everything back to the start of a run. `script` is the key script of the
// in-process backend, `tail` the command tail.
void ResetGame(std::string_view script = "", const std::string& tail = "");

// Every cell of the grid, margin included, back to 0; then walls and floor.
void EmptyWell();

// Fills the inside columns 2..19 of row y, but for the columns listed.
void FillRow(int y, std::initializer_list<int> gaps = {});

// Puts `rows` (5 strings of 5 cells, '#' a square, a digit its value) into
// shape entry `shape`, with the given weight.
void SetShape(int shape, std::initializer_list<const char*> rows, int weight);

// The 5 x 5 pattern of a shape as 5 strings of '#' and '.'.
std::string ShapePicture(int shape);

// A new folder with a score file whose 70 entries all hold `score`, made
// the working directory (the font stays loaded). Returns the folder.
std::string UseScoreFolder(std::int32_t score, const std::string& name = "somebody");

// Colour of a screen pixel on page 0.
int Pixel(int x, int y);
