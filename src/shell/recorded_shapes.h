// The shapes a recorded game begins with: the table as loaded from the
// shape file, kept before any game turns it, and what games have turned
// since; and the check that a recording's changed shapes can have come
// from turning (turning is all that changes a shape).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/shapes.h"
#include "recording/replay_file.h"

// Keeps the table as loaded (once: later calls keep the first).
void KeepLoadedShapes();
// The hash of the loaded table, as a recording holds it.
std::uint32_t LoadedShapesHash();
// The shapes whose cells differ now from the loaded ones.
std::vector<ChangedShape> ChangedSinceLoading();
// The table a game begins with: the loaded one with `changed` put in.
void StartingTable(const std::vector<ChangedShape>& changed, Shape* table);
// A shape's 25 cells, row by row.
std::string CellsOf(const Shape& shape);
// Why a game's changed shapes cannot have come from turning the loaded
// ones, or "" when they can.
std::string ChangedShapesFault(const ReplayGame& game);
