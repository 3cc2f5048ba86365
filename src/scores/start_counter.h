/*
 * Counts one program start and greets the player on notable ones.
 */
#pragma once

void CountStart();
