// tomotool: see tool.h and docs/tomotool.md.
#include <iostream>
#include <string>
#include <vector>

#include "apps/tomotool/tool.h"

int main(int argc, char** argv) {
  // The program name is left out, so args holds only what follows it on the command line.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = tomo::tomotool::RunTomotool(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
