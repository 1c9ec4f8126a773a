// The aids of the entry form: the keyword check (Alt-V) and the two help screens (F1).
#include "records/bib_fileblock.h"
#include "screens/records/record_screens.h"
#include "screens/records/screen_parts.h"
#include "screens/records/texts.h"
#include "ui/colours.h"

namespace tomo::records {
namespace {

namespace t = texts;

// A word is in use when key 3 holds it exactly; any failure leaves it unmarked.
bool KeywordInUse(store::Fileblock* fb, const std::string& word) {
  // Without an open database no word can be looked up, so the words are listed without marks.
  if (fb == nullptr) return false;
  store::RecNo number = 0;
  store::KeyFindExact(fb, kKeywordKeyNo, number, word);
  // Reports on the search just made, so no other store call may come between the two.
  return store::IsamSucceeded();
}

template <std::size_t N>
void WriteHelp(ui::Window& w, const std::array<t::HelpLine, N>& lines) {
  for (const t::HelpLine& line : lines) {
    // A table line with empty text stands for a horizontal rule, built by repeating kHelpRuleChar;
    // centring applies to it as to any other line.
    const std::string text = line.text.empty() ? std::string(t::kHelpRuleLength, t::kHelpRuleChar)
                                               : std::string(line.text);
    if (line.centred)
      w.WriteCentred(line.row, text);
    else
      w.Write(line.row, t::kHelpCol, text);
  }
}

}  // namespace

void VerifyKeywords(const FormContext& ctx, const BibRecord& entry) {
  ui::Console& console = ctx.on.console;
  ui::Screen& screen = console.screen();
  // Kept so that the form gets back the cursor shape it had; the window below is closed by its
  // scope before the shape is restored.
  const ui::CursorShape cursor = screen.cursor_shape();
  screen.SetCursorShape(ui::CursorShape::kHidden);
  const ui::Attr attr = ctx.look.plain ? ui::kWhiteOnBlue : ui::kBlackOnCyan;
  {
    ui::CountedWindow w(console.windows(), ctx.on.open_windows,
                        ui::WindowSpec::Framed(t::kVerifyBox, attr, attr));
    parts::ShowBottomLine(ctx.on, t::kVerifyLine);
    const KeywordList words = SplitKeywords(entry.Text(Field::kKeywords));
    w->WriteCentred(t::kVerifyHeadingRow, t::kVerifyHeading);
    // An empty first word is taken to mean that there are no keywords at all.
    if (words[0].empty()) {
      w->WriteCentred(t::kVerifyFirstRow, t::kNoKeywords);
    } else {
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].empty()) continue;
        // Three words to a row, filled from left to right: the fifth word (i = 4) goes to the
        // second row, 4 / 3 = 1, and the second column, 4 % 3 = 1. An empty word is skipped but
        // its place stays free.
        const int row = t::kVerifyFirstRow + static_cast<int>(i / 3);
        const int col = t::kVerifyCols[i % 3];
        w->Write(row, col, words[i]);
        // The mark goes kMarkOffset columns to the left of the word, so the columns in kVerifyCols
        // must leave room for it.
        if (KeywordInUse(ctx.db, words[i]))
          w->Write(row, col - t::kMarkOffset, std::string(1, t::kInUseMark));
      }
    }
    parts::PressAnyKey(console);
  }
  screen.SetCursorShape(cursor);
}

void EditingHelp(const ConsoleContext& ctx, bool from_note_editor) {
  ui::WindowSpec spec = ui::WindowSpec::Framed(t::kHelpBox, ctx.status, ctx.status);
  spec.Title(ui::TitlePos::kTopCentre,
             std::string(from_note_editor ? t::kNoteHelpTitle : t::kFormHelpTitle));
  spec.Title(ui::TitlePos::kBottomCentre, std::string(t::kHelpFooter));
  ui::CountedWindow w(ctx.console.windows(), ctx.open_windows, spec);
  if (from_note_editor)
    WriteHelp(*w, t::kNoteHelp);
  else
    WriteHelp(*w, t::kFormHelp);
  parts::PressAnyKey(ctx.console);
}

}  // namespace tomo::records
