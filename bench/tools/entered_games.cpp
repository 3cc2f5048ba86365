#include "entered_games.h"

#include <cstdint>

#include "server/store.h"

bool AddEnteredGames(Store& store, int rows, std::string& why) {
  for (int i = 0; i < rows; ++i) {
    const std::string token = "bench" + std::to_string(i);
    NewGame game;
    game.token = token;
    game.name = "Player " + std::to_string(i);
    game.recording = std::string(8000, 'r');
    game.status = GameStatus::Entered;
    game.structure = i % 6 + 1;
    game.speed = "Normal";
    game.total = static_cast<std::int32_t>((i * 7919) % 5000);
    game.enteredAt = 1800000000;
    std::int64_t id = 0;
    if (!store.AddChallenge({token, static_cast<std::uint64_t>(i), 4000000000, false}) ||
        store.SaveGame(game, id) != SaveOutcome::Saved) {
      why = "cannot fill the database (game " + std::to_string(i) + ")";
      return false;
    }
  }
  return true;
}
