// StakBlok in a web page: the page's query string is the command tail.
#include <emscripten.h>

#include <cstdlib>
#include <string>

#include "platform/backend.h"
#include "platform/program.h"
#include "platform/web/backend.h"
#include "shell/startup.h"

EM_JS(char*, WebCommandTail, (), { return Module.stakblok.commandTail(); });

int main() {
  static WebBackend backend;
  SetBackend(&backend);
  char* tail = WebCommandTail();
  SetCommandTail(tail != nullptr ? tail : "");
  std::free(tail);
  StartUp();
}
