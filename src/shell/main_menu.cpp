// Placeholder: replaced by the real implementation.
#include "shell/main_menu.h"
#include "platform/platform.h"
void MainMenu() { for (;;) PollKey(); }
