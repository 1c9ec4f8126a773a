// tomoadm: the administrator's program for the security database TOMOSEC.DAT / TOMOSEC.IX.
//   tomoadm [DIRECTORY]
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/tomoadm/tomoadm.h"
#include "services/netware.h"

namespace {

// The directory of the program file as argument 0 names it: a bare name is looked up on
// PATH; the result is absolute, symbolic links are kept.
std::string ProgramDirOf(std::string_view argv0) {
  namespace fs = std::filesystem;
  fs::path program(argv0);
  if (argv0.find('/') == std::string_view::npos) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (!dirs.empty()) {
      std::string_view dir = dirs.substr(0, dirs.find(':'));
      fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      dirs.remove_prefix(std::min(dirs.size(), dir.size() + 1));
    }
  }
  std::error_code ec;
  fs::path dir = fs::absolute(program, ec).parent_path();
  return ec ? std::string(".") : dir.string();
}

}  // namespace

int main(int argc, char** argv) {
  tomo::admin::TomoadmOptions options{
      {std::cin, std::cout, ::isatty(STDOUT_FILENO) == 1,
       ::isatty(STDIN_FILENO) == 1 ? STDIN_FILENO : -1},
      std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
      tomo::admin::SystemIdentity(),
      // The network unit's start-up: the run's file-server information, as in every program.
      [program_dir = ProgramDirOf(argc > 0 ? argv[0] : "")] {
        tomo::services::NetWareStartup(*tomo::services::MakeLinuxShell(program_dir));
      }};
  return tomo::admin::RunTomoadm(options);
}
