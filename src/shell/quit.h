#pragma once

// Returns only when the player answers "N"; "Y" ends the program.
void ConfirmQuit();
