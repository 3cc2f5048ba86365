// The server's upkeep from the command line: taking a game out, and the
// tables made again from the recordings. Each returns the exit status.
#pragma once

#include <cstdint>

#include "server/store.h"
#include "server/verification.h"

// One line on standard output and 0; an unknown game: one line on
// standard error and 2; the database failing: 1.
int RemoveGame(Store& store, std::int64_t id);

// Game `id` (0: every parked game) queued again for the verifiers with its
// attempts forgotten. One line on standard output and 0; a game neither
// queued nor parked: one line on standard error and 2; the database
// failing: 1.
int RequeueGames(Store& store, std::int64_t id);

// Every stored recording played again with the current game and data, as
// a submission is, `verifiers` at once (each read from the store when its
// turn comes), and every verdict written in one transaction at the end:
// stopped before that, nothing has changed. Queued games are passed over:
// the verifiers will judge them (a parked game is judged here like any
// stored one); so are refused games, whose recordings
// are not kept. A game entered without a recording is refused. A line on
// standard error each time another tenth of the games is played; one
// summary line and 0; 1 when a game could not be verified or the database
// failed.
int RebuildTables(Store& store, const VerifySetup& setup, int verifiers);
