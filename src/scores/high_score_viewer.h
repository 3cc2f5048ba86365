/*
 * Declares the high-score screen, which returns only once Escape is pressed.
 */
#pragma once

void ShowHighScores();
