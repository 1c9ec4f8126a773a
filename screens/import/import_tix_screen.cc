// Maintenance item I on screen: the explanation and the question, the TIX files of the export
// directory in a pick list, then the file's records added one lock each through the import
// loop (import_driver.h), with the counter, "Done." and the summary on the status line. Esc
// while the records go in stops the import after the record being added (the rest of the file
// is not read) and says how many came in; another key pressed first is left for the summary's
// "Press any key", as type-ahead. A file the TIX reader refuses (UTF-16 text) is named on
// the window, not a fatal error (a read error of the file still is). The
// dispatcher has closed every fileblock before and opens the current database again after.
// The process's current directory is never changed: the pick list and the file are named by
// their whole paths, so the program's own directory stays current on every way out.
#include <string>

#include "import/import_driver.h"
#include "platform/file_system.h"
#include "screens/import/screen_parts.h"
#include "screens/import/screens.h"
#include "screens/session/operations.h"
#include "session/menus.h"
#include "ui/colours.h"
#include "ui/keys.h"
#include "ui/message.h"
#include "ui/pick_list.h"

namespace tomo::import {
namespace {

constexpr ui::Attr kBody = ui::kWhiteOnBlue;
constexpr std::uint8_t kLine = 0xC4;

constexpr const char* kIntro[] = {
    "This function allows import of a labelled data file into your",
    "current TOMO/NET database.  If you do not want to import data into",
    "the file shown in the upper right corner of this window, then",
    "you should quit this function now by answering NO below.",
    "",
    "Beyond importing a file like TRANSFER.TIX, you can also use this",
    "function to restore a database that was 'backed-up' using the",
    "LABELLED option on TOMO/NET's Export Menu.",
    "",
    "TIX files must be in your personal TOMO/NET subdirectory"};
constexpr const char* kReads[] = {
    "This import function reads your TIX file and builds records in the",
    "TOMO database shown in the upper right.  The database indexes are",
    "updated as new records are added--no rebuild is necessary."};
constexpr const char* kBoxLines[] = {"Select TIX file to import", " by moving highlight bar",
                                     " with cursor arrow keys", " and pressing RETURN or",
                                     "double-click on filename"};

// The texts of the import's own end: its stop by Esc, and a file that is not read.
struct EndTexts {
  std::string_view hint;          // bottom border while the records go in
  std::string_view stopped_head;  // row 12: + count + stopped_tail
  std::string_view stopped_tail;
  std::string_view not_read;  // row 12, then the reason on row 13
};
constexpr EndTexts kEndTexts = {" Esc stops the import ", "Stopped by Esc: ",
                                " records added, the rest of the file not read.", "File not read:"};
constexpr int kEndRow = 12;
constexpr int kReasonRow = 13;
constexpr std::size_t kRowWidth = 69;

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The status line after an import: level, P or N, the database and its records in use.
std::string ImportStatusLine(const session::Session& s, std::int32_t records) {
  std::string name = platform::BaseName(s.CurrentDbPath);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  std::string db = "Database: " + UpperAscii(name);
  if (db.size() > 19) db.resize(19);
  if (db.size() < 15) db.resize(15, ' ');
  std::string count = std::to_string(records);
  if (count.size() < 9) count.resize(9, ' ');
  return " TOMO/NET 3.10  SEC [" + std::to_string(s.UserLevel) + "] DB [" +
         (s.CurrentDbPrivate ? "P" : "N") + "] " + db + "       Records in file: " + count;
}

// The single-line box around the pick-list explanation, at interior column 4 of rows 9-15.
void DrawExplanationBox(ui::Window& w) {
  ui::DrawBox(w.screen(), w.ScreenRow(9), w.ScreenCol(4), 7, 28, 1, w.spec().body);
  for (int i = 0; i < 5; ++i) w.Write(10 + i, 5, kBoxLines[i]);
}

std::string ExportDirOf(const session::Session& s) {
  std::string dir = s.ExportDir;
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Looks for Esc between records. The first key pressed is taken when it is Esc; any other key
// is left for the summary's "Press any key" (type-ahead keeps its meaning) and no key is looked
// at again during this import.
class EscWatch {
 public:
  explicit EscWatch(ui::Console& console) : console_(console) {}
  bool operator()() {
    if (typed_ahead_ || !console_.KeyWaiting()) return false;
    ui::Event e{ui::EventKind::kKey, console_.ReadKey(), {}};
    if (e.key == ui::key::kEsc) return true;
    console_.PushBack(e);
    typed_ahead_ = true;
    return false;
  }

 private:
  ui::Console& console_;
  bool typed_ahead_ = false;
};

// Adds the file's records and reports on the window; the database is open meanwhile.
void ImportFile(session::Context& ctx, ui::Window& w, const std::string& path) {
  std::unique_ptr<platform::File> file;
  if (platform::Files().Open(path, platform::OpenMode::kReadOnly, &file) !=
      platform::DosError::kNone)
    return;
  session::ReopenCurrent(ctx, "Opening database file.");
  const std::string shown = UpperAscii(platform::BaseName(path));
  w.Write(9, 2, "Processing " + shown);
  w.Write(10, 2, "Adding records to " + ctx.s.CurrentDbPath);
  tix::FileSource bytes(*file);
  TixRecordSource source(bytes);
  store::LockRetry& retry = ctx.lock_retry;
  PacedFlush flush(ctx.console());
  ImportOptions options;
  options.counter = [&](std::int64_t adding) {
    w.Write(11, 2, "Records Added: " + std::to_string(adding));
    flush();
  };
  EscWatch esc(ctx.console());
  options.stop = [&esc] { return esc(); };
  BorderText(w, ui::TitlePos::kBottomCentre, kEndTexts.hint, w.spec().frame);
  const ImportSummary summary = ImportRecords(ctx.s.DbFile, source, retry, options);
  if (summary.source_failed && !summary.source_refused) {
    session::FatalError(ctx, "Reading " + shown, 0);
  }
  file.reset();
  if (summary.stopped) {
    w.Write(kEndRow, 2,
            std::string(kEndTexts.stopped_head) + std::to_string(summary.added) +
                std::string(kEndTexts.stopped_tail));
  } else if (summary.source_refused) {
    w.Write(kEndRow, 2, std::string(kEndTexts.not_read));
    w.Write(kReasonRow, 2, summary.source_error.substr(0, kRowWidth));
  } else {
    w.Write(kEndRow, 2, "Done.");
  }
  session::ShowRow25(ctx, ImportStatusLine(ctx.s, store::RecordsInUse(ctx.s.DbFile)));
  const int bottom = w.spec().top + w.spec().height - 1;
  BorderText(w, ui::TitlePos::kBottomCentre, " Press any key to continue ", w.spec().frame);
  ui::WaitKey(ctx.console());
  w.screen().Write(bottom, w.spec().left + (w.spec().width - 45) / 2,
                   std::string(45, static_cast<char>(kLine)), w.spec().frame);
  session::CloseAllOrFatal(ctx, "Closing Database.");
}

}  // namespace

std::string ImportSummaryStatusLine(const session::Session& s, std::int32_t records) {
  return ImportStatusLine(s, records);
}

void ImportTix(session::Context& ctx) {
  if (!security::MayImportInto(session::RightsOf(ctx.s), ctx.s.CurrentDbPrivate)) return;
  ui::Console& console = ctx.console();
  ui::WindowSpec spec = ui::WindowSpec::Framed(2, 4, 20, 73, kBody, kBody);
  spec.Title(ui::TitlePos::kTopLeft, " Import Labelled Data ")
      .Title(ui::TitlePos::kTopRight, " Current Database: " + ctx.s.CurrentDbPath + " ");
  session::CountedWindow w(ctx, spec);
  for (int i = 0; i < 10; ++i)
    if (*kIntro[i] != '\0') w->WriteCentred(i + 2, kIntro[i]);
  w->Write(13, 2, "Continue with this function? ");
  if (!session::AskYesNo(console, 35, 15, ctx.s)) return;
  for (int row = 2; row <= 13; ++row) w->Write(row, 2, std::string(69, ' '));
  for (int i = 0; i < 3; ++i) w->WriteCentred(i + 2, kReads[i]);
  DrawExplanationBox(*w);
  ui::DirPickSpec pick;
  pick.dir = ExportDirOf(ctx.s);
  pick.mask = "*.TIX";
  pick.left = 43, pick.top = 9, pick.right = 76, pick.bottom = 21;
  pick.title = " TIX files ";
  const ui::DirPickResult chosen = ui::RunDirPickList(console, pick);
  if (chosen.outcome != ui::DirPickResult::Outcome::kChosen) return;
  for (int row = 9; row <= 17; ++row) w->Write(row, 2, std::string(65, ' '));
  if (!platform::Files().Exists(chosen.path) || platform::Files().IsDirectory(chosen.path)) return;
  ImportFile(ctx, *w, chosen.path);
}

}  // namespace tomo::import
