/*
 * Turns the user's answers on the console into an ExportRequest and a path, then passes both to
 * Run, the one place here that starts a file export and reports its failure. A dialog collects its
 * answers in order and returns as soon as one is cancelled, so no export starts before the last
 * answer is in. The brief lists can also go to the screen, where ShowScreenList reads the records
 * itself and pages through them. Windows belong to local DialogWindow objects, so leaving a scope
 * closes them and restores the session's window count. Window text uses window rows while inputs
 * use screen positions, so moving a window means changing both.
 */
#include "screens/export/export_screens.h"

#include <memory>
#include <optional>
#include <vector>

#include "export/file_names.h"
#include "records/bib_fileblock.h"
#include "ui/colours.h"
#include "ui/keys.h"
#include "ui/line_form.h"
#include "ui/menu.h"
#include "ui/message.h"
#include "ui/pick_list.h"
#include "ui/window.h"

namespace tomo::exports {
namespace {

constexpr ui::Attr kFormEdit = 0x70;
constexpr ui::Attr kFormDone = 0x1F;
constexpr const char* kDatabaseLocked = "Database is Locked";

// ---- the session's windows ------------------------------------------------------------------

// A framed window counted in the session's open windows while it is open.
class DialogWindow : public ui::CountedWindow {
 public:
  // The count in ctx.open_windows is held for the life of the object, so the scope a DialogWindow
  // is declared in decides how long it stays on screen.
  DialogWindow(ExportScreenContext& ctx, int top, int left, int height, int width,
               std::string title_left = {})
      : ui::CountedWindow(
            ctx.console->windows(), ctx.open_windows,
            ui::WindowSpec::Framed(top, left, height, width, ui::kWhiteOnBlue, ui::kWhiteOnBlue)
                .Title(ui::TitlePos::kTopLeft, std::move(title_left))) {}
  // Both ends are included: ClearRows(1, 3) clears three rows. A range with last below first
  // clears nothing.
  void ClearRows(int first, int last) {
    for (int r = first; r <= last; ++r) (*this)->ClearRow(r);
  }
};

// One line of input at a screen position (the line-input form, Esc ends it).
std::string ReadLine(int col, int row, int width) {
  // The form is shared state of the ui library, so it is reset before the field is added. The
  // field writes through &text, which must therefore live until FormRun returns. The ending key is
  // dropped: callers tell a cancelled entry only by empty text or by console->ended().
  ui::FormReset(kFormEdit, kFormDone, ' ', true);
  std::string text;
  ui::FormAddTextField(col, row, width, &text);
  int last_key = 0;
  ui::FormRun(&last_key);
  return text;
}

// The bibliography's search text keeps its blanks: the screen advises a leading blank before a
// short term, so that " lee" finds Lee but not Ashlee. A text of blanks only is no text.
std::string ReadSearchText(int col, int row, int width) {
  ui::FormReset(kFormEdit, kFormDone, ' ', true);
  std::string text;
  // Mode 1 keeps the blanks typed around the text, which is why this does not go through ReadLine.
  ui::FormAddField(col, row, width, 1, &text, 'L');
  int last_key = 0;
  ui::FormRun(&last_key);
  // Turning blanks into an empty string lets the caller's single empty() test cover both cases.
  if (text.find_first_not_of(' ') == std::string::npos) text.clear();
  return text;
}

// Returns the number of the chosen item counted from 1, or 0 when the bar was left without a
// choice. Callers compare with literal numbers, so reordering the items of a bar changes what
// those comparisons mean.
int Bar(ExportScreenContext& ctx, int col, int row, std::vector<ui::MenuItem> items) {
  ui::ChoiceBarSpec spec;
  spec.col = col;
  spec.row = row;
  spec.items = std::move(items);
  spec.plain = ctx.console->monochrome();
  spec.colours = ui::MenuColoursFor(ctx.console->monochrome());
  return ui::RunChoiceBar(*ctx.console, spec);
}

// Uses the same upper-casing as the record keys, so shown names and file names follow one set of
// letter rules.
std::string Upper(std::string_view s) {
  return records::KeyUpperCase(s);
}

// Fills what the export kinds have in common. The selection, sort, layout and bibliography members
// are left for the dialog that needs them. Without ask and wait_notice the run would have no way
// to put the lock question or show the notice.
ExportRequest RequestFor(ExportScreenContext& ctx, ExportKind kind) {
  ExportRequest r;
  r.kind = kind;
  r.db_path = ctx.db_path;
  r.ask = ctx.ask_try_again;
  r.wait_notice = ctx.lock_wait_notice;
  return r;
}

// The user gave up on another station's lock (error): told, and true; the export ends there.
bool GivenUp(ExportScreenContext& ctx, int error) {
  // Any other error returns false without a message, so the caller still has to deal with it.
  if (!store::IsLockConflict(error)) return false;
  ui::MessageBox(*ctx.console, kDatabaseLocked);
  return true;
}

// Runs the export into path. A file that could not be written (refused, a full disk, a
// directory that may not be written) is reported in the Error Report, and a lock given up on
// with "Database is Locked": the outcome is then not ok() and no file is left. A store
// failure goes to the fatal path and does not return.
ExportOutcome Run(ExportScreenContext& ctx, const ExportRequest& request, const std::string& path,
                  bool create_new = false) {
  // Failures are sorted in a fixed order: the file's own failure first, then a lock given up on,
  // and only what remains is fatal. Testing the store first would send a full disk to the fatal
  // path.
  ExportOutcome out = ExportToFile(ctx.db, request, path, create_new);
  if (out.ok()) return out;
  if (out.file_failure.failed()) {
    ui::ErrorReport(*ctx.console,
                    citation::OutputFailureReport(Upper(path), out.file_failure, false),
                    ctx.open_windows);
  } else if (!GivenUp(ctx, out.result.store_error)) {
    ctx.fatal("Writing " + Upper(path), out.error_number);
  }
  // Reached with a failed outcome only after the user has been told, so callers need not report it
  // again.
  return out;
}

// ---- choices 1, 2, 6, 7, 8 --------------------------------------------------------------------

struct FileNamePrompt {
  // One row per export kind that asks for a file name; the prompt text and the input column have
  // to be changed together.
  ExportKind kind;
  std::string_view prompt;
  int col, width;  // where the name is read, on screen row 17
  bool add_tix;
};
// The input column follows from the prompt. The window's left edge is 6 and the text starts at
// window column 2, so "Name for file:" fills screen columns 8 to 21 and input starts at 23. The
// longer TIX prompt ends at 25 and input starts at 27.
constexpr FileNamePrompt kFileNamePrompts[] = {
    {ExportKind::kAuthorTitle, "Name for file:      ", 23, 12, false},
    {ExportKind::kTitle, "Name for file:      ", 23, 12, false},
    {ExportKind::kKeywords, "Name for file:      ", 23, 12, false},
    {ExportKind::kDelimited, "Name for file:     ", 23, 12, false},
    {ExportKind::kTix, "Name (.TIX added):", 27, 8, true},
};
// Window row 2 of a window whose top is 15, hence 15 + 2 = 17.
constexpr int kNameRow = 17;

// Returns null for a kind without a row in the table; ExportWithFileName then leaves before
// opening a window.
const FileNamePrompt* PromptOf(ExportKind kind) {
  for (const FileNamePrompt& p : kFileNamePrompts) {
    if (p.kind == kind) return &p;
  }
  return nullptr;
}

// ---- the screen lists -------------------------------------------------------------------------

struct ScreenListTexts {
  std::string_view title;
  std::string_view more, more_mouse, end, end_mouse;
};
constexpr ScreenListTexts kScreenListTexts = {
    "", "Press Q to Quit, any other key to continue display",
    " Q or RIGHT BUTTON = Quit     any key or LEFT BUTTON = more ",
    "   End of File Reached.     Press any key to return to Main Menu ",
    " End of File.  Press any key or click mouse button for Main Menu "};
// Rows 4 to 18 hold 15 records a page. Clearing runs on to row 20, below the last record.
constexpr int kFirstListRow = 4, kLastListRow = 18, kLastBlankRow = 20;

// Waits for a key or a button press and takes it (it is no answer to what follows).
void WaitAnyKey(ui::Console& console) {
  // The end of the input counts as an answer, since otherwise the loop would never finish. Mouse
  // movement and button releases are passed over.
  for (;;) {
    const ui::Event e = console.NextEvent();
    if (e.kind == ui::EventKind::kEnd || e.kind == ui::EventKind::kKey) return;
    if (e.kind == ui::EventKind::kMouse && e.mouse.pressed) return;
  }
}

// Waits for a key or a button; true when it asks to quit (Q, q, the right button, the end).
bool WaitQuit(ui::Console& console) {
  for (;;) {
    const ui::Event e = console.NextEvent();
    // A closed input must quit: answering "more" would page through the rest of the database with
    // nobody there.
    if (e.kind == ui::EventKind::kEnd) return true;
    if (e.kind == ui::EventKind::kKey) return e.key == 'Q' || e.key == 'q';
    if (e.IsPress(ui::MouseButton::kRight)) return true;
    if (e.IsPress(ui::MouseButton::kLeft)) return false;
  }
}

// Pages through the records in key order, without an ExportRequest or a file. Every return closes
// the window through w's destructor.
void ShowScreenList(ExportScreenContext& ctx, ScreenListKind kind) {
  const bool title = kind == ScreenListKind::kTitle;
  DialogWindow w(ctx, 2, 2, 22, 77, title ? " Title List (Brief) " : "  Author List (Brief) ");
  w->SetTitle(ui::TitlePos::kTopRight, " \xAF = truncated ");
  w->Write(2, 2, ScreenListHeader(kind));
  const bool mouse = ctx.console->mouse_present();
  const std::string blank(74, ' ');
  auto clear = [&] {
    for (int r = kFirstListRow; r <= kLastBlankRow; ++r) w->Write(r, 1, blank);
  };
  clear();
  // The chosen key alone decides the order of the list; nothing is sorted here.
  KeyOrderSource source(ctx.db, title ? records::kTitleKeyNo : records::kAuthorTitleKeyNo);
  // A read held up by another station's lock waits for it as every other export does.
  source.SetRetry(ctx.ask_try_again, ctx.lock_wait_notice);
  int row = kFirstListRow;
  while (const records::BibRecord* r = source.Next()) {
    // The question comes only once a further record has been read. With exactly 15 records the
    // list goes straight to the end message; with 16, row is 19 when the last one arrives, so the
    // user is asked first and that record then opens the new page at row 4.
    if (row > kLastListRow) {
      w->SetTitle(ui::TitlePos::kBottomCentre,
                  std::string(mouse ? kScreenListTexts.more_mouse : kScreenListTexts.more));
      if (WaitQuit(*ctx.console)) return;
      w->SetTitle(ui::TitlePos::kBottomCentre, "");
      clear();
      row = kFirstListRow;
    }
    w->Write(row++, 2, ScreenListLine(kind, *r));
  }
  // Next() returns null at the end and on a failure alike, so the error is looked at before "End
  // of File" is shown. Otherwise a list cut short would pass for a complete one.
  if (GivenUp(ctx, source.error())) return;
  if (source.error() != 0) ctx.fatal("Reading " + Upper(ctx.db_path), source.error());
  w->SetTitle(ui::TitlePos::kBottomCentre,
              std::string(mouse ? kScreenListTexts.end_mouse : kScreenListTexts.end));
  // The answer is ignored, because quitting and continuing both lead back to the menu here.
  WaitQuit(*ctx.console);
}

// ---- user-selected fields ---------------------------------------------------------------------

constexpr std::string_view kUserIntro[] = {
    "This option allows you to select which fields to include in your output",
    "file and further to select the field you want to use for sorting."};
constexpr std::string_view kUserHow[] = {
    "Using the number to the left of each field shown above, select which to",
    "include in your file (e.g., for author and title only, enter 12). Fields",
    "will appear in the output file in the order of your selection."};
constexpr std::string_view kUserLayouts[] = {
    "[A] All fields flush left            [B] Fields indented under 1st ",
    "[C] Soft returns between fields      [D] 1st (only) indented",
    "[E] Tabs between fields, hard return after final field"};

// The selection screen's window rows and the screen positions of its inputs.
constexpr int kUserEntryRow = 17, kUserQuestionRow = 18;
// The window's top is row 2, so window rows 17 and 18 are screen rows 19 and 20. The two pairs of
// constants must move together.
constexpr int kUserEntryScreenRow = 19, kUserAnswerScreenRow = 20;

// The number before each field is what the user types, and field n is names[n - 1]. Notes and
// Value have fixed texts because names holds only the first six.
void DrawUserFieldsScreen(DialogWindow& w, const std::array<std::string, 6>& names) {
  w->WriteCentred(2, kUserIntro[0]);
  w->WriteCentred(3, kUserIntro[1]);
  w->Write(5, 2, "1 - " + names[0]);
  w->Write(5, 17, "3 - " + names[2]);
  w->Write(5, 41, "5 - " + names[4]);
  w->Write(5, 60, "7 - Notes ");
  w->Write(6, 2, "2 - " + names[1]);
  w->Write(6, 17, "4 - " + names[3]);
  w->Write(6, 41, "6 - " + names[5]);
  w->Write(6, 60, "8 - Value");
  for (int i = 0; i < 3; ++i) w->WriteCentred(8 + i, kUserHow[i]);
  w->WriteCentred(12, "Available formats (A - E)");
  for (int i = 0; i < 3; ++i) w->Write(13 + i, 2, kUserLayouts[i]);
}

// Reads one character at a screen position until accept takes it (upper-cased).
std::optional<char> ReadChoice(ExportScreenContext& ctx, int col, int row, bool (*accept)(char)) {
  // An empty or refused entry just asks again, so nullopt means that the input has ended. That
  // test comes before the text is looked at, or an ended input would repeat the question forever.
  for (;;) {
    const std::string t = ReadLine(col, row, 1);
    if (ctx.console->ended()) return std::nullopt;
    if (t.size() == 1) {
      // The cast to an unsigned byte keeps characters above 127 from becoming negative on their
      // way to the upper-casing. A typed "b" reaches accept as 'B'.
      const char c = static_cast<char>(records::KeyUpperCase(static_cast<std::uint8_t>(t[0])));
      if (accept(c)) return c;
    }
  }
}

// ---- bibliography -----------------------------------------------------------------------------

constexpr std::string_view kBibIntro[] = {
    "This function creates a bibliography (to disk).  Select the field to",
    "search, then enter the text you wish to match.",
    "Output file will be sorted by author, and within author, by title."};
constexpr std::string_view kBibSearchAdvice[] = {
    "Enter string to search below. You need not enter the complete",
    "contents of the field.  TOMO will consider it a match if the",
    "text you enter is found ANYWHERE in the field (even inside words).",
    "For this reason, you may want to preceed short terms with a space"};
constexpr std::string_view kViewAdvice[] = {
    "Note: The VIEW option on the MAIN MENU assumes a TXT extension",
    "(or none) on filenames. To insure that you can VIEW the file from",
    "within TOMO/NET, we suggest you give a TXT extension to your file."};

struct RecordTypeTexts {
  BibRecordType type;
  std::string_view creating;  // the "Output:" text while creating
  std::string_view status;    // the status window's RECORD FORMAT
};
// The rows must stand in the order of the BibRecordType values, because TextsOf uses the value as
// an index. The record type bar relies on the same order when it casts its choice minus one.
constexpr RecordTypeTexts kRecordTypes[] = {
    {BibRecordType::kFull, "Full Records", "Full Records"},
    {BibRecordType::kAnnotated, "Annotated Cites", "Annotated Citations"},
    {BibRecordType::kBrief, "Brief Citations", "Brief Citations"},
    {BibRecordType::kLabelled, "Labelled (TIX) ", "Labelled (TIX)"},
};

const RecordTypeTexts& TextsOf(BibRecordType t) {
  return kRecordTypes[static_cast<std::size_t>(t)];
}

// The style dialogue's texts by type (Brief, Annotated), rows 2 to 14.
void DrawStyleAdvice(DialogWindow& w, bool brief) {
  // Writes only its own rows and clears none, so the caller has to blank the area first.
  w->WriteCentred(2, brief ? "You have selected BRIEF record format.  As with ANNOTATED, you"
                           : "You have selected ANNOTATED record format.  As with BRIEF, you");
  w->WriteCentred(3, "now have the option of selecting an output style.");
  w->WriteCentred(5, "ASCII style is one line per field with a hard return following each");
  w->WriteCentred(6, "line in the output file.  If you later use this file with a word");
  w->WriteCentred(7, "processor, you will probably have to remove several of the returns.");
  w->WriteCentred(9, "WP style uses soft returns between fields (so reformatting with a");
  w->WriteCentred(10,
                  brief ? "word processor is easier). Hard returns follow the publisher field."
                        : "word processor is easier). Returns follow the publisher & note fields.");
  w->WriteCentred(11, "You also have the option of writing a TAB before the first word of");
  w->WriteCentred(12, brief ? "the author field in each entry (to indent the author name)."
                            : "the author field and the note field (to indent them).");
  w->WriteCentred(14, "TOMO will provide end of line punctuation to each field if necessary.");
}

// The searched field's texts: the label, the "Searching:" / FIELD SEARCHED name.
std::string SearchLabel(char field, const std::array<std::string, 6>& names) {
  // Fields '7' and '8' lie outside names and are answered first. The rest index it by distance
  // from '1': '3' gives names[2]. The field must be '1' to '8', as the pick list guarantees.
  if (field == '7') return "   NOTE ";
  if (field == '8') return "FULL RECORD";
  return Upper(names[static_cast<std::size_t>(field - '1')]);
}
// Numbers the fields as SearchLabel does, but keeps the name's own case for the lines that
// describe the run.
std::string SearchName(char field, const std::array<std::string, 6>& names) {
  if (field == '7') return "Note";
  if (field == '8') return "Anywhere";
  return names[static_cast<std::size_t>(field - '1')];
}

// Asks for the file until a usable, new name is given; "" when the input ended.
std::string AskBibliographyFile(ExportScreenContext& ctx, DialogWindow& w, bool labelled) {
  // Leaves the loop only with a path that does not exist yet or with "" at the end of the input.
  // An empty or refused name redraws the prompt without a message.
  for (;;) {
    w.ClearRows(9, 17);
    if (labelled) {
      w->Write(10, 2, "For labelled output, TOMO uses the .TIX file extension.");
      w->Write(12, 2, "Below, enter name for output file (TOMO will add .TIX extension).");
      w->Write(15, 2, "Name of output file >> ");
    } else {
      for (int i = 0; i < 3; ++i) w->Write(9 + i, 2, kViewAdvice[i]);
      w->Write(13, 2, "Path to Bibliography: " + ctx.export_dir);
      w->Write(15, 2, "Enter name to give file >>");
    }
    const std::string typed = labelled ? ReadLine(32, 17, 8) : ReadLine(36, 17, 16);
    if (ctx.console->ended()) return {};
    const std::string path = BibliographyPath(ctx.export_dir, typed, labelled);
    if (path.empty()) continue;
    if (!platform::Files().Exists(path)) return path;
    w.ClearRows(14, 17);
    // The path begins with export_dir unchanged, so cutting that many characters leaves the name
    // as it would be stored: with "OUT/" in front of "CITES.TXT", the first four go.
    w->Write(15, 2, path.substr(ctx.export_dir.size()));
    w->Write(16, 2, "File by that name already exists. ");
    w->Write(17, 2, "Press any key to try again...");
    WaitAnyKey(*ctx.console);
  }
}

}  // namespace

// ---- pure pieces ------------------------------------------------------------------------------

std::string ConfirmText(ExportKind kind, const std::array<std::string, 6>& names) {
  // The indexes follow the order of field_names: 0 is Author, 1 is Title, 5 is Keywords. Kinds
  // that ask for no file name give an empty text.
  switch (kind) {
    case ExportKind::kAuthorTitle:
      return names[0] + " list.";
    case ExportKind::kTitle:
      return names[1] + " list.";
    case ExportKind::kKeywords:
      return names[5] + " list.";
    case ExportKind::kDelimited:
      return "DELIMITED file.";
    case ExportKind::kTix:
      return "Labelled file (TIX).";
    default:
      return {};
  }
}

// A text of 18 characters comes back whole; one of 19 becomes its first 18 plus "...", 21 in all.
std::string TopicText(std::string_view text) {
  if (text.size() <= kTopicWidth) return std::string(text);
  return std::string(text.substr(0, kTopicWidth)) + "...";
}

// Only the name is upper-cased, the directory stays as given and must already end in its
// separator. Labelled "old" gives "OLD.TIX" in that directory, while "old.x" gives "".
std::string BibliographyPath(std::string_view export_dir, std::string_view typed, bool labelled) {
  if (labelled) {
    const std::string name = BareName(typed);
    // A typed "." is refused, not cut: the user is to give the name without an extension.
    if (name.empty() || typed.find('.') != std::string_view::npos) return {};
    return std::string(export_dir) + Upper(name) + ".TIX";
  }
  const std::string name = NameWithExtension(typed);
  if (name.empty()) return {};
  return std::string(export_dir) + Upper(name);
}

// ---- the dialogs ------------------------------------------------------------------------------

void ExportWithFileName(ExportScreenContext& ctx, ExportKind kind) {
  const FileNamePrompt* prompt = PromptOf(kind);
  if (!prompt) return;
  DialogWindow w(ctx, 15, 6, 5, 49);
  w->Write(1, 2, "Ready to create " + ConfirmText(kind, ctx.field_names));
  w->Write(2, 2, "Continue?");
  if (!ctx.ask_yes_no(19, 17)) return;
  w.ClearRows(1, 3);
  const std::string_view default_file = InfoOf(kind).default_file;
  w->Write(1, 2, "Default: " + ctx.export_dir + std::string(default_file));
  w->Write(2, 2, prompt->prompt);
  const std::string typed = ReadLine(prompt->col, kNameRow, prompt->width);
  // Tested before the path is built, since an input that has ended also leaves the name empty and
  // would otherwise pass for RETURN on the default name.
  if (ctx.console->ended()) return;
  const std::string path = ListExportPath(ctx.export_dir, typed, default_file, prompt->add_tix);
  w->Write(3, 2, "Writing " + Upper(path));
  // Sends the "Writing" line to the screen before the export starts, so that it can be read while
  // the run lasts.
  ctx.console->Flush();
  // The outcome is dropped on purpose: Run has already told the user of a failure, and success
  // closes the window.
  Run(ctx, RequestFor(ctx, kind), path);
}

void ExportBriefList(ExportScreenContext& ctx, ExportKind kind) {
  // kAtl has no screen form, so it skips the question and goes straight to disk.
  if (kind != ExportKind::kAtl) {
    int choice = 0;
    {
      // The inner block closes the "Send to" window before the list or the "Writing" window opens.
      DialogWindow w(ctx, 15, 6, 5, 49);
      w->Write(2, 2, "Send to: ");
      choice = Bar(ctx, 17, 17, ui::ItemsFromTexts({" ~S~creen ", " ~D~isk "}));
    }
    if (choice == 0) return;
    if (choice == 1) {
      ShowScreenList(
          ctx, kind == ExportKind::kTitleList ? ScreenListKind::kTitle : ScreenListKind::kAuthor);
      return;
    }
  }
  // No name is asked for on this path; the file is the kind's default in the export directory.
  const std::string path = ctx.export_dir + std::string(InfoOf(kind).default_file);
  DialogWindow w(ctx, 15, 15, 5, 50);
  w->Write(2, 2, "Writing " + path);
  ctx.console->Flush();
  Run(ctx, RequestFor(ctx, kind), path);
}

// Collects the field selection, sort field, file name and layout in turn on two window rows, which
// are cleared and used again for each question.
void UserFieldsDialog(ExportScreenContext& ctx) {
  DialogWindow w(ctx, 2, 3, 21, 76, " User-Selected Fields / Sort ");
  DrawUserFieldsScreen(w, ctx.field_names);
  w->Write(kUserEntryRow, 2, "Continue? ");
  if (!ctx.ask_yes_no(16, kUserEntryScreenRow)) return;
  std::string selection;
  for (;;) {
    w->ClearRow(kUserEntryRow);
    w->Write(kUserEntryRow, 2, "Enter field #'s: ");
    selection = ReadLine(23, kUserEntryScreenRow, 8);
    // An empty selection leaves the dialog, so RETURN or Esc here is a way out and the run cannot
    // start without fields.
    if (selection.empty() || ctx.console->ended()) return;
    w->Write(kUserQuestionRow, 2, "Use fields entered above?");
    const int answer =
        Bar(ctx, 31, kUserAnswerScreenRow, ui::ItemsFromTexts({" ~Y~es ", " ~N~o ", " ~Q~uit "}));
    // Choice 3 is Quit and 0 is a bar left without a choice. No is choice 2, which falls through
    // to another round and a fresh entry.
    if (answer == 0 || answer == 3) return;
    w->ClearRow(kUserQuestionRow);
    if (answer == 1) break;
  }
  w->Write(kUserQuestionRow, 2, "Sort output on field number (1 or 2): ");
  const std::optional<char> sort =
      ReadChoice(ctx, 46, kUserAnswerScreenRow, [](char c) { return c == '1' || c == '2'; });
  if (!sort) return;
  w->ClearRow(kUserQuestionRow);
  w->Write(kUserQuestionRow, 2, "Enter name for output file (RETURN = USERLIST.TXT): ");
  // The end of the input needs no test here, because the layout question that follows returns
  // nullopt in that case before anything is written.
  const std::string typed = ReadLine(57, kUserAnswerScreenRow, 16);
  const std::string path =
      ListExportPath(ctx.export_dir, typed, InfoOf(ExportKind::kUserFields).default_file, false);
  w->ClearRow(kUserQuestionRow);
  w->Write(kUserQuestionRow, 2, "Format (A, B, C, D or E): ");
  const std::optional<char> layout = ReadChoice(
      ctx, 31, kUserAnswerScreenRow, [](char c) { return LayoutFromLetter(c).has_value(); });
  if (!layout) return;
  DialogWindow status(ctx, 13, 30, 6, 45);
  status->Write(2, 2, "Creating: " + Upper(path));
  status->Write(3, 2, "Fields: " + selection + "  Sort field: " + std::string(1, *sort));
  ctx.console->Flush();
  ExportRequest request = RequestFor(ctx, ExportKind::kUserFields);
  request.selection = selection;
  request.sort = *sort;
  // ReadChoice accepts a letter only when LayoutFromLetter has a value for it, so this dereference
  // cannot meet an empty optional.
  request.layout = *LayoutFromLetter(*layout);
  Run(ctx, request, path);
}

// One window serves all five steps, and each step clears the rows it is about to reuse. The
// answers gather in request, which is copied into the export request only at the end.
void BibliographyGenerator(ExportScreenContext& ctx) {
  DialogWindow w(ctx, 2, 3, 21, 75, " Bibliography Generator ");
  for (int i = 0; i < 3; ++i) w->WriteCentred(2 + i, kBibIntro[i]);
  const std::array<std::string, 6>& names = ctx.field_names;

  // 1. The field.
  ui::PickListSpec pick;
  pick.left = 32;
  pick.top = 8;
  pick.right = 47;
  pick.bottom = 18;
  pick.title = " Search ";
  pick.letter_chooses = true;
  // The six names go in first so that the list's numbers match the field characters: the third
  // item is field '3', and Note and Full Record become '7' and '8'.
  for (const std::string& n : names) pick.items.push_back(n);
  for (const char* n : {"Note        ", "Full Record ", "Quit now    "}) pick.items.push_back(n);
  const ui::PickResult picked = ui::RunPickList(*ctx.console, pick);
  // Item 9 is "Quit now", and an index below 1 means nothing was picked.
  if (picked.index < 1 || picked.index > 8) return;
  BibliographyRequest request;
  request.field = static_cast<char>('0' + picked.index);
  const std::string label = SearchLabel(request.field, names);

  // 2. The record type.
  w.ClearRows(2, 19);
  w->Write(4, 2, "Field that will be searched: " + label);
  const std::string three = names[0] + ", " + names[1] + ", " + names[2];
  w->Write(14, 2, "[Output Record Types]");
  w->Write(16, 2, "Full      :: All fields appear in output file.");
  w->Write(17, 2, "Annotated :: " + three + ", and Note(s).");
  w->Write(18, 2, "Brief     :: " + three);
  w->Write(19, 2, "Labelled  :: Creates .TIX file (for moving records between databases)");
  w->Write(9, 2, "Record Type: ");
  std::vector<ui::MenuItem> types =
      ui::ItemsFromTexts({" ~F~ull ", " ~A~nnotated ", " ~B~rief ", " ~L~abelled ", " ~Q~uit "});
  // Index 3 counts from 0 and is the same item that the bar returns as choice 4.
  types[3].enabled = !ctx.read_only;
  const int type = Bar(ctx, 18, 11, types);
  if (type < 1 || type > 4) return;
  // Choices start at 1 and the enum at 0, so Annotated, choice 2, becomes value 1.
  request.type = static_cast<BibRecordType>(type - 1);
  if (request.type == BibRecordType::kLabelled) {
    w->Write(7, 2, "You should first run the labelled output option without deleting");
    w->Write(8, 2, "to be sure you have the records you want exporting correctly.");
  }

  // 3. The style (Annotated, Brief), and whether the WP output gets its TAB.
  bool wp = false;
  if (request.type == BibRecordType::kAnnotated || request.type == BibRecordType::kBrief) {
    w.ClearRows(2, 15);
    DrawStyleAdvice(w, request.type == BibRecordType::kBrief);
    w->ClearRow(18);  // the "Brief" line of the record types stood here
    w->Write(18, 2, "Your choice? ");
    const int style = Bar(ctx, 18, 20, ui::ItemsFromTexts({" ~W~P style ", " ~A~scii "}));
    if (style == 0) return;
    wp = style == 1;
    if (wp) {
      w->ClearRow(18);
      w->Write(18, 2, "TAB before the author (and note 1)? ");
      // This is a shared setting, not part of the request, so the answer outlasts the dialog. It
      // is changed only when WP style is chosen.
      citation::Settings().tab = ctx.ask_yes_no(41, 20);
    }
  }
  request.style = BibliographyStyle(request.type, wp);

  // 4. The search text.
  w.ClearRows(9, 19);
  for (int i = 0; i < 4; ++i) w->WriteCentred(10 + i, kBibSearchAdvice[i]);
  w->Write(15, 2, label + " >>");
  request.text = ReadSearchText(17, 17, 40);
  if (request.text.empty() || ctx.console->ended()) return;

  // 5. The file: never one that exists.
  const bool labelled = request.type == BibRecordType::kLabelled;
  const std::string path = AskBibliographyFile(ctx, w, labelled);
  if (path.empty()) return;

  w.ClearRows(9, 18);
  w->Write(10, 2, " Creating: " + path);
  w->Write(11, 2, "   Format: " + request.style);
  w->Write(12, 2, "   Output: ");
  w->Write(12, 13, TextsOf(request.type).creating);
  w->Write(13, 2, "Searching: ");
  w->Write(13, 13, SearchName(request.field, names));

  // Declared outside the block so that the result survives while the "Checking" window closes
  // before the outcome is drawn.
  ExportOutcome out;
  {
    DialogWindow checking(ctx, 12, 48, 5, 25);
    checking->Write(2, 2, "Checking for matches");
    ctx.console->Flush();
    ExportRequest run = RequestFor(ctx, ExportKind::kBibliography);
    run.bibliography = request;
    // Passes create_new because the name was chosen as a new one, and time has passed since
    // AskBibliographyFile looked for it.
    out = Run(ctx, run, path, /*create_new=*/true);
  }
  if (!out.ok()) return;  // given up on another station's lock
  // A run without matches is still ok(), so it needs its own test before the status window opens.
  if (out.result.records == 0) {
    w->Write(16, 2, "Sorry. No matches found.");
    w->Write(17, 2, "Press any key to continue...");
    WaitAnyKey(*ctx.console);
    return;
  }
  DialogWindow status(ctx, 12, 10, 7, 60, " Bibliography Status ");
  status->SetTitle(ui::TitlePos::kBottomCentre, ctx.console->mouse_present()
                                                    ? " Press key or click mouse "
                                                    : " Press any key to continue ");
  status->Write(1, 2, "          TOPIC: " + TopicText(request.text));
  status->Write(2, 2, "NUMBER OF CITES: " + std::to_string(out.result.records));
  status->Write(3, 2, "   FILE CREATED: " + Upper(path));
  status->Write(4, 2, "  RECORD FORMAT: ");
  status->Write(4, 19, TextsOf(request.type).status);
  status->Write(5, 2, " FIELD SEARCHED: ");
  status->Write(5, 19, SearchName(request.field, names));
  WaitAnyKey(*ctx.console);
}

}  // namespace tomo::exports
