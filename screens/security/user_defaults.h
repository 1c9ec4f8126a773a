// Changing one's own password and export directory (maintenance item U): the user's record
// of the security database is read without a lock, changed field by field and written back
// under the fileblock lock; a new export directory takes effect in the session at once.
#pragma once

#include <functional>
#include <string>

#include "ui/console.h"

namespace tomo::security {

struct DefaultsContext {
  ui::Console* console = nullptr;
  std::string current_dir = ".";  // where TOMOSEC.DAT lies
  std::string program_dir;        // where the network databases lie: no export directory
  int* open_windows = nullptr;
  // Ends the program with the fatal-error report; does not return.
  std::function<void(const std::string& message, int number)> fatal;
  // The "Try again?" question after the silent lock retries.
  std::function<bool()> ask_try_again;
  // Told when the silent lock retries begin (true) and end (false), to say that it waits.
  std::function<void(bool waiting)> lock_wait_notice;
};

// The dialog for the user who logged in as user_name; export_dir is changed in place.
void ChangeUserDefaults(DefaultsContext& ctx, const std::string& user_name,
                        std::string& export_dir);

}  // namespace tomo::security
