// How long a game sent to the world server may take to be answered: the
// server's bound on its replay and the clients' wait both come from here,
// so that a client never gives up on a game the server is still judging.
#pragma once

// The wall clock's cap on one game's replay: a replay still running then
// is killed and its game refused.
inline constexpr int WorldReplayWallSeconds = 60;
// Besides the replay: the body's way in, a wait for the database to save
// the verdict, and the answer's way back.
inline constexpr int WorldAnswerMarginSeconds = 30;
// How long a client waits for the answer to a game it sent. Should the
// wait run out all the same, the game stays in the client's outbox and
// the next sending is told what the first one was.
inline constexpr int WorldAnswerWaitSeconds = WorldReplayWallSeconds + WorldAnswerMarginSeconds;
