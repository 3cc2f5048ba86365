// Writes the manual page, made from the same description of options, keys
// and files as --help.
#include <fstream>
#include <iostream>

#include "command_line.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mkman OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << ManualPage();
  return out ? 0 : 1;
}
