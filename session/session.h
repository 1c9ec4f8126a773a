// TOMONET's session: the process-wide state of one run, the environment it runs in, and the
// dialogs shared by every operation (status line, lock retry, fatal error, orderly close).
//
// A fatal error never returns to its caller: FatalError writes its report to the plain
// output and unwinds to RunTomonet with a FatalExit, which ends the run with exit code 1.
// The library itself never calls exit(). Window counting: OpenWindows follows the console's
// window stack; the title window is the first and stays open for the whole session.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/bibrecord.h"
#include "security/rights.h"
#include "store/isam.h"
#include "store/lock_retry.h"
#include "ui/console.h"
#include "ui/window.h"

namespace tomo::services {
class NetWareShell;
}

namespace tomo::session {

struct Session {
  std::string ProgramDir;
  std::string UserName;
  int UserLevel = 0;
  std::string UserStamp = "ZZZ";
  std::string ExportDir;
  bool ReadOnly = false;
  bool LargeScreen = false;
  int ForeColour = 0;
  int BackColour = 3;
  bool MousePresent = false;
  std::string CurrentDbPath;
  bool PrivateDb = false;  // the kind chosen last in selection, making or deletion
  // The kind of the database CurrentDbPath names (set with it): the status line shows it, and
  // the rights to change a network database ask it, not the kind chosen last.
  bool CurrentDbPrivate = false;
  store::Fileblock* DbFile = nullptr;
  int DbCount = 0;
  std::array<std::string, 3> FoundDbNames;
  int OpenWindows = 0;
  bool QuitRequested = false;
  std::array<std::string, 13> ShortLabels;
  std::array<std::string, 6> FieldNames;
  bool Monochrome = false;  // the display has no colours
};

// The screen's backdrop behind the title window: light shade (character 177) in attribute 15.
// Row 25 beyond the status line shows it too.
inline constexpr std::uint8_t kBackdropChar = 177;
inline constexpr ui::Attr kBackdropAttr = 15;

// The user's rights as the gates of security/rights.h ask for them.
security::Rights RightsOf(const Session& s);

inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;
inline constexpr std::int64_t kMinimumFreeMemory = 48000;
// The store's page pool: 4 MB of page buffers (about 1,700), so that import and search find
// their pages in memory instead of reading them again for every record.
inline constexpr std::int64_t kStorePoolBytes = 4 * 1024 * 1024;
inline constexpr int kSilentLockRetries = store::LockRetry::kSilentRetries;
inline constexpr int kMaxSwitchParameters = 4;
inline constexpr std::size_t kSwitchParameterLength = 20;

class Context;
// One menu choice's operation, run to completion on the session.
using Operation = std::function<void(Context&)>;

// What a run is given from outside; tests inject every piece.
struct Environment {
  std::vector<std::string> argv;            // argv[0] is the program as started
  ui::Console* console = nullptr;           // the screen and keyboard
  services::NetWareShell* shell = nullptr;  // the network shell
  std::optional<std::int64_t> free_memory;  // replaces the system's figure when set
  std::string program_dir;                  // empty: from argv[0] (ProgramDirFrom)
  std::string current_dir = ".";            // where TOMOSEC.DAT is looked for
  std::string path_variable;                // PATH, for a program named without a slash
  std::ostream* out = nullptr;              // the plain text output
  std::function<void()> restore_terminal;   // gives the terminal back before plain output
  std::function<void(int ms)> pause;        // timed pauses (empty: Console::Pause)
  // A steady clock in milliseconds, for the rate of progress displays (empty: the system's).
  std::function<std::int64_t()> clock_ms;
  // The terminal's height, for /V (43 or 50 screen rows when it has them); empty: 25.
  std::function<int()> terminal_rows;
  // Runs the command interpreter of maintenance item S and answers the start's error code
  // (0: it ran); empty: services::RunCommandInterpreter.
  std::function<int()> command_interpreter;
  // The Network Information screen (maintenance item N); it adds its window to the count.
  std::function<void(ui::Console&, int& open_windows)> network_information;
  // Operations for items of the main (MainChoice), maintenance (MaintenanceChoice), search
  // (SearchChoice) and export (ExportChoice) menus: each replaces the entry of its item in
  // the dispatch table (apps/tomonet/dispatch.cc); a number that is no item of its menu is ignored.
  std::map<int, Operation> main_operations;
  std::map<int, Operation> maintenance_operations;
  std::map<int, Operation> search_operations;
  std::map<int, Operation> export_operations;
};

struct RunResult {
  int exit_code = kExitOk;
  Session session;  // the state at the end of the run
};

// An end of the run from inside an operation, caught by RunTomonet only: FatalError and a
// failed OrderlyClose (exit code 1, after their reports) and the start-up refusals of the
// memory and network checks (exit code 0).
struct FatalExit {
  int exit_code = kExitFatal;
};

// The result of the last store call as the retry rule sees it.
struct StoreStatus {
  bool ok = true;
  int kind = 0;
  int error = 0;
  bool lock_conflict() const { return !ok && kind == store::kLockConflictKind; }
};
StoreStatus LastStoreStatus();

// One run: its session, environment and the retry counter shared by all store calls.
class Context {
 public:
  explicit Context(const Environment& env);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Session s;
  const Environment& env;
  ui::Console& console() { return *env.console; }
  std::ostream& out();
  void Pause(int ms);
  // Opens a database fileblock (shared); tests replace it to stage lock conflicts.
  std::function<StoreStatus(store::Fileblock*& handle, const std::string& name)> open_db;
  // The lock-retry rule of all store calls of the run: its question is "Try again?", and
  // row 25 says that the program waits while its silent repeats run.
  store::LockRetry lock_retry;
  std::optional<ui::Screen::Region> lock_wait_row;  // row 25 under the wait notice
  bool database_open = false;                       // a database has been opened in this run
  // The record count the status line showed last and the database it was read from: shown
  // again when the count cannot be read (another station holds the lock).
  struct RecordCount {
    std::string db_path;
    std::int32_t records = 0;
  };
  std::optional<RecordCount> last_count;
};

// A framed window counted in the session's OpenWindows while it is open.
class CountedWindow : public ui::CountedWindow {
 public:
  CountedWindow(Context& ctx, const ui::WindowSpec& spec)
      : ui::CountedWindow(ctx.console().windows(), &ctx.s.OpenWindows, spec) {}
};

// ---- start-up pieces ------------------------------------------------------------------------
// The directory of the program file named by argv0: a name without "/" is looked up on PATH;
// the result is absolute (relative to cwd), symbolic links are not resolved, and it has no
// trailing "/" except for the root.
std::string ProgramDirFrom(std::string_view argv0, std::string_view path_variable,
                           std::string_view cwd);

// Where the security database is taken from: the current directory, except where the program
// holds a shared group (platform/privilege.h) and the program directory is the shared one:
// then only its TOMOSEC.* counts, never one a user put in the directory they started from.
std::string SecurityDirectory(const Context& ctx);

struct Switches {
  bool monochrome = false, read_only = false, large_screen = false;
};
// The /M /P /V switches of up to four parameters, each upper-cased and cut to 20 characters.
Switches ParseSwitches(const std::vector<std::string>& parameters);

// Below 48000 bytes: the memory message on the plain output; answers false (exit code 0).
bool MemoryCheck(Context& ctx, std::int64_t free_memory);

// BTInitIsam's HeapToLeave for the free memory at start-up: all of it but kStorePoolBytes.
// Less free memory than that gives a negative figure, and the pool takes what there is; the
// store's own limits (at least 6 buffers, else 10000) decide whether that is enough.
std::int64_t StoreHeapToLeave(std::int64_t free_memory);

// ---- dialogs --------------------------------------------------------------------------------
[[noreturn]] void FatalError(Context& ctx, std::string_view message, int number);
// FileblockFlushAll and FileblockCloseAll; on a failure the close report and exit code 1.
void OrderlyClose(Context& ctx, int window_count);

// The status line of row 25.
std::string StatusLineText(const Session& s, std::int32_t records_in_use);
void ShowStatusLine(Context& ctx);
// A text on row 25 in the status colours, the rest of the row the backdrop.
void ShowRow25(Context& ctx, std::string_view text);
// The same on a screen in the status attribute given (StatusAttr of the session).
void ShowRow25(ui::Screen& screen, ui::Attr status, std::string_view text);

// The retry rule after a store call (ctx.lock_retry): true means repeat the operation. 20
// silent repeats of a lock conflict, with the wait notice on row 25 while they run; the 21st
// gives up (ask false) or asks "Try again?".
bool RetryOnLock(Context& ctx, bool ask, const StoreStatus& status);
bool RetryOnLock(Context& ctx, bool ask);
bool AskTryAgain(Context& ctx, std::string_view prompt);

// Row 25 while the silent repeats of the retry rule run (the row is restored afterwards).
inline constexpr std::string_view kLockWaitNotice =
    " Database in use by another station.  Waiting for it to be released...";
void ShowLockWait(Context& ctx, bool waiting);

// Closes every window above the title window.
void CloseWindowsAboveTitle(Context& ctx);
// The status line attribute from ForeColour and BackColour.
ui::Attr StatusAttr(const Session& s);

}  // namespace tomo::session
