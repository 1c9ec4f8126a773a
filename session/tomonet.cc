/*
 * Runs the program from start-up to exit: checks, log-in, opening a database, then a loop that
 * looks each main menu choice up in a table of operations and runs it. The operations share one
 * Context, whose Session holds the open database, the user's level and the window count. The order
 * of start-up matters: the store is started before log-in, the screen height is set before the
 * title is drawn, and a database is open before the first menu appears. An operation that closes
 * the database must reopen one before it returns. A FatalExit thrown at any depth is caught in
 * RunTomonet and becomes the exit code.
 */
#include "session/tomonet.h"

#include <filesystem>
#include <iostream>

#include "platform/system.h"
#include "security/login.h"
#include "security/user_defaults.h"
#include "services/netware.h"
#include "session/databases.h"
#include "session/menus.h"
#include "session/rebuild.h"
#include "ui/message.h"
#include "ui/window.h"

namespace tomo::session {
namespace {

constexpr ui::Attr kTitleFill = 15;
constexpr std::uint8_t kLightShade = 177;
constexpr int kTitleTop = 2, kTitleLeft = 4, kTitleHeight = 8, kTitleWidth = 73;

// The screen height for the session: with /V the 8x8 font's 50 (or 43) lines when the
// terminal has that many, otherwise the normal 25.
int LargeScreenRows(Context& ctx) {
  if (!ctx.s.LargeScreen || !ctx.env.terminal_rows) return ui::Screen::kRows;
  const int rows = ctx.env.terminal_rows();
  // Rounds down to a height the session supports: a terminal of 60 rows gives 50, one of 45 gives
  // 43, one of 30 gives 25.
  return rows >= 50 ? 50 : rows >= 43 ? 43 : ui::Screen::kRows;
}

void NotYetAvailable(Context& ctx) {
  ui::MessageBox(ctx.console(), kNotYetAvailable);
}

// CurrentDbPath must already name the database whose labels are wanted, so callers select first
// and load the labels afterwards.
void ApplyFieldLabels(Context& ctx) {
  const records::FieldLabels labels = records::LoadFieldLabels(ctx.s.CurrentDbPath + ".DBL");
  ctx.s.ShortLabels = labels.short_labels;
  ctx.s.FieldNames = labels.field_names;
}

// Opens the current database again after an operation that closed it; a failure that is not
// a lock the user gave up on is fatal with the given message.
void ReopenCurrent(Context& ctx, std::string_view message) {
  StoreStatus status;
  do {
    // A fresh handle for each attempt; DbFile is set only after a successful open, so it never
    // holds the result of a failed one.
    store::Fileblock* handle = nullptr;
    status = ctx.open_db(handle, ctx.s.CurrentDbPath);
    if (status.ok) {
      ctx.s.DbFile = handle;
      return;
    }
    if (!status.lock_conflict()) FatalError(ctx, message, status.error);
  } while (RetryOnLock(ctx, true, status));
  // Reached when the user declines another try after a lock conflict. FatalError does not return
  // either, so a caller that gets control back has an open DbFile.
  FatalError(ctx, message, status.error);
}

void CloseAllOrFatal(Context& ctx, std::string_view message) {
  store::FileblockCloseAll();
  // The handle is dropped before the result is examined, so that DbFile does not point to a closed
  // fileblock while the fatal report runs.
  ctx.s.DbFile = nullptr;
  if (!store::IsamSucceeded()) FatalError(ctx, message, store::IsamError());
}

void DrawTitleScreen(Context& ctx) {
  ui::Screen& screen = ctx.console().screen();
  screen.Fill(1, 1, screen.rows(), 80, kLightShade, kTitleFill);
  // BackColour 7 stands for the monochrome look here: /M sets it on a colour display too, and
  // RunTomonet sets it when the display has no colours.
  const bool colour = !ctx.s.Monochrome && ctx.s.BackColour != 7;
  const ui::Attr body = colour ? ui::MakeAttr(15, 3) : ui::MakeAttr(15, 0);
  const ui::Attr frame = colour ? body : ui::MakeAttr(7, 0);
  ui::Window& w = ctx.console().windows().Open(
      ui::WindowSpec::Framed(kTitleTop, kTitleLeft, kTitleHeight, kTitleWidth, body, frame));
  const auto& word = ProductWord();
  for (std::size_t i = 0; i < word.size(); ++i) w.WriteCentred(static_cast<int>(i) + 1, word[i]);
  // The count is taken from the window stack itself instead of being raised by one, so the two
  // agree from the first window on.
  ctx.s.OpenWindows = static_cast<int>(ctx.console().windows().Count());
}

// The database loop of start-up: make, select and open until a database is open.
void DatabaseLoop(Context& ctx) {
  // A failed open starts another round, and DbCount is looked at again: after a database was made
  // and discovered, the next round selects among those found. Apart from a successful open, the
  // loop ends only through FatalError, for instance when the console has ended and nobody can
  // choose any more.
  while (true) {
    if (ctx.s.DbCount == 0) {
      if (!MakeDatabase(ctx)) FatalError(ctx, "No database created.", store::IsamError());
      CloseWindowsAboveTitle(ctx);
      DiscoverDatabases(ctx);
      if (ctx.s.DbCount == 0) FatalError(ctx, "No databases exist", store::IsamError());
      SelectDatabase(ctx);
      ApplyFieldLabels(ctx);
    } else if (ctx.s.DbCount == 1) {
      // The last four characters, the extension, are cut off: BOOKS.DAT has nine characters, so
      // the first five, BOOKS, remain for the path.
      ctx.s.CurrentDbPath = JoinDbPath(
          ctx.s.ProgramDir, ctx.s.FoundDbNames[0].substr(0, ctx.s.FoundDbNames[0].size() - 4));
    } else {
      SelectDatabase(ctx);
    }
    if (OpenDatabase(ctx)) return;
    if (ctx.console().ended()) FatalError(ctx, "Opening the Database (*.DAT and *.IX)", 0);
  }
}

// The files are closed while the view entry runs, so the handle from before is worthless
// afterwards; ReopenCurrent stores a new one in DbFile.
void ViewFiles(Context& ctx) {
  store::FileblockFlushAll();
  CloseAllOrFatal(ctx, "Closing files");
  NotYetAvailable(ctx);
  ReopenCurrent(ctx, "");
  ShowStatusLine(ctx);
}

void ChooseDatabase(Context& ctx) {
  CloseAllOrFatal(ctx, "");
  do {
    SelectDatabase(ctx);
  } while (!OpenDatabase(ctx) && !ctx.console().ended());
  // CloseAllOrFatal cleared DbFile, so a null pointer here means that the loop ended with the
  // console and not with an open database. The main loop must not go on in that state.
  if (ctx.s.DbFile == nullptr) FatalError(ctx, "Opening new database", store::IsamError());
  ApplyFieldLabels(ctx);
  ShowStatusLine(ctx);
}

void Maintenance(Context& ctx) {
  const int choice = MaintenanceMenu(ctx.console(), ctx.s);
  const auto table = MaintenanceDispatch(&ctx.env);
  if (const auto it = table.find(choice); it != table.end()) it->second(ctx);
}

// An override counts only for an item the table already has, since table[item] would otherwise add
// a new one. An empty function is passed over as well, because calling it would throw
// std::bad_function_call.
void WithOverrides(std::map<int, Operation>& table, const std::map<int, Operation>& overrides) {
  for (const auto& [item, op] : overrides)
    if (table.count(item) && op) table[item] = op;
}

// A choice of 0 or quit_item returns to the main menu without a message.
void SubMenuThenNotYet(Context& ctx, int (*menu)(ui::Console&, const Session&), int quit_item) {
  const int choice = menu(ctx.console(), ctx.s);
  if (choice != 0 && choice != quit_item) NotYetAvailable(ctx);
}

}  // namespace

const std::array<std::string, 6>& ProductWord() {
  // Each letter on a grid of 5 columns by 6 rows; '#' cells are drawn as character 205.
  static constexpr std::array<std::array<const char*, 6>, 8> kLetters = {{
      {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "},  // T
      {" ### ", "#   #", "#   #", "#   #", "#   #", " ### "},  // O
      {"#   #", "## ##", "# # #", "#   #", "#   #", "#   #"},  // M
      {" ### ", "#   #", "#   #", "#   #", "#   #", " ### "},  // O
      {"    #", "   # ", "  #  ", "  #  ", " #   ", "#    "},  // /
      {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"},  // N
      {"#####", "#    ", "#### ", "#    ", "#    ", "#####"},  // E
      {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "},  // T
  }};
  // Built on the first call and kept for the rest of the process, so the reference returned stays
  // valid. Each row has 8 letters of 5 columns and 7 gaps of 2, which makes 54 characters.
  static const std::array<std::string, 6> word = [] {
    std::array<std::string, 6> rows;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t l = 0; l < kLetters.size(); ++l) {
        if (l > 0) rows[r] += "  ";
        for (const char* c = kLetters[l][r]; *c; ++c) rows[r] += *c == '#' ? '\xCD' : ' ';
      }
    }
    return rows;
  }();
  return word;
}

std::map<int, Operation> MainDispatch(const Environment* env) {
  std::map<int, Operation> table = {
      {kMainList, NotYetAvailable},
      {kMainSearch, [](Context& c) { SubMenuThenNotYet(c, SearchMenu, 9); }},
      {kMainExport,
       [](Context& c) {
         if (security::CheckExportDir(c.console(), c.s.ExportDir, &c.s.OpenWindows))
           SubMenuThenNotYet(c, ExportMenu, 11);
       }},
      {kMainView, ViewFiles},
      {kMainMaintenance, Maintenance},
      {kMainDatabase, ChooseDatabase},
      {kMainInformation, NotYetAvailable},
      {kMainQuit,
       [](Context& c) {
         // Closing comes first: if it fails, FatalExit leaves this function and QuitRequested is
         // never set, so the run ends with exit code 1 and not as an ordinary quit.
         OrderlyClose(c, 0);
         c.s.QuitRequested = true;
       }},
  };
  if (env != nullptr) WithOverrides(table, env->main_operations);
  return table;
}

std::map<int, Operation> MaintenanceDispatch(const Environment* env) {
  std::map<int, Operation> table = {
      {kMaintAdd, NotYetAvailable},
      {kMaintRebuild, ReindexQuestion},
      {kMaintShell,
       [](Context& c) {
         NotYetAvailable(c);
         if (c.s.DbFile == nullptr) ReopenCurrent(c, "");
       }},
      {kMaintMake, [](Context& c) { MakeDatabase(c); }},
      {kMaintDelete,
       [](Context& c) {
         // All files are closed before the deletion and again after it, so ReopenCurrent starts
         // with no fileblock open and puts a new handle in DbFile.
         CloseAllOrFatal(c, "");
         DeleteDatabase(c);
         store::FileblockCloseAll();
         ReopenCurrent(c, "");
       }},
      {kMaintImport, NotYetAvailable},
      {kMaintGlobal,
       [](Context& c) {
         if (c.s.UserLevel >= 4 || (c.s.UserLevel == 3 && c.s.PrivateDb)) NotYetAvailable(c);
       }},
      {kMaintNetwork,
       [](Context& c) {
         if (!c.env.network_information) return NotYetAvailable(c);
         c.env.network_information(c.console(), c.s.OpenWindows);
         CloseWindowsAboveTitle(c);
       }},
      {kMaintUser,
       [](Context& c) {
         // The callbacks hold a reference to c, and d lives only for this call. The fatal callback
         // throws, so ChangeUserDefaults is left by unwinding.
         security::DefaultsContext d;
         d.console = c.env.console;
         d.current_dir = c.env.current_dir;
         d.open_windows = &c.s.OpenWindows;
         d.fatal = [&c](const std::string& m, int n) { FatalError(c, m, n); };
         d.ask_try_again = [&c] { return AskTryAgain(c, "Try again?"); };
         security::ChangeUserDefaults(d, c.s.UserName, c.s.ExportDir);
       }},
      {kMaintTotal, NotYetAvailable},
      {kMaintZap, NotYetAvailable},
      {kMaintQuit, [](Context&) {}},
  };
  if (env != nullptr) WithOverrides(table, env->maintenance_operations);
  return table;
}

RunResult RunTomonet(const Environment& env) {
  Context ctx(env);
  // The console that was current before is put back at the end, so one run can follow or enclose
  // another, as in tests.
  ui::Console* previous = ui::HasCurrentConsole() ? &ui::CurrentConsole() : nullptr;
  ui::SetCurrentConsole(env.console);
  if (env.free_memory) platform::SetFreeMemoryForTesting(env.free_memory);
  RunResult result;
  // Tells the handler at the end whether there is a store to shut down; a refusal by the memory or
  // network check comes before this turns true.
  bool store_started = false;
  try {
    // Memory, program directory, network.
    if (!MemoryCheck(ctx, platform::FreeMemory())) throw FatalExit{kExitOk};
    ctx.console().screen().SetCursorShape(ui::CursorShape::kHidden);
    ctx.s.PrivateDb = false;
    std::error_code ec;
    // The overload with an error code does not throw when the working directory cannot be read;
    // cwd is then empty.
    const std::string cwd = std::filesystem::current_path(ec).string();
    ctx.s.ProgramDir =
        !env.program_dir.empty()
            ? env.program_dir
            : ProgramDirFrom(env.argv.empty() ? "tomonet" : env.argv[0], env.path_variable, cwd);
    ctx.s.OpenWindows = 0;
    ctx.console().screen().Clear();
    if (env.shell != nullptr) {
      // Only a failed check refuses (an object ID of FFFFFFFFh passes), always with the one text:
      // a station without a shell cannot be told from one that is not logged in.
      if (!services::CheckShellAndLogin(*env.shell).ok) {
        // The screen is flushed and the terminal given back before the text is written, since
        // plain output would otherwise land on a screen the console still controls.
        ctx.console().Flush();
        if (env.restore_terminal) env.restore_terminal();
        ctx.out() << services::kNotLoggedOnText << '\n';
        ctx.out().flush();
        throw FatalExit{kExitOk};
      }
    }
    // The store, with about 20000 bytes of page buffers.
    store::BTInitIsam(1, platform::FreeMemory() - kStorePoolBytes, false);
    if (!store::IsamSucceeded()) FatalError(ctx, "failed initialization", store::IsamError());
    store_started = true;

    // Log-in.
    security::LoginContext login;
    login.console = env.console;
    login.current_dir = env.current_dir;
    login.open_windows = &ctx.s.OpenWindows;
    login.fatal = [&ctx](const std::string& m, int n) { FatalError(ctx, m, n); };
    login.pause = [&ctx](int ms) { ctx.Pause(ms); };
    const security::LoginFields user = security::ValidateUser(login);
    ctx.s.UserName = user.UserName;
    ctx.s.UserLevel = user.UserLevel;
    ctx.s.UserStamp = user.UserStamp;
    ctx.s.ExportDir = user.ExportDir;
    // Must come after log-in and before the first menu.
    ctx.console().DiscardInput();  // the key that began the session chooses nothing
    // Levels 0 and 1 may only read. The /P switch further down can set ReadOnly but not clear it,
    // so a switch never widens a user's rights.
    ctx.s.ReadOnly = ctx.s.UserLevel < 2;
    ctx.s.LargeScreen = false;
    ctx.s.ForeColour = 0;
    ctx.s.BackColour = 3;
    // These labels are provisional, since no database has been selected yet; the call after
    // DatabaseLoop loads them for the one opened.
    ApplyFieldLabels(ctx);
    ctx.s.DbCount = 0;
    // The switches are read after the defaults above, which would otherwise overwrite them.
    // argv[0] is the program and is left out.
    if (env.argv.size() > 1) {
      const Switches sw = ParseSwitches({env.argv.begin() + 1, env.argv.end()});
      if (sw.monochrome) {
        ctx.s.ForeColour = 0;
        ctx.s.BackColour = 7;
      }
      if (sw.read_only) ctx.s.ReadOnly = true;
      if (sw.large_screen) ctx.s.LargeScreen = true;
    }
    // The height has to be settled before DrawTitleScreen, which fills the backdrop down to
    // screen.rows().
    ctx.console().SetRows(LargeScreenRows(ctx));
    ctx.s.Monochrome = ctx.console().monochrome();
    if (ctx.s.Monochrome) ctx.s.BackColour = 7;
    ctx.s.MousePresent = ctx.console().mouse_present();
    ctx.s.FoundDbNames = {};

    // Title screen, databases.
    ctx.console().windows().CloseDownTo(0);
    DrawTitleScreen(ctx);
    DiscoverDatabases(ctx);
    DatabaseLoop(ctx);
    ApplyFieldLabels(ctx);
    ShowStatusLine(ctx);

    // Main loop.
    const auto dispatch = MainDispatch(&env);
    while (!ctx.s.QuitRequested) {
      ShowStatusLine(ctx);
      // Keys typed ahead during the last operation are dropped so that they do not choose from the
      // menu, and windows it left open are closed down to the title.
      ctx.console().DiscardInput();
      CloseWindowsAboveTitle(ctx);
      const int choice = MainMenu(ctx.console(), ctx.s);
      if (choice == 0 && ctx.console().ended()) {  // the terminal went away: end as Quit
        dispatch.at(kMainQuit)(ctx);
        // The quit entry may be an override that leaves QuitRequested alone, so the loop is left
        // explicitly.
        break;
      }
      if (const auto it = dispatch.find(choice); it != dispatch.end()) it->second(ctx);
    }

    // Shut-down.
    ctx.console().windows().CloseDownTo(0);
    ctx.s.OpenWindows = 0;
    // The built-in quit entry has already closed the files; an override need not have done so.
    CloseAllOrFatal(ctx, "");
    if (ctx.console().screen().rows() != ui::Screen::kRows)
      ctx.console().SetRows(ui::Screen::kRows);
    ctx.console().screen().Clear();
    ctx.console().screen().SetCursorShape(ui::CursorShape::kUnderline);
    ctx.console().screen().Write(1, 70, " NetWare ", 116);
    ctx.console().Flush();
    if (env.restore_terminal) env.restore_terminal();
    ctx.out() << kExitLine << '\n';
    ctx.out().flush();
    store::IsamShutdown();
    result.exit_code = kExitOk;
  } catch (const FatalExit& e) {
    result.exit_code = e.exit_code;
    if (store_started && e.exit_code == kExitOk) store::IsamShutdown();
  }
  result.session = ctx.s;
  // The files are closed or the run has failed, so the caller gets no handle to use.
  result.session.DbFile = nullptr;
  // The free-memory figure is process-wide; without this reset it would carry over into the next
  // run.
  if (env.free_memory) platform::SetFreeMemoryForTesting(std::nullopt);
  ui::SetCurrentConsole(previous);
  return result;
}

}  // namespace tomo::session
