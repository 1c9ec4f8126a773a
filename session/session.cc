/*
 * Carries the run-wide services of a session: start-up checks, the store's open, close and retry
 * rules, the status row and the two ways a run ends on an error. Context ties them together,
 * giving its lock_retry the question and the wait notice and its open_db the status to judge.
 * Store calls leave their outcome in the ISAM layer's last status, so it has to be read before the
 * next store call. Fatal paths first give the terminal back, then print, shut the store down and
 * throw FatalExit.
 */
#include "session/session.h"

#include <algorithm>
#include <iostream>

#include "platform/file_system.h"
#include "platform/privilege.h"
#include "records/bib_open.h"
#include "ui/colours.h"
#include "ui/display.h"
#include "ui/window.h"

namespace tomo::session {
namespace {

// The fatal report's box, 53 characters wide, as the plain output shows it.
constexpr std::array<std::string_view, 4> kFatalBox = {
    "┌───────────────────────────────────────────────────┐",
    "│              TOMO/NET terminated                  │",
    "│ Unrecoverable error encountered during operation  │",
    "└───────────────────────────────────────────────────┘",
};

// MemoryCheck finds the line that takes the number by comparing its text, so a change of wording
// there must be made in both places.
constexpr std::array<std::string_view, 7> kMemoryMessage = {
    "TOMO/NET error",
    "",
    "free RAM available: ",
    "  minimum required: 48K",
    "",
    "You must have 48000 bytes of RAM available after TOMO/NET loads.",
    "See if you can find a way to make more RAM available at this workstation",
};

constexpr char kBar = '\xB3';  // the vertical line of the status line
// Labels over 19 characters are cut to 19, those up to 16 are padded to 17, and 17 to 19 stay as
// they are. "Database " takes 9, which leaves 10 for the name.
constexpr std::size_t kLabelCut = 19, kLabelPadded = 17, kLabelPadLimit = 16;
constexpr int kRecsField = 10, kRecsMaxPad = 8;

// Hands the terminal back so that plain output lands on a clean text screen.
void ToPlainOutput(Context& ctx) {
  // Windows are closed before the screen is cleared, and the terminal is restored last, since the
  // steps before it still draw through the console.
  ctx.console().windows().CloseDownTo(0);
  ctx.s.OpenWindows = 0;
  ctx.console().screen().Clear();
  ctx.console().screen().SetCursorShape(ui::CursorShape::kUnderline);
  ctx.console().Flush();
  if (ctx.env.restore_terminal) ctx.env.restore_terminal();
}

// Changes only a to z, whatever the locale; bytes above 127 stay as they are.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

security::Rights RightsOf(const Session& s) {
  return {s.UserLevel, s.ReadOnly, s.UserStamp};
}

std::int64_t StoreHeapToLeave(std::int64_t free_memory) {
  return free_memory - kStorePoolBytes;
}

StoreStatus LastStoreStatus() {
  return {store::IsamSucceeded(), store::IsamErrorKind(), store::IsamError()};
}

// Both callbacks and open_db hold the address of this Context, so they are valid only while it
// lives and stays in place.
Context::Context(const Environment& e)
    : env(e), lock_retry([this] { return AskTryAgain(*this, "Try again?"); }) {
  lock_retry.SetWaitNotice([this](bool waiting) { ShowLockWait(*this, waiting); });
  open_db = [this](store::Fileblock*& handle, const std::string& name) {
    // The security database is refused as a file of foreign records is (10140).
    if (records::OpenBibDatabase(handle, name, env.current_dir) ==
        records::BibOpenResult::kSecurityDatabase)
      return StoreStatus{false, 4, store::err::kUndefinedDos};
    return LastStoreStatus();
  };
}

std::ostream& Context::out() {
  return env.out ? *env.out : std::cout;
}

void Context::Pause(int ms) {
  if (env.pause)
    env.pause(ms);
  else
    console().Pause(ms);
}

std::string SecurityDirectory(const Context& ctx) {
  return platform::IsSharedDirectory(ctx.s.ProgramDir) ? ctx.s.ProgramDir : ctx.env.current_dir;
}

// A name without a slash is looked up along path_variable, and falls back to cwd when not found.
// With cwd "/home/u", "./bin/tomo" gives "/home/u/bin" and "../bin/tomo" gives "/home/u/../bin":
// only a leading "./" is removed, and symbolic links are not resolved.
std::string ProgramDirFrom(std::string_view argv0, std::string_view path_variable,
                           std::string_view cwd) {
  std::string program(argv0);
  if (program.find('/') == std::string::npos) {
    std::string found;
    std::size_t start = 0;
    // The "<=" lets an empty last entry count: "/bin:" tries "/bin" and then ".", as an empty PATH
    // entry means the current directory.
    while (start <= path_variable.size()) {
      std::size_t end = path_variable.find(':', start);
      if (end == std::string_view::npos) end = path_variable.size();
      std::string dir(path_variable.substr(start, end - start));
      if (dir.empty()) dir = ".";
      const std::string candidate = dir + "/" + program;
      if (platform::Files().Exists(candidate) && !platform::Files().IsDirectory(candidate)) {
        found = candidate;
        break;
      }
      start = end + 1;
    }
    program = found.empty() ? "./" + program : found;
  }
  std::string dir = program.substr(0, program.rfind('/'));
  // For "/tomo" the cut above leaves an empty text, which would otherwise be taken as relative to
  // cwd.
  if (program.rfind('/') == 0) dir = "/";
  if (dir.empty() || dir[0] != '/') {
    std::string base(cwd);
    if (dir == ".")
      dir = base;
    else
      dir = (base == "/" ? "" : base) + "/" + (dir.rfind("./", 0) == 0 ? dir.substr(2) : dir);
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Letters are found anywhere in the cut parameter and in either case, so "/m/p" sets two switches
// if both lie within the cut. Parameters beyond kMaxSwitchParameters are ignored.
Switches ParseSwitches(const std::vector<std::string>& parameters) {
  Switches sw;
  const std::size_t n =
      std::min<std::size_t>(parameters.size(), static_cast<std::size_t>(kMaxSwitchParameters));
  for (std::size_t i = 0; i < n; ++i) {
    const std::string p = UpperAscii(parameters[i].substr(0, kSwitchParameterLength));
    if (p.find("/M") != std::string::npos) sw.monochrome = true;
    if (p.find("/P") != std::string::npos) sw.read_only = true;
    if (p.find("/V") != std::string::npos) sw.large_screen = true;
  }
  return sw;
}

bool MemoryCheck(Context& ctx, std::int64_t free_memory) {
  if (free_memory >= kMinimumFreeMemory) return true;
  ToPlainOutput(ctx);
  for (std::string_view line : kMemoryMessage) {
    ctx.out() << line;
    if (line == "free RAM available: ") ctx.out() << free_memory;
    ctx.out() << '\n';
  }
  ctx.out().flush();
  return false;
}

// Does not return. The error text is fetched before the store is shut down, and the exception
// carries the exit code to the caller.
void FatalError(Context& ctx, std::string_view message, int number) {
  ToPlainOutput(ctx);
  std::ostream& out = ctx.out();
  out << '\n';
  for (std::string_view line : kFatalBox) out << line << '\n';
  out << '\n' << " Error Number: " << number << '\n';
  if (!message.empty()) out << "      Message: " << message << '\n';
  out << '\n' << store::IsamErrorText(number) << '\n' << '\n';
  out.flush();
  store::IsamShutdown();
  throw FatalExit{kExitFatal};
}

void OrderlyClose(Context& ctx, int window_count) {
  // The flush result is saved because the close sets a new one. Files are closed even after a
  // failed flush, and the first error is the one reported.
  store::FileblockFlushAll();
  bool ok = store::IsamSucceeded();
  int error = store::IsamError();
  store::FileblockCloseAll();
  if (ok) {
    ok = store::IsamSucceeded();
    error = store::IsamError();
  }
  if (ok) {
    ctx.s.DbFile = nullptr;
    return;
  }
  // With 5 windows open and window_count 2, keep is 3. A negative count closes none here, and one
  // above 5 gives 0 instead of wrapping the unsigned difference.
  const std::size_t keep =
      ctx.console().windows().Count() -
      std::min<std::size_t>(ctx.console().windows().Count(),
                            static_cast<std::size_t>(std::max(0, window_count)));
  ctx.console().windows().CloseDownTo(keep);
  ToPlainOutput(ctx);
  ctx.out() << '\n'
            << "TOMO terminated.  Error encountered during operation." << '\n'
            << store::IsamErrorText(error) << '\n'
            << "ISAM Error Number: " << error << '\n';
  ctx.out().flush();
  store::IsamShutdown();
  throw FatalExit{kExitFatal};
}

std::string StatusLineText(const Session& s, std::int32_t records_in_use) {
  std::string name = platform::BaseName(s.CurrentDbPath);
  // A dot in first place is no extension: "books.dat" becomes "books", but ".books" stays whole.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  std::string label = "Database " + UpperAscii(name);
  if (label.size() > kLabelCut) label.resize(kLabelCut);
  if (label.size() <= kLabelPadLimit) label.resize(kLabelPadded, ' ');
  const std::string recs = std::to_string(records_in_use);
  // The count and its blanks fill 10 columns: "1234" gets 6 blanks. A single digit gets 8, not 9,
  // because of the upper limit.
  const int pad = std::clamp(kRecsField - static_cast<int>(recs.size()), 0, kRecsMaxPad);
  std::string line = " TOMO/NET 3.10";
  line += kBar;
  line += " Sec " + std::to_string(s.UserLevel) + " " + " " + kBar;
  line += s.CurrentDbPrivate ? "private" : "network";  // the open database's kind
  line += kBar;
  line += " " + label + " " + kBar + " Recs: " + recs + std::string(pad, ' ');
  return line;
}

ui::Attr StatusAttr(const Session& s) {
  return ui::MakeAttr(s.ForeColour, s.BackColour);
}

void ShowRow25(Context& ctx, std::string_view text) {
  ShowRow25(ctx.console().screen(), StatusAttr(ctx.s), text);
}

void ShowRow25(ui::Screen& screen, ui::Attr status, std::string_view text) {
  // One byte counts as one column here, so the text must be in the single-byte character set that
  // kBar belongs to.
  screen.Write(screen.rows(), 1, text, status);
  // The rest of the row: no tail of an earlier help text stays behind the line.
  const int end = std::min(static_cast<int>(text.size()), screen.cols());
  if (end < screen.cols())
    screen.Fill(screen.rows(), end + 1, 1, screen.cols() - end, kBackdropChar, kBackdropAttr);
}

void ShowStatusLine(Context& ctx) {
  std::int32_t recs = 0;
  if (ctx.s.DbFile != nullptr) {
    // The count can fail to be read. The last good one is then shown, but only if it came from the
    // same database path; otherwise the line shows 0.
    const std::int32_t read = store::RecordsInUse(ctx.s.DbFile);
    if (store::IsamSucceeded()) {
      recs = read;
      ctx.last_count = Context::RecordCount{ctx.s.CurrentDbPath, read};
    } else if (ctx.last_count && ctx.last_count->db_path == ctx.s.CurrentDbPath) {
      recs = ctx.last_count->records;
    }
  }
  ShowRow25(ctx, StatusLineText(ctx.s, recs));
}

bool RetryOnLock(Context& ctx, bool ask, const StoreStatus& status) {
  return ctx.lock_retry.Again(status.lock_conflict(), ask);
}

void ShowLockWait(Context& ctx, bool waiting) {
  if (ctx.env.console == nullptr) return;
  ui::Screen& screen = ctx.console().screen();
  if (waiting) {
    // The row is saved before the notice covers it, so each waiting call needs its ending call
    // before the next one, or the notice itself would be saved. The reset makes a repeated ending
    // call harmless to the row.
    ctx.lock_wait_row = screen.SaveRegion(screen.rows(), 1, 1, screen.cols());
    std::string text(kLockWaitNotice);
    text.resize(static_cast<std::size_t>(screen.cols()), ' ');
    screen.Write(screen.rows(), 1, text, StatusAttr(ctx.s));
  } else if (ctx.lock_wait_row) {
    screen.RestoreRegion(*ctx.lock_wait_row);
    ctx.lock_wait_row.reset();
  }
  ctx.console().Flush();  // the next attempt may wait for seconds: show it now
}

// Call it directly after the store operation in question, as it judges whatever status is the
// latest.
bool RetryOnLock(Context& ctx, bool ask) {
  return RetryOnLock(ctx, ask, LastStoreStatus());
}

bool AskTryAgain(Context& ctx, std::string_view prompt) {
  ui::WindowSpec spec = ui::WindowSpec::Framed(12, 10, 6, 60, ui::kWhiteOnRed, ui::kWhiteOnRed);
  spec.Title(ui::TitlePos::kTopCentre, " Database is Locked ");
  CountedWindow window(ctx, spec);
  window->WriteCentred(2, "Another user has placed a temporary lock on the file");
  window->WriteCentred(4, prompt);
  bool answer = false;
  while (true) {
    int key = ctx.console().ReadKey();
    // An ended console counts as No, so a retry loop cannot go on without a user. Keys other than
    // Y, N and Q are ignored.
    if (ctx.console().ended()) break;
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == 'Y') {
      answer = true;
      break;
    }
    if (key == 'N' || key == 'Q') break;
  }
  return answer;
}

void CloseWindowsAboveTitle(Context& ctx) {
  ctx.console().windows().CloseDownTo(1);
  // Takes the real count, as there may be no window at all.
  ctx.s.OpenWindows = static_cast<int>(ctx.console().windows().Count());
}

}  // namespace tomo::session
