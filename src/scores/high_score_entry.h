#pragma once

// Offers Game.Score to the structure's table and the overall table.
void EnterHighScore();
