// tomonet: the program a user starts, a thin main over the session library on the terminal.
// Usage: tomonet [/M] [/P] [/V] (switches anywhere in up to four parameters).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/tomonet/tomonet.h"
#include "platform/privilege.h"
#include "screens/services/screens.h"
#include "services/netware.h"
#include "ui/console.h"
#include "ui/display.h"
#include "ui/terminal_session.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sys/auxv.h>
// A set-group-id process is kept by the kernel from its user's ptrace and core dumps (which is
// what keeps the group from them), and the leak check of a sanitizer build works that way
// (nor can it read its options from /proc/self/environ there): it is left out in such a run.
extern "C" const char* __lsan_default_options() {
  return ::getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : "";
}
extern "C" const char* __asan_default_options() {
  return ::getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : "";
}
#endif

int main(int argc, char** argv) {
  // Installed set-group-id: the group is held only while shared files are opened.
  tomo::platform::DropSharedGroup();
  tomo::ui::TerminalSession terminal;
  if (!terminal.ok()) {
    std::cerr << "tomonet: this program needs a terminal (check TERM)\n";
    return 1;
  }
  tomo::ui::Console console(&terminal.display());

  tomo::session::Environment env;
  env.argv.assign(argv, argv + argc);
  env.console = &console;
  env.current_dir = ".";
  if (const char* path = std::getenv("PATH")) env.path_variable = path;
  env.out = &std::cout;
  env.restore_terminal = [] { tomo::ui::RestoreTerminal(); };
  env.terminal_rows = [&terminal] { return terminal.display().terminal_rows(); };
  const std::string program_dir = tomo::session::ProgramDirFrom(
      env.argv[0], env.path_variable, std::filesystem::current_path().string());
  std::unique_ptr<tomo::services::NetWareShell> shell = tomo::services::MakeLinuxShell(program_dir);
  tomo::services::NetWareStartup(*shell);
  env.shell = shell.get();
  env.network_information = [&shell](tomo::ui::Console& c, int& windows) {
    tomo::services::ShowNetworkInformation(c, *shell, windows);
  };
  const tomo::session::RunResult result = tomo::session::RunTomonet(env);
  tomo::ui::RestoreTerminal();
  return result.exit_code;
}
