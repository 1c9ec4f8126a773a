/*
 * Finds, selects, opens, creates and deletes the session's databases. SelectDatabase only records
 * a path without extension in CurrentDbPath; OpenDatabase or OpenChosenDatabase then opens that
 * path, retrying on locks, and puts the handle in DbFile. PrivateDb, set by the questions asked
 * here, decides whether the export directory or the program directory is worked in. MakeDatabase
 * creates files but neither opens nor selects them. DeleteDatabase closes every fileblock once a
 * database other than the active one is picked, so the active one must be opened again afterwards,
 * even if the user then answers no.
 */
#include "screens/session/databases.h"

#include <algorithm>
#include <array>

#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "records/bib_fileblock.h"
#include "records/bib_open.h"
#include "records/text_index.h"
#include "screens/security/login.h"
#include "security/rights.h"
#include "session/menus.h"
#include "store/file_access.h"
#include "store/station_guard.h"
#include "ui/colours.h"
#include "ui/keys.h"
#include "ui/line_form.h"
#include "ui/message.h"
#include "ui/pick_list.h"
#include "ui/window.h"

namespace tomo::session {
namespace {

// Keeps the security files out of both the pick list and the count of databases, although their
// .DAT file matches the database mask.
constexpr const char* kSecurityMask = "TOMOSEC.*";
constexpr std::size_t kDbNameWidth = 8;
// Besides ASCII letters and digits a name may hold the characters a DOS file name could
// that are also safe in a Linux file name; the refusal explains it on lines 4 and 5.
constexpr std::string_view kNameExtras = "_-$~!#%&()@^";
// Has the same type and length as kNameNeeded, because MakeDatabase picks one of the two with a
// conditional expression and writes it on rows 4 and 5.
constexpr std::array<const char*, 2> kNameRule = {"A name holds letters, digits and",
                                                  "_ - $ ~ ! # % & ( ) @ ^ only."};
constexpr std::size_t kPathWidth = 35;  // of "[Path] " + ExportDir on the window's line 7
// When a chosen database cannot be opened: NAME, then the number and the store's text.
constexpr std::string_view kOpenRefused = " not opened (";
// Lines 4 and 5 of the make window when an empty name is given while no database is open.
constexpr std::array<const char*, 2> kNameNeeded = {"A database is needed to go on:",
                                                    "type its name, or Esc to end."};
// The deletion's line 3 when another station has the chosen database open.
constexpr const char* kDeleteInUse = "It is open at another station.";

// Changes ASCII letters only, whatever the locale; other bytes pass unaltered.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Cuts at the last dot whatever follows it: "BOOKS.DAT" gives "BOOKS", "A.B.DAT" gives "A.B", and
// a name without a dot comes back whole.
std::string StripDat(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Row 25 help texts of the pick lists (arrows are characters 27, 24, 25, 26).
const std::string kArrows = "\x1B\x18\x19\x1A";
// Unlike the deletion's text this one offers no Esc, since SelectDatabase asks again until a file
// is chosen or the input ends.
std::string SelectHelp() {
  return " " + kArrows +
         " = move highlight bar                    Return/Double Click = select file ";
}
std::string DeleteHelp() {
  return " " + kArrows +
         " = move highlight bar    Esc = exit     Return/Double Click = select file ";
}

void WriteRow25(Context& ctx, const std::string& text) {
  ui::Screen& screen = ctx.console().screen();
  // The row is blanked first so that no tail of a longer text stays behind a shorter one.
  screen.Fill(screen.rows(), 1, 1, 80, ' ', StatusAttr(ctx.s));
  screen.Write(screen.rows(), 1, text, StatusAttr(ctx.s));
}

// The " Select database type " question: true for Personal.
bool AskDatabaseType(Context& ctx) {
  ui::WindowSpec spec = ui::WindowSpec::Framed(15, 25, 5, 31, ui::kWhiteOnBlue, ui::kWhiteOnBlue);
  spec.Title(ui::TitlePos::kTopCentre, " Select database type ");
  CountedWindow window(ctx, spec);
  // Any answer other than kBarPersonal counts as Network.
  return AskBar(ctx.console(), Bar::kNetworkPersonal, 29, 17, ctx.s) == kBarPersonal;
}

ui::DirPickResult PickDatabase(Context& ctx, const std::string& dir) {
  ui::DirPickSpec pick;
  pick.dir = dir;
  pick.mask = "*.DAT";
  pick.exclude = {kSecurityMask};
  // The title follows PrivateDb while the files come from dir, so the caller has to set both to
  // match before the call.
  pick.title = ctx.s.PrivateDb ? " Private Files " : " Network Files ";
  return ui::RunDirPickList(ctx.console(), pick);
}

// The key that ended the form comes back through last; MakeDatabase needs it to tell Esc from an
// empty name.
std::string ReadName(int col, int row, int width, int* last) {
  std::string text;
  ui::FormReset(0x70, 0x1F, ' ', true);
  ui::FormAddField(col, row, width, 3, &text, 'L');
  ui::FormRun(last);
  return text;
}

void WaitAndTake(Context& ctx) {
  ui::WaitKey(ctx.console());
  // Once the input has ended there is no key to take, so nothing more is read.
  if (!ctx.console().ended()) ctx.console().ReadKey();
}

}  // namespace

std::string PrivateDir(const Session& s) {
  // "/EXP//" becomes "/EXP", and the loop stops at one character so that "/" survives. An empty
  // ExportDir gives "/" too, so the result is never empty.
  std::string dir = s.ExportDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "/" : dir;
}

// An export directory may turn out to be the program directory. The functions below ask this
// before they treat a database as private, so that a network database is not made, marked or
// deleted under that name.
bool IsNetworkDatabaseDir(const Session& s, const std::string& dir) {
  return platform::SamePlace(dir, s.ProgramDir);
}

std::string JoinDbPath(const std::string& dir, const std::string& name) {
  // Avoids a doubled slash in the root directory: "/" and "BOOKS" give "/BOOKS".
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::vector<std::string> FindDatabaseFiles(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> names;
  // A directory that cannot be listed gives the same empty result as one without databases.
  if (platform::Files().List(dir, &entries) != platform::DosError::kNone) return names;
  for (const auto& e : entries) {
    if (e.is_directory || e.name.empty() || e.name[0] == '.') continue;
    if (!ui::MatchesMask(e.name, "*.DAT") || ui::MatchesMask(e.name, kSecurityMask)) continue;
    names.push_back(e.name);
  }
  // Sorted so that the result does not depend on the order in which the directory is listed.
  std::sort(names.begin(), names.end());
  return names;
}

void DiscoverDatabases(Context& ctx) {
  const auto names = FindDatabaseFiles(ctx.s.ProgramDir);
  // The count is that of all files found and may exceed the size of FoundDbNames, which takes only
  // the first names in sorted order. Code that walks the array must therefore not use DbCount
  // alone as its limit.
  ctx.s.DbCount = static_cast<int>(names.size());
  ctx.s.FoundDbNames = {};
  for (std::size_t i = 0; i < names.size() && i < ctx.s.FoundDbNames.size(); ++i)
    ctx.s.FoundDbNames[i] = names[i];
}

bool IsAcceptableDatabaseName(std::string_view name) {
  // An empty name passes, as all_of is true for an empty range; MakeDatabase deals with that case
  // itself. A dot or slash fails, so a name can bring neither an extension nor another directory.
  return std::all_of(name.begin(), name.end(), [](char c) {
    const bool ascii_alnum =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return ascii_alnum || kNameExtras.find(c) != std::string_view::npos;
  });
}

StoreStatus OpenCurrentUnderRetry(Context& ctx) {
  StoreStatus status;
  do {
    // The handle goes into the session only after a successful open, so a failed attempt leaves
    // DbFile as it was.
    store::Fileblock* handle = nullptr;
    status = ctx.open_db(handle, ctx.s.CurrentDbPath);
    if (status.ok) {
      ctx.s.DbFile = handle;
      // Clears the retry state so that the next lock conflict starts afresh.
      ctx.lock_retry.Reset();
      return status;
    }
    // Only a lock conflict is worth another attempt. When RetryOnLock says no, the loop ends and
    // the conflict itself is returned, by which callers tell giving up from a real failure.
    if (!status.lock_conflict()) return status;
  } while (RetryOnLock(ctx, true, status));
  return status;
}

namespace {

// Opens CurrentDbPath under the lock-retry rule: the status of the last attempt (ok, a lock
// the user gave up on, or another failure, which is not retried).
StoreStatus TryOpen(Context& ctx) {
  ctx.console().screen().SetCursorShape(ui::CursorShape::kHidden);
  // Everything is closed before the new open and DbFile is cleared with it, so after a failure the
  // session holds no handle to a closed database.
  store::FileblockCloseAll();
  ctx.s.DbFile = nullptr;
  const StoreStatus status = OpenCurrentUnderRetry(ctx);
  if (status.ok)
    ctx.database_open = true;
  else if (status.lock_conflict())
    CloseWindowsAboveTitle(ctx);
  return status;
}

std::string DatabaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return Upper(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

// A lock the user gave up on returns false without a further message; any other failure goes to
// FatalError with the caller's text and the store's number.
bool OpenDatabase(Context& ctx, std::string_view failure) {
  const StoreStatus status = TryOpen(ctx);
  if (!status.ok && !status.lock_conflict()) FatalError(ctx, failure, status.error);
  return status.ok;
}

// For "/exp/books" and error 10010 the text starts "BOOKS not opened (10010): " and ends with the
// store's own wording.
std::string OpenRefusal(const std::string& path, int error) {
  return DatabaseName(path) + std::string(kOpenRefused) + std::to_string(error) +
         "): " + store::IsamErrorText(error);
}

// Where OpenDatabase would turn to FatalError, this reports the failure in a message box and
// returns kRefused, so the caller can go on. CurrentDbPath still names the refused database.
OpenOutcome OpenChosenDatabase(Context& ctx) {
  const StoreStatus status = TryOpen(ctx);
  if (status.ok) return OpenOutcome::kOpened;
  if (status.lock_conflict()) return OpenOutcome::kDeclined;
  ui::MessageBox(ctx.console(), OpenRefusal(ctx.s.CurrentDbPath, status.error));
  return OpenOutcome::kRefused;
}

void SelectDatabase(Context& ctx) {
  while (true) {
    // Reset on each pass, so that an earlier answer of Personal does not carry over when the
    // question is not asked again.
    ctx.s.PrivateDb = false;
    std::string dir = ctx.s.ProgramDir;
    // The right is tested first, so the export directory is checked only for users who may choose
    // a private database.
    if (security::MayChoosePrivateDatabase(RightsOf(ctx.s)) &&
        security::CheckExportDir(ctx.console(), ctx.s.ExportDir, &ctx.s.OpenWindows)) {
      if (AskDatabaseType(ctx)) {
        ctx.s.PrivateDb = true;
        dir = PrivateDir(ctx.s);
      }
    }
    WriteRow25(ctx, SelectHelp());
    // Lives outside the block so that the information window is gone before a message box is
    // shown.
    ui::DirPickResult result;
    {
      CountedWindow info(ctx,
                         ui::WindowSpec::Framed(12, 5, 9, 33, ui::kGreyOnBlue, ui::kGreyOnBlue));
      info->WriteCentred(1, "Database Selection");
      info->WriteCentred(3, "The database you select will");
      info->WriteCentred(4, "remain active until you again");
      info->WriteCentred(5, "use this function or end your");
      info->WriteCentred(6, "session and return to DOS");
      result = PickDatabase(ctx, dir);
    }
    if (result.outcome == ui::DirPickResult::Outcome::kChosen) {
      // The directory comes from the result and not from dir, because the list may end in another
      // directory than it started in.
      std::string chosen_dir = result.dir;
      while (chosen_dir.size() > 1 && chosen_dir.back() == '/') chosen_dir.pop_back();
      ctx.s.CurrentDbPath = JoinDbPath(chosen_dir, StripDat(result.name));
      // Answering Personal is not enough: a file finally picked in the program directory is a
      // network database and is marked so. PrivateDb itself keeps the answer given.
      ctx.s.CurrentDbPrivate = ctx.s.PrivateDb && !IsNetworkDatabaseDir(ctx.s, chosen_dir);
      return;
    }
    if (ctx.console().ended()) {  // no input left: keep the database chosen before
      if (ctx.s.CurrentDbPath.empty()) FatalError(ctx, "No databases exist", 0);
      return;
    }
    if (result.outcome == ui::DirPickResult::Outcome::kNoFiles)
      ui::MessageBox(ctx.console(),
                     "You do not have any private files. You must first create them");
  }
}

// Returns true only when the files were created. The new database is not opened, and CurrentDbPath
// stays as it was; the closing text sends the user to the selection for that.
bool MakeDatabase(Context& ctx) {
  Session& s = ctx.s;
  if (!security::MayMakeDatabases(RightsOf(s))) return false;
  const bool may_make_network = security::MayMakeNetworkDatabase(RightsOf(s));
  ui::WindowSpec spec = ui::WindowSpec::Framed(12, 18, 11, 45, ui::kWhiteOnBlue, ui::kWhiteOnBlue);
  spec.Title(ui::TitlePos::kTopCentre, " Make a Database ");
  CountedWindow w(ctx, spec);
  // Below level 5 a database is made in the export directory only, which must not be the
  // program directory (a network database would be made).
  if (!may_make_network && (!security::CheckExportDir(ctx.console(), s.ExportDir, &s.OpenWindows) ||
                            IsNetworkDatabaseDir(s, PrivateDir(s)))) {
    w->Write(2, 2, "You must first create an");
    w->Write(3, 2, "Export subdirectory via the");
    w->Write(4, 2, "   Maintenance Option.");
    w->Write(6, 2, "Press any key to continue...");
    WaitAndTake(ctx);
    return false;
  }
  w->Write(2, 2, "This function allows you to create a new");
  w->Write(3, 2,
           may_make_network ? "(empty) database file and index."
                            : "(empty) private database and index.");
  if (!may_make_network) {
    w->Write(5, 2, "Proceed with creation of database?");
    if (!AskYesNo(ctx.console(), 31, 18, s)) return false;
    s.PrivateDb = true;
  } else {
    w->Write(4, 2, "Press P to create private database");
    w->Write(5, 2, "Press N to create NETWORK database");
    // Keys other than P and N are ignored, in either case of letter. The end of input has to leave
    // the loop here, or it would never finish.
    while (true) {
      int key = ctx.console().ReadKey();
      if (ctx.console().ended()) return false;
      if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
      if (key == 'P' || key == 'N') {
        s.PrivateDb = key == 'P';
        break;
      }
    }
  }
  for (int row = 4; row <= 6; ++row) w->ClearRow(row);
  w->Write(7, 2,
           s.PrivateDb ? "[Path] " + platform::FitPathLeft(s.ExportDir, kPathWidth)
                       : "NETWORK database");
  w->Write(8, 2, "Name for new database? ");
  std::string name;
  while (true) {
    int last = 0;
    name = ReadName(43, 20, static_cast<int>(kDbNameWidth), &last);
    // Ended input is turned into an empty name, which passes the test below and leaves the loop,
    // so that the decision falls after it.
    if (ctx.console().ended())
      name.clear();
    else if (last == ui::key::kEsc)
      return false;  // Esc is "no": nothing is made
    // At start-up (no database open yet) an empty name asks again: without a database the
    // program cannot go on, and Esc is the way to end it.
    const bool needed = name.empty() && !ctx.database_open && !ctx.console().ended();
    // With a database open, an empty name leaves the loop and nothing is made. With none open it
    // is asked for again, with the kNameNeeded lines; a name with a forbidden character gets the
    // kNameRule lines instead.
    if (IsAcceptableDatabaseName(name) && !needed) break;
    const auto& lines = needed ? kNameNeeded : kNameRule;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      w->ClearRow(4 + static_cast<int>(i));
      w->Write(4 + static_cast<int>(i), 2, lines[i]);
    }
  }
  if (name.empty()) {
    // Only when the input ended at start-up: no one is there to answer.
    if (!ctx.database_open) FatalError(ctx, "Attempting to create a new database.", 0);
    return false;
  }
  name = Upper(name);
  auto& fs = platform::Files();
  const std::string full = JoinDbPath(s.PrivateDb ? PrivateDir(s) : s.ProgramDir, name);
  // The program directory is searched even for a private database, so a private one cannot take
  // the name of a network one.
  const auto exists = [&] {
    return fs.Exists(JoinDbPath(s.ProgramDir, name + ".DAT")) || fs.Exists(full + ".DAT");
  };
  // The store never makes a database over an existing NAME.DAT (the open one included): one
  // made by another station since the check gets the same answer.
  const auto& p = records::kBibFileblock;
  const bool existed = exists() || records::IsSecurityDatabaseName(full, ctx.env.current_dir);
  if (!existed) store::FileblockCreate(full, p.record_length, p.key_count, p.keys);
  // When existed is true no create has run, and the store's status is not consulted. Otherwise a
  // failed create is followed by a second look: a file that is there now means the name was taken
  // in the meantime, while a failure without one goes on to FatalError.
  if (existed || (!store::IsamSucceeded() && exists())) {
    w->ClearRow(2);
    w->ClearRow(3);
    w->Write(2, 2, "Sorry. A file by that name already");
    w->Write(3, 2, "exists. Press any key to continue.");
    WaitAndTake(ctx);
    return false;
  }
  if (!store::IsamSucceeded()) FatalError(ctx, "", store::IsamError());
  records::MakeTextIndex(full);  // without it the database is searched by the scan
  w->Clear();
  w->Write(2, 2, name + ".DAT created.");
  w->Write(3, 2, name + ".IX  created.");
  w->Write(5, 2, "To use, go to the DATABASE SELECTION");
  w->Write(6, 2, "option on Main Menu and activate file.");
  w->Write(8, 2,
           ctx.console().mouse_present() ? "Press any key or click mouse."
                                         : "Press any key to continue...");
  WaitAndTake(ctx);
  return true;
}

void DeleteDatabase(Context& ctx) {
  Session& s = ctx.s;
  // Only users with this right are asked for the type. For the others PrivateDb stands as the
  // session last left it, and they are refused unless it is set and their directory differs from
  // the program directory.
  if (security::MayDeleteNetworkDatabase(RightsOf(s))) {
    s.PrivateDb = AskDatabaseType(ctx);
  } else if (!s.PrivateDb || IsNetworkDatabaseDir(s, PrivateDir(s))) {
    ui::MessageBox(ctx.console(), "At your security level, you may delete only private databases");
    return;
  }
  const std::string dir = s.PrivateDb ? PrivateDir(s) : s.ProgramDir;
  WriteRow25(ctx, DeleteHelp());
  ui::WindowSpec spec = ui::WindowSpec::Framed(12, 5, 10, 33, ui::kGreyOnRed, ui::kGreyOnRed);
  CountedWindow info(ctx, spec);
  info->WriteCentred(1, " Database Deletion");
  info->WriteCentred(3, "Select database you wish ");
  info->WriteCentred(4, "to delete. After making ");
  info->WriteCentred(5, "your selection, you will ");
  info->WriteCentred(6, "be given an opportunity to");
  info->WriteCentred(7, "cancel the process");
  const ui::DirPickResult result = PickDatabase(ctx, dir);
  if (result.outcome != ui::DirPickResult::Outcome::kChosen) return;
  // Both sides are upper-cased, so the active database is recognised even when the two paths
  // differ in case. CurrentDbPath has no extension, hence the ".DAT" added for the comparison.
  const std::string chosen = Upper(result.path);
  if (chosen == Upper(s.CurrentDbPath + ".DAT")) {
    WriteRow25(ctx,
               " Error. Unable to delete database (it is active).     Press any key to continue ");
    WaitAndTake(ctx);
    return;
  }
  // The mask of the pick list ensures the four characters are there: "/exp/BOOKS.DAT" becomes
  // "/exp/BOOKS", the form the store's calls take.
  const std::string base = result.path.substr(0, result.path.size() - 4);  // without ".DAT"
  const std::string name = Upper(StripDat(result.name));

  store::Fileblock* other = nullptr;
  // Opened just to show the number of records. A database that cannot be opened can still be
  // deleted: the box is then titled as an error and shows 0.
  const bool opened = records::OpenBibDatabase(other, base) == records::BibOpenResult::kOpened;
  ui::WindowSpec box = ui::WindowSpec::Framed(14, 5, 7, 55, ui::kWhiteOnBlue, ui::kWhiteOnBlue);
  if (!opened) box.Title(ui::TitlePos::kTopCentre, " Error detected ");
  CountedWindow w(ctx, box);
  w->Write(1, 2, "Number of records: " + std::to_string(opened ? store::RecordsInUse(other) : 0));
  // Closes the session's own database along with the one just counted. From here every way out,
  // the two refusals included, leaves DbFile null.
  store::FileblockCloseAll();
  s.DbFile = nullptr;

  w->Write(2, 2, "Delete database " + name + " ?");
  if (!AskYesNo(ctx.console(), 34, 16, s)) return;
  w->ClearRow(2);
  w->Write(2, 2, "Last chance. Delete " + name + " ?");
  w->Write(3, 2, "Are you sure? ");
  if (!AskYesNo(ctx.console(), 34, 17, s)) return;
  // A station that has the database open would go on writing to deleted files: refused.
  bool in_use = false;
  bool erased = false;
  {
    // The guard is held through the erasure, so the check for other stations and the deletion
    // belong together; the block releases it before the next question. The text index goes only
    // after the erasure has succeeded.
    store::NoStationGuard guard;
    in_use = !guard.Acquire(base, records::kBibFileblock.key_count);
    if (!in_use) {
      store::FileblockErase(base);
      erased = store::IsamSucceeded();
      if (erased) records::DropTextIndex(base);
    }
  }
  auto& fs = platform::Files();
  if (!in_use && fs.Exists(base + ".DBL")) {
    w->ClearRow(2);
    w->ClearRow(3);
    w->Write(2, 2, "Delete label configuration file too?");
    w->Write(3, 2, "Are you sure? ");
    // The label file lies beside the database: removed with the database's access, as its
    // other files are (a station of a shared installation reaches the directory only so).
    if (AskYesNo(ctx.console(), 34, 17, s)) store::RemoveDatabaseFile(fs.Resolve(base + ".DBL"));
  }
  for (int row = 1; row <= 4; ++row) w->ClearRow(row);
  w->Write(2, 2, erased ? "Database (and index) deleted." : "Error. Deletion unsuccessful");
  if (in_use) w->Write(3, 2, kDeleteInUse);
  w->Write(4, 2,
           ctx.console().mouse_present() ? "Press key or click mouse..."
                                         : "Press any key to continue..");
  WaitAndTake(ctx);
}

}  // namespace tomo::session
