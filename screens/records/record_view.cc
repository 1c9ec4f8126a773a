// The record display of the browsers and the printout of one record.
#include <array>
#include <string>

#include "platform/printer.h"
#include "screens/records/record_screens.h"
#include "screens/records/screen_parts.h"
#include "screens/records/texts.h"
#include "ui/colours.h"
#include "ui/message.h"

namespace tomo::records {
namespace {

namespace t = texts;

// Interior rows 1..7 of the display and the printout's head lines, in order.
constexpr std::array<Field, 7> kHeadFields = {
    Field::kAuthor1, Field::kAuthor2,    Field::kTitle1,    Field::kTitle2,
    Field::kTitle3,  Field::kPublisher1, Field::kPublisher2};
// Rows 8..10 of the display.
constexpr std::array<Field, 3> kMiddleFields = {Field::kLocation, Field::kSubject,
                                                Field::kKeywords};

// Looks at the whole note, since a note may begin with empty lines and still needs its label in
// the display.
bool AnyNote(const BibRecord& r) {
  for (int i = 1; i <= static_cast<int>(kNoteLines); ++i)
    if (!r.Note(i).empty()) return true;
  return false;
}

}  // namespace

void ShowRecord(ui::Window& window, const BibRecord& record, const RecordLook& look) {
  if (!RecordIsLive(record)) {
    window.Clear();
    window.Write(t::kRecordEmptyRow, t::kRecordEmptyCol, t::kRecordEmpty);
    return;
  }
  const ui::Attr label_attr = look.plain ? t::kLabelAttrPlain : t::kLabelAttrColour;
  // Writes nothing for an empty field, so text from an earlier record stays on that row unless the
  // caller has cleared the window.
  auto line = [&](int row, int label, std::string_view text) {
    if (text.empty()) return;
    window.Write(row, t::kLabelCol, LabelOf(look, label), label_attr);
    window.Write(row, t::kTextCol, text);
  };
  // Row and label number run together here: the first field is row 1 with label 1, the seventh row
  // 7 with label 7. The middle fields go on with labels 8 to 10.
  for (int i = 0; i < static_cast<int>(kHeadFields.size()); ++i)
    line(i + 1, i + 1, record.Text(kHeadFields[i]));
  for (int i = 0; i < static_cast<int>(kMiddleFields.size()); ++i)
    line(t::kDateRow + i, 8 + i, record.Text(kMiddleFields[i]));

  // Turns a screen column into an interior column of this window. If interior column 1 lies at
  // screen column 3, screen column 54 becomes 54 - 3 + 1 = 52.
  const int extra_label = t::kExtraLabelScreenCol - window.ScreenCol(1) + 1;
  const int extra_text = t::kExtraTextScreenCol - window.ScreenCol(1) + 1;
  window.Write(t::kDateRow, extra_label, t::kDateLabel, label_attr);
  // The date label and Created are written even when Created is empty, unlike the value below.
  window.Write(t::kDateRow, extra_text, record.Text(Field::kCreated), label_attr);
  if (const std::string value = record.Text(Field::kValue); !value.empty()) {
    window.Write(t::kValueRow, extra_label, t::kValueLabel, label_attr);
    window.Write(t::kValueRow, extra_text, value, label_attr);
  }
  if (AnyNote(record)) window.Write(t::kNoteRow, t::kLabelCol, LabelOf(look, 11), label_attr);
  // Note i goes to row kNoteRow + i - 1, so the first one shares the row of the label. Empty lines
  // are written as well and keep their row.
  for (int i = 1; i <= static_cast<int>(kNoteLines); ++i)
    window.Write(t::kNoteRow + i - 1, t::kTextCol, record.Note(i));
}

std::string PrintoutText(const BibRecord& r) {
  std::string out;
  auto put = [&out](std::string_view a, std::string_view b = {}) {
    out.append(a).append(b).append(t::kLineEnd);
  };
  // An empty field takes no line in the printout, so the lines after it move up; an empty note
  // line between two filled ones disappears in the same way.
  auto put_filled = [&put](std::string_view prefix, const std::string& text) {
    if (!text.empty()) put(prefix, text);
  };
  put("");
  // Goes through put, so a record without a first author prints a blank line here.
  put(r.Text(Field::kAuthor1));
  put_filled(t::kPrintIndent, r.Text(Field::kAuthor2));
  put_filled(t::kPrintIndent, r.Text(Field::kTitle1));
  for (Field f : {Field::kTitle2, Field::kTitle3, Field::kPublisher1, Field::kPublisher2})
    put_filled("", r.Text(f));
  put("");
  put_filled(t::kPrintLocation, r.Text(Field::kLocation));
  put_filled(t::kPrintSubject, r.Text(Field::kSubject));
  put_filled(t::kPrintKeywords, r.Text(Field::kKeywords));
  put_filled(t::kPrintNote, r.Note(1));
  for (int i = 2; i <= static_cast<int>(kNoteLines); ++i)
    put_filled(t::kPrintNoteIndent, r.Note(i));
  put("");
  return out;
}

namespace {

// Serves both failures of PrintRecord: a printer that could not be opened and a job that broke off
// or failed to close.
void PrinterNotReady(const ConsoleContext& ctx) {
  ui::CountedWindow w(ctx.console.windows(), ctx.open_windows,
                      ui::WindowSpec::Framed(t::kNotReadyBox, ui::kWhiteOnRed, ui::kWhiteOnRed));
  for (int i = 0; i < static_cast<int>(t::kNotReady.size()); ++i)
    w->Write(i + 1, 2, t::kNotReady[i]);
  parts::PressAnyKey(ctx.console);
}

}  // namespace

PrintOutcome PrintRecord(const ConsoleContext& ctx, const BibRecord& record) {
  // Tested before the printer is opened, so a deleted record starts no print job.
  if (!RecordIsLive(record)) return PrintOutcome::kNotLive;
  std::unique_ptr<platform::PrintJob> job = platform::ThePrinter().Open();
  if (!job) {
    PrinterNotReady(ctx);
    return PrintOutcome::kNotReady;
  }
  // Said on the terminal before the first byte: a print command holds the station until it
  // has taken the printout and ended.
  parts::ShowBottomLine(ctx, t::kPrinting);
  ctx.console.Flush();
  // Line by line, so that a printer lost in the middle ends the printout at that line.
  const std::string text = PrintoutText(record);
  bool ok = true;
  // Each piece runs up to and including its line end. PrintoutText ends its text with a line end,
  // so the find succeeds on each round; text without one would give npos and a wrong end. For CR
  // LF, "A", CR LF the pieces are bytes 0 to 1 and 2 to 4.
  for (std::size_t start = 0; ok && start < text.size();) {
    const std::size_t end = text.find(t::kLineEnd, start) + t::kLineEnd.size();
    ok = job->Write(std::string_view(text).substr(start, end - start));
    start = end;
  }
  // Close stands first so that it also runs after a failed write; with the operands swapped, &&
  // would skip it. A failure in Close alone counts as a failed printout too.
  ok = job->Close() && ok;
  // Takes the printing message away before the outcome is handled, so it does not stay behind the
  // error window.
  parts::ShowBottomLine(ctx, "");
  ctx.console.Flush();
  if (ok) return PrintOutcome::kPrinted;
  PrinterNotReady(ctx);
  return PrintOutcome::kFailed;
}

}  // namespace tomo::records
