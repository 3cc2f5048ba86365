#pragma once

// Returns only when the player answers "N"; "Y" ends the program.
void ConfirmQuit();

// One pass of the decay after "Y": variant 1..5 acting on pixel (x, y).
void DecayStep(int variant, int x, int y);
