/*
 * Entry to the menu loop, which never returns to its caller.
 */
#pragma once

[[noreturn]] void MainMenu();
