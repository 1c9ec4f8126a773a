// The dispatch of TOMONET: which operation every item of the main, maintenance, search and
// export menus runs. Each entry is a named function: the subsystem's screen where it is built,
// NotYetAvailable where it is not yet. Who may choose an item is decided by the menus' gates
// (security/rights.h); an operation that has a further rule of its own asks its gate here.
#include <utility>

#include "apps/tomonet/tomonet.h"
#include "screens/export/export_screens.h"
#include "screens/import/screens.h"
#include "screens/records/record_screens.h"
#include "screens/search/search_screens.h"
#include "screens/security/login.h"
#include "screens/security/user_defaults.h"
#include "screens/services/screens.h"
#include "screens/session/databases.h"
#include "screens/session/rebuild.h"
#include "security/rights.h"

namespace tomo::session {
namespace {

using Table = std::map<int, Operation>;

// Lays one of the environment's override maps over a menu's table; the pointer to member says
// which map, so the four dispatch functions share this code. A null environment leaves the table
// as built.
Table WithOverrides(Table table, const Environment* env, const Table Environment::*overrides) {
  if (env == nullptr) return table;
  // An override takes effect only for an item the table already has and only when it holds a
  // callable. So an override can neither add a menu item nor blank one out, and the assignment
  // never inserts a key.
  for (const auto& [item, op] : env->*overrides)
    if (table.count(item) && op) table[item] = op;
  return table;
}

// ---- main menu ------------------------------------------------------------------------------

// The Search menu comes back after every search until Quit (or Esc).
void SearchTheDatabase(Context& ctx) {
  const Table table = SearchDispatch(&ctx.env);
  for (;;) {
    const int choice = SearchMenu(ctx.console(), ctx.s);
    // The end of the input is tested after the menu returns, whatever it returned; without that
    // test a lost terminal would bring the menu back endlessly. Quit leaves here too, before the
    // table is consulted.
    if (choice == kMenuEscape || choice == kSearchQuit || ctx.console().ended()) return;
    if (const auto it = table.find(choice); it != table.end() && it->second) it->second(ctx);
    // Windows a search left open go before the menu is drawn again. The return above skips this,
    // which is harmless because RunSession's main loop closes them as well.
    CloseWindowsAboveTitle(ctx);
  }
}

// The record screens the match browser calls.
search::RecordScreens ProgramRecordScreens() {
  search::RecordScreens screens;
  // The look is worked out from the session at each call, not when the table is built, so a record
  // is shown with the settings then in force.
  screens.show = [](ui::Window& w, const records::BibRecord& r, const Session& s) {
    records::ShowRecord(w, r, records::RecordLookOf(s));
  };
  screens.edit = [](Context& ctx, records::BibRecord& shown, store::RecNo number) {
    records::EditRecord(ctx, shown, number);
  };
  screens.remove = [](Context& ctx, const records::BibRecord& shown, store::RecNo number,
                      ui::Window* work) { records::DeleteRecord(ctx, shown, number, work); };
  screens.print = [](Context& ctx, const records::BibRecord& r) {
    records::PrintRecord(records::ConsoleContextOf(ctx), r);
  };
  return screens;
}

void ExportData(Context& ctx) {
  // The check comes first: when it fails, the export menu is not shown and its table is not built.
  // It gets the address of the session's window count, so both work on one counter.
  if (security::CheckExportDir(ctx.console(), ctx.s.ExportDir, &ctx.s.OpenWindows))
    RunSubMenu(ctx, ExportMenu, ExportDispatch(&ctx.env));
}

// ---- export menu -----------------------------------------------------------------------------

exports::ExportScreenContext ExportContext(Context& ctx) {
  // Gathers what an export dialog needs from the session, anew for each item chosen. The window
  // count is shared by pointer and the callbacks hold ctx by reference, so the result must not
  // outlive ctx; the callers keep it in a local for one dialog.
  exports::ExportScreenContext e;
  e.console = ctx.env.console;
  e.open_windows = &ctx.s.OpenWindows;
  e.export_dir = ctx.s.ExportDir;
  e.db_path = ctx.s.CurrentDbPath;
  e.db = ctx.s.DbFile;
  e.read_only = ctx.s.ReadOnly;
  const auto& fn = ctx.s.FieldNames;  // Author, Title, Subject, Keywords, Location, Publisher
  // The labels change order here: places 0 and 1 stay, place 2 takes fn[5], place 3 takes fn[4],
  // and places 4 and 5 take fn[2] and fn[3]. Copying them straight across would put the last four
  // labels on the wrong fields.
  e.field_names = {fn[0], fn[1], fn[5], fn[4], fn[2], fn[3]};
  e.ask_yes_no = [&ctx](int col, int row) { return AskYesNo(ctx.console(), col, row, ctx.s); };
  e.fatal = [&ctx](const std::string& m, int n) { FatalError(ctx, m, n); };
  e.ask_try_again = [&ctx] { return AskTryAgain(ctx, "Try again?"); };
  e.lock_wait_notice = [&ctx](bool waiting) { ShowLockWait(ctx, waiting); };
  return e;
}

// Dialog and kind are template arguments, so each pair becomes a plain function of Context that
// fits the table without a capture. ExportItem<Brief, Kind::kAtl>, for example, calls
// ExportBriefList with kAtl.
template <void (*Dialog)(exports::ExportScreenContext&, exports::ExportKind),
          exports::ExportKind kKind>
void ExportItem(Context& ctx) {
  // A named local is needed because the dialog takes the context by non-const reference, which a
  // temporary cannot bind to.
  exports::ExportScreenContext e = ExportContext(ctx);
  Dialog(e, kKind);
}

void UserSelects(Context& ctx) {
  exports::ExportScreenContext e = ExportContext(ctx);
  exports::UserFieldsDialog(e);
}

void Bibliography(Context& ctx) {
  exports::ExportScreenContext e = ExportContext(ctx);
  exports::BibliographyGenerator(e);
}

void Maintenance(Context& ctx) {
  RunSubMenu(ctx, MaintenanceMenu, MaintenanceDispatch(&ctx.env));
}

// ---- maintenance menu -----------------------------------------------------------------------

void GlobalFindAndReplace(Context& ctx) {
  // On a network database a level-3 user's choice does nothing.
  if (security::MayGlobalReplace(RightsOf(ctx.s), ctx.s.CurrentDbPrivate))
    import::GlobalFindReplace(ctx);
}

void NetworkInformation(Context& ctx) {
  // The callback is optional in the environment; calling an empty std::function would throw, so
  // its absence is answered with the notice instead.
  if (!ctx.env.network_information) return NotYetAvailable(ctx);
  ctx.env.network_information(ctx.console(), ctx.s.OpenWindows);
  CloseWindowsAboveTitle(ctx);
}

void ChangeUserDefaults(Context& ctx) {
  security::DefaultsContext d;
  d.console = ctx.env.console;
  // The same directory the log-in was given in RunSession, so both work from the same place.
  d.current_dir = SecurityDirectory(ctx);
  d.program_dir = ctx.s.ProgramDir;
  d.open_windows = &ctx.s.OpenWindows;
  d.fatal = [&ctx](const std::string& m, int n) { FatalError(ctx, m, n); };
  d.ask_try_again = [&ctx] { return AskTryAgain(ctx, "Try again?"); };
  d.lock_wait_notice = [&ctx](bool waiting) { ShowLockWait(ctx, waiting); };
  security::ChangeUserDefaults(d, ctx.s.UserName, ctx.s.ExportDir);
}

void ValueTotal(Context& ctx) {
  import::ComputeValueTotal({ctx.console(), &ctx.s.OpenWindows, ctx.s.DbFile, ctx.s.CurrentDbPath,
                             ctx.lock_retry,
                             [&ctx](std::string_view m, int n) { FatalError(ctx, m, n);
}
}  // namespace
);
}  // namespace tomo::session

// The file screens on their part of the session.
template <void (*Screen)(const services::FileScreenContext&)>
void FileScreen(Context& ctx) {
  Screen(services::FileContextOf(ctx));
}

// Returning is all it takes to go back. The entry still matters: WithOverrides accepts only items
// present in the table, so without it a Quit item could not be overridden.
void BackToMainMenu(Context&) {}

}  // namespace

// The quit item must stay in this table with a callable: when the terminal goes away RunSession
// fetches it with at(), and the exception for a missing key would pass its FatalExit handler.
Table MainDispatch(const Environment* env) {
  return WithOverrides(
      {
          {kMainList, records::BrowseRecords},
          {kMainSearch, SearchTheDatabase},
          {kMainExport, ExportData},
          {kMainView, AroundFileViewer(FileScreen<services::ViewAsciiFiles>)},
          {kMainMaintenance, Maintenance},
          {kMainDatabase, ChooseDatabase},
          {kMainInformation, FileScreen<services::ShowHelp>},
          {kMainQuit, QuitProgram},
      },
      env, &Environment::main_operations);
}

Table MaintenanceDispatch(const Environment* env) {
  return WithOverrides(
      {
          {kMaintAdd, records::AddRecords},
          {kMaintRebuild, ReindexQuestion},
          {kMaintShell, AroundShell(services::ShellToCommandInterpreter)},
          {kMaintMake, MakeDatabaseItem},
          {kMaintDelete, DeleteDatabaseItem},
          {kMaintImport, WithDatabaseClosed(import::ImportTix, "Closing files", "Opening")},
          {kMaintGlobal, GlobalFindAndReplace},
          {kMaintNetwork, NetworkInformation},
          {kMaintUser, ChangeUserDefaults},
          {kMaintTotal, ValueTotal},
          {kMaintZap, FileScreen<services::DeleteTixFile>},
          {kMaintQuit, BackToMainMenu},
      },
      env, &Environment::maintenance_operations);
}

Table SearchDispatch(const Environment* env) {
  Table table = search::SearchOperations(ProgramRecordScreens());
  // Set before the overrides are applied, so that they can replace this item like the others.
  table[kSearchQuit] = BackToMainMenu;
  return WithOverrides(std::move(table), env, &Environment::search_operations);
}

Table ExportDispatch(const Environment* env) {
  using Kind = exports::ExportKind;
  // These names serve as template arguments below, so they must be constant expressions; ordinary
  // function pointer variables would not compile.
  constexpr auto WithName = exports::ExportWithFileName;
  constexpr auto Brief = exports::ExportBriefList;
  return WithOverrides(
      {
          {kExportAuthorTitle, ExportItem<WithName, Kind::kAuthorTitle>},
          {kExportTitle, ExportItem<WithName, Kind::kTitle>},
          {kExportBibliography, Bibliography},
          {kExportTitleList, ExportItem<Brief, Kind::kTitleList>},
          {kExportAuthorList, ExportItem<Brief, Kind::kAuthorList>},
          {kExportKeywordList, ExportItem<WithName, Kind::kKeywords>},
          {kExportDelimited, ExportItem<WithName, Kind::kDelimited>},
          {kExportTix, ExportItem<WithName, Kind::kTix>},
          {kExportAtl, ExportItem<Brief, Kind::kAtl>},
          {kExportUserSelects, UserSelects},
          {kExportQuit, BackToMainMenu},
      },
      env, &Environment::export_operations);
}

RunResult RunTomonet(const Environment& env) {
  // The main table is built once, before the session starts, while the submenus build theirs from
  // the environment each time they are opened.
  return RunSession(env, MainDispatch(&env));
}

}  // namespace tomo::session
