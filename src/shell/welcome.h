/*
 * Declares the welcome screen, which stays up until a key arrives.
 */
#pragma once

void ShowWelcome();
