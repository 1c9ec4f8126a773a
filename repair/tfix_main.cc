// tfix: the repair utility's console program.
#include <unistd.h>

#include <iostream>

#include "repair/tfix.h"

int main() {
  return tomo::repair::RunTfix({std::cin, std::cout, ::isatty(STDOUT_FILENO) == 1});
}
