#include "apps/tomonet/run.h"

#include <filesystem>
#include <iostream>

#include "platform/privilege.h"
#include "platform/system.h"
#include "screens/security/login.h"
#include "screens/session/databases.h"
#include "screens/session/operations.h"
#include "security/rights.h"
#include "services/netware.h"
#include "session/menus.h"
#include "ui/window.h"

namespace tomo::session {
namespace {

constexpr ui::Attr kTitleFill = kBackdropAttr;
constexpr std::uint8_t kLightShade = kBackdropChar;
constexpr int kTitleTop = 2, kTitleLeft = 4, kTitleHeight = 8, kTitleWidth = 73;

// The screen height for the session: with /V the 8x8 font's 50 (or 43) lines when the
// terminal has that many, otherwise the normal 25.
int LargeScreenRows(Context& ctx) {
  if (!ctx.s.LargeScreen || !ctx.env.terminal_rows) return ui::Screen::kRows;
  const int rows = ctx.env.terminal_rows();
  return rows >= 50 ? 50 : rows >= 43 ? 43 : ui::Screen::kRows;
}

void DrawTitleScreen(Context& ctx) {
  ui::Screen& screen = ctx.console().screen();
  screen.Fill(1, 1, screen.rows(), 80, kLightShade, kTitleFill);
  const bool colour = !ctx.s.Monochrome && ctx.s.BackColour != 7;
  const ui::Attr body = colour ? ui::MakeAttr(15, 3) : ui::MakeAttr(15, 0);
  const ui::Attr frame = colour ? body : ui::MakeAttr(7, 0);
  ui::Window& w = ctx.console().windows().Open(
      ui::WindowSpec::Framed(kTitleTop, kTitleLeft, kTitleHeight, kTitleWidth, body, frame));
  const auto& word = ProductWord();
  for (std::size_t i = 0; i < word.size(); ++i) w.WriteCentred(static_cast<int>(i) + 1, word[i]);
  ctx.s.OpenWindows = static_cast<int>(ctx.console().windows().Count());
}

// The database loop of start-up: make, select and open until a database is open.
void DatabaseLoop(Context& ctx) {
  while (true) {
    if (ctx.s.DbCount == 0) {
      if (!MakeDatabase(ctx)) FatalError(ctx, "No database created.", store::IsamError());
      CloseWindowsAboveTitle(ctx);
      DiscoverDatabases(ctx);
      if (ctx.s.DbCount == 0) FatalError(ctx, "No databases exist", store::IsamError());
      SelectDatabase(ctx);
      ApplyFieldLabels(ctx);
    } else if (ctx.s.DbCount == 1) {
      ctx.s.CurrentDbPath = JoinDbPath(
          ctx.s.ProgramDir, ctx.s.FoundDbNames[0].substr(0, ctx.s.FoundDbNames[0].size() - 4));
      ctx.s.CurrentDbPrivate = false;
      // The only database, taken without a question: a failure to open it is fatal.
      if (OpenDatabase(ctx)) return;
      if (ctx.console().ended()) FatalError(ctx, "Opening the Database (*.DAT and *.IX)", 0);
      continue;
    } else {
      SelectDatabase(ctx);
    }
    // A chosen database that cannot be opened is told, and the selection asks again.
    if (OpenChosenDatabase(ctx) == OpenOutcome::kOpened) return;
    if (ctx.console().ended()) FatalError(ctx, "Opening the Database (*.DAT and *.IX)", 0);
  }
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

RunResult RunSession(const Environment& env, const std::map<int, Operation>& dispatch) {
  Context ctx(env);
  ui::Console* previous = ui::HasCurrentConsole() ? &ui::CurrentConsole() : nullptr;
  ui::SetCurrentConsole(env.console);
  if (env.free_memory) platform::SetFreeMemoryForTesting(env.free_memory);
  RunResult result;
  bool store_started = false;
  try {
    // Memory, program directory, network.
    if (!MemoryCheck(ctx, platform::FreeMemory())) throw FatalExit{kExitOk};
    ctx.console().screen().SetCursorShape(ui::CursorShape::kHidden);
    ctx.s.PrivateDb = false;
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    ctx.s.ProgramDir =
        !env.program_dir.empty()
            ? env.program_dir
            : ProgramDirFrom(env.argv.empty() ? "tomonet" : env.argv[0], env.path_variable, cwd);
    // The shared files are opened with the program's group only in the program directory,
    // and only when that directory belongs to the group.
    if (platform::HoldsSharedGroup()) platform::SetSharedDirectory(ctx.s.ProgramDir);
    ctx.s.OpenWindows = 0;
    ctx.console().screen().Clear();
    if (env.shell != nullptr) {
      // Only a failed check refuses (an object ID of FFFFFFFFh passes), always with the one text:
      // a station without a shell cannot be told from one that is not logged in.
      if (!services::CheckShellAndLogin(*env.shell).ok) {
        ctx.console().Flush();
        if (env.restore_terminal) env.restore_terminal();
        ctx.out() << services::kNotLoggedOnText << '\n';
        ctx.out().flush();
        throw FatalExit{kExitOk};
      }
    }
    // The store, with a pool of kStorePoolBytes of page buffers.
    store::BTInitIsam(1, StoreHeapToLeave(platform::FreeMemory()), false);
    if (!store::IsamSucceeded()) FatalError(ctx, "failed initialization", store::IsamError());
    store_started = true;

    // Log-in.
    security::LoginContext login;
    login.console = env.console;
    login.current_dir = SecurityDirectory(ctx);
    login.program_dir = ctx.s.ProgramDir;
    login.open_windows = &ctx.s.OpenWindows;
    login.fatal = [&ctx](const std::string& m, int n) { FatalError(ctx, m, n); };
    login.pause = [&ctx](int ms) { ctx.Pause(ms); };
    const security::LoginFields user = security::ValidateUser(login);
    ctx.s.UserName = user.UserName;
    ctx.s.UserLevel = user.UserLevel;
    ctx.s.UserStamp = user.UserStamp;
    ctx.s.ExportDir = user.ExportDir;
    ctx.console().DiscardInput();  // the key that began the session chooses nothing
    ctx.s.ReadOnly = security::ReadOnlyByLevel(ctx.s.UserLevel);
    ctx.s.LargeScreen = false;
    ctx.s.ForeColour = 0;
    ctx.s.BackColour = 3;
    ApplyFieldLabels(ctx);
    ctx.s.DbCount = 0;
    if (env.argv.size() > 1) {
      const Switches sw = ParseSwitches({env.argv.begin() + 1, env.argv.end()});
      if (sw.monochrome) {
        ctx.s.ForeColour = 0;
        ctx.s.BackColour = 7;
      }
      if (sw.read_only) {
        ctx.s.ReadOnly = true;
        ctx.console().display().SetBreakCheck(false);
      }
      if (sw.large_screen) ctx.s.LargeScreen = true;
    }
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
    while (!ctx.s.QuitRequested) {
      ShowStatusLine(ctx);
      ctx.console().DiscardInput();
      CloseWindowsAboveTitle(ctx);
      const int choice = MainMenu(ctx.console(), ctx.s);
      if (choice == kMenuEscape && ctx.console().ended()) {  // the terminal went away: end as Quit
        dispatch.at(kMainQuit)(ctx);
        break;
      }
      if (const auto it = dispatch.find(choice); it != dispatch.end()) it->second(ctx);
    }

    // Shut-down.
    ctx.console().windows().CloseDownTo(0);
    ctx.s.OpenWindows = 0;
    CloseAllOrFatal(ctx, "");
    if (ctx.console().screen().rows() != ui::Screen::kRows)
      ctx.console().SetRows(ui::Screen::kRows);
    ctx.console().screen().Clear();
    ctx.console().screen().SetCursorShape(ui::CursorShape::kUnderline);
    // The closing words go to the terminal's own screen once it is restored; the program's
    // screen is left empty (a " NetWare " mark drawn there would vanish with it unseen).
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
  result.session.DbFile = nullptr;
  if (env.free_memory) platform::SetFreeMemoryForTesting(std::nullopt);
  ui::SetCurrentConsole(previous);
  return result;
}

}  // namespace tomo::session
