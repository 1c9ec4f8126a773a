// Log-in and rights of a TOMONET session, and the export-directory check.
//
// ValidateUser looks the typed name up in the security database TOMOSEC (opened from the
// session's current directory, read without locks) and fills the four log-in fields. Anyone
// who cannot or will not log in works on with level 0, stamp "ZZZ" and no export directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/console.h"

namespace tomo::security {

// The four session fields that log-in fills.
struct LoginFields {
  std::string ExportDir;
  int UserLevel = 0;
  std::string UserStamp = "ZZZ";
  std::string UserName;
};

struct LoginContext {
  ui::Console* console = nullptr;
  std::string current_dir = ".";  // where TOMOSEC.DAT is looked for
  std::string program_dir;        // where the network databases lie
  int* open_windows = nullptr;    // the session's OpenWindows
  // Ends the program with the fatal-error report; does not return.
  std::function<void(const std::string& message, int number)> fatal;
  std::function<void(int ms)> pause;  // the half-second "Incorrect!" pause
};

inline constexpr int kMaxPasswordAttempts = 5;

// The rights text shown after a verified log-in; empty for a level outside 1..5.
std::string_view RightsText(int level);

// The export directory of a verified user: upper-cased, "/" appended when it does not end in
// one, at most 40 characters.
std::string SessionExportDir(std::string_view stored);

// The log-in dialog. Leaves no fileblock open and every window it opened closed. A stored
// export directory that may not be one (admin::ExportDirRefusal) is shown with its reason and
// left out of the session: the user works as one whose export directory is missing.
LoginFields ValidateUser(LoginContext& ctx);

// True when the directory (cut to 40 characters, a final "/" dropped) exists; an empty path
// (no export directory) and a directory holding the security database are missing. Otherwise shows
// the "Error Report" window, waits for a key (and takes it) and answers false. The current
// directory of the process is never changed.
bool CheckExportDir(ui::Console& console, std::string_view path, int* open_windows = nullptr);

}  // namespace tomo::security
