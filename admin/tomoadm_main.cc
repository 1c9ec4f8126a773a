// tomoadm: the administrator's program for the security database TOMOSEC.DAT / TOMOSEC.IX.
//   tomoadm [DIRECTORY]
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "admin/tomoadm.h"

int main(int argc, char** argv) {
  tomo::admin::TomoadmOptions options{
      {std::cin, std::cout, ::isatty(STDOUT_FILENO) == 1,
       ::isatty(STDIN_FILENO) == 1 ? STDIN_FILENO : -1},
      std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
      tomo::admin::SystemIdentity(),
      // The network unit's start-up has nothing to prepare for this program on Linux: the
      // file-server information it reads is shown only by tomonet.
      nullptr};
  return tomo::admin::RunTomoadm(options);
}
