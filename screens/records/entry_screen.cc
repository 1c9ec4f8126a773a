/*
 * Runs the data-entry form over a BibRecord that belongs to the caller. The constructor copies the
 * twelve text fields into texts_ and gives the form pointers to those strings; whenever the form
 * returns, Run copies them back into the record and then acts on the exit key. The note goes
 * another way: its field starts EditNote, which reads and writes the record directly. Run may be
 * repeated until Dispose, which destroys the form that Run needs.
 */
#include "screens/records/entry_screen.h"

#include <vector>

#include "screens/records/record_screens.h"
#include "screens/records/screen_parts.h"
#include "screens/records/texts.h"
#include "ui/colours.h"
#include "ui/memo.h"

namespace tomo::records {
namespace {

namespace t = texts;

// The index of a row in kFormRows is also its index in texts_, so a row added to the table needs a
// longer texts_ as well.
struct FormRow {
  Field field;
  int label;  // ShortLabels entry of the prompt; 0: the prompt below
  std::string_view prompt;
  int prompt_row, prompt_col;
  int row, col, width;
  std::string_view picture;
};

// The text fields in form order; the note field follows them.
constexpr std::array<FormRow, 12> kFormRows = {{
    {Field::kAuthor1, 1, "", 0, 1, 2, 8, 70, ""},
    {Field::kAuthor2, 2, "", 0, 1, 3, 8, 70, ""},
    {Field::kTitle1, 3, "", 0, 1, 5, 8, 70, ""},
    {Field::kTitle2, 4, "", 0, 1, 6, 8, 70, ""},
    {Field::kTitle3, 5, "", 0, 1, 7, 8, 70, ""},
    {Field::kPublisher1, 6, "", 0, 1, 9, 8, 70, ""},
    {Field::kPublisher2, 7, "", 0, 1, 10, 8, 70, ""},
    {Field::kLocation, 8, "", 0, 1, 12, 8, 40, ""},
    {Field::kCreated, 0, t::kCreatedPrompt, 12, 49, 12, 58, 7, "XXXXXXX"},
    {Field::kSubject, 9, "", 0, 1, 14, 8, 30, ""},
    {Field::kValue, 0, t::kValuePrompt, 14, 51, 14, 58, 6, "XXXXXX"},
    {Field::kKeywords, 10, "", 0, 1, 16, 8, 70, ""},
}};
constexpr int kNoteLabel = 11, kNoteRow = 18, kNoteCol = 8;

// Run has branches for Alt-V and F1 and takes any other key as leaving, so a key added here closes
// the form unless Run gets a branch for it.
const std::vector<int> kFormExits = {ui::key::kEsc, ui::key::Alt('V'), ui::key::kF1};

}  // namespace

std::string AddFormTitle() {
  std::string title(" ");
  title.append(t::kAddTitle).append(" ");
  return title;
}

std::string EditFormTitle(std::int32_t number) {
  std::string title(" ");
  title.append(t::kEditTitle).append(t::kEditRecordPrefix).append(std::to_string(number));
  title.append("] ");
  return title;
}

EntryScreen::EntryScreen(const FormContext& ctx, BibRecord& entry, std::string title, HelpLine help)
    : ctx_(ctx), entry_(entry), help_(help) {
  const bool plain = ctx.look.plain;
  ui::EntryFormSpec spec;
  spec.window = ui::WindowSpec::ByCorners(t::kFormLeft, t::kFormTop, t::kFormRight, t::kFormBottom,
                                          plain ? ui::Attr{7} : ui::kWhiteOnBlue,
                                          plain ? ui::Attr{7} : ui::kWhiteOnBlue);
  spec.window.Title(ui::TitlePos::kTopLeft, std::string(t::kFormHeader));
  spec.window.Title(ui::TitlePos::kTopCentre, std::move(title));
  spec.colours = plain ? ui::kMonochromeEntryForm : ui::kColourEntryForm;
  spec.exit_keys = kFormExits;
  for (std::size_t i = 0; i < kFormRows.size(); ++i) {
    const FormRow& r = kFormRows[i];
    texts_[i] = entry.Text(r.field);
    ui::EntryField f;
    f.row = r.row;
    f.col = r.col;
    f.width = r.width;
    f.picture = std::string(r.picture);
    f.prompt = r.label ? LabelOf(ctx.look, r.label) : std::string(r.prompt);
    f.prompt_row = r.prompt_row;
    f.prompt_col = r.prompt_col;
    // The form edits through this pointer, so texts_ must stay where it is while the form lives;
    // the deleted copy operations keep it there.
    f.buffer = &texts_[i];
    spec.fields.push_back(std::move(f));
  }
  ui::EntryField note;
  note.row = kNoteRow;
  note.col = kNoteCol;
  note.width = 1;
  note.prompt = LabelOf(ctx.look, kNoteLabel);
  // The note field has no buffer of its own; its action captures this and works on entry_.
  note.action = [this] { EditNote(); };
  spec.fields.push_back(std::move(note));
  form_ = std::make_unique<ui::EntryForm>(std::move(spec));
}

EntryScreen::~EntryScreen() {
  Dispose();
}

void EntryScreen::ShowHelpLine() {
  std::string_view line = t::kHelpLineClone;
  if (help_ == HelpLine::kOrdinary) line = ctx_.mouse ? t::kHelpLineMouse : t::kHelpLineKeys;
  parts::ShowBottomLine(ctx_.on, line);
}

void EntryScreen::Run() {
  // Made on the first Run and kept until Dispose, so a second Run does not count the same window
  // twice.
  if (!counted_) counted_ = std::make_unique<ui::WindowCounter>(ctx_.on.open_windows);
  for (;;) {
    // Shown again on each round because VerifyKeywords puts its own text on the bottom line.
    ShowHelpLine();
    const int key = form_->Run(ctx_.on.console);
    // Copied back before the key is looked at: VerifyKeywords reads entry_, and would otherwise
    // check the keywords as they were before the typing.
    for (std::size_t i = 0; i < kFormRows.size(); ++i)
      entry_.SetText(kFormRows[i].field, texts_[i]);
    if (key == ui::key::Alt('V')) {
      VerifyKeywords(ctx_, entry_);
    } else if (key == ui::key::kF1) {
      EditingHelp(ctx_.on, false);
    } else {
      return;
    }
    // An aid may come back because the input ended; the form is then not started again.
    if (ctx_.on.console.ended()) return;
  }
}

// Takes the note lines into a memo editor and writes them back when it is left by Esc or by the
// end of input. Blank lines between written ones stay: "a", "", "b" and seven empty lines go in as
// three lines.
void EntryScreen::EditNote() {
  ui::MemoSpec spec;
  spec.longest_line = static_cast<int>(kNoteLength);  // also without word wrap: no line is cut
  spec.exit_keys = {ui::key::kEsc, ui::key::kF1};
  ui::MemoEditor memo(spec);
  std::vector<std::string> lines;
  for (int i = 1; i <= static_cast<int>(kNoteLines); ++i) lines.push_back(entry_.Note(i));
  // The empty lines after the last written one are left out of the editor's text: they would
  // count against its 720 bytes, and ten full lines typed on Return after Return would not fit.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  memo.SetText(ui::LinesToMemoText(lines));
  for (;;) {
    parts::ShowBottomLine(ctx_.on, t::kHelpLineNote);
    int key = 0;
    {
      // Counts the memo window while the editor runs; the scope ends before EditingHelp counts a
      // window of its own.
      ui::WindowCounter counted(ctx_.on.open_windows);
      key = memo.Run(ctx_.on.console);
    }
    if (key != ui::key::kF1 || ctx_.on.console.ended()) break;
    // The text stays in memo, so the next round goes on with what was typed.
    EditingHelp(ctx_.on, true);
  }
  const std::vector<std::string> kept = ui::MemoTextToLines(memo.Text(), kNoteLines, kNoteLength);
  // Goes through the full set of note lines, so lines removed in the editor are emptied in the
  // record too: with three kept, notes 4 to 10 become "".
  for (int i = 1; i <= static_cast<int>(kNoteLines); ++i)
    entry_.SetNote(i, static_cast<std::size_t>(i) <= kept.size() ? kept[i - 1] : "");
  // The form goes on after this action without passing through Run's loop, so its help line is put
  // back here.
  ShowHelpLine();
}

void EntryScreen::Dispose() {
  // Makes a second call harmless, such as the destructor's after an explicit Dispose.
  if (!form_) return;
  form_->Dispose();
  form_.reset();
  counted_.reset();
}

}  // namespace tomo::records
