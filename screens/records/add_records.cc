// Adding records: the loop of entry form, filing question and "Add another record?".
#include <optional>

#include "records/record_ops.h"
#include "screens/records/entry_screen.h"
#include "screens/records/record_decisions.h"
#include "screens/records/record_screens.h"
#include "screens/records/screen_parts.h"
#include "screens/records/texts.h"
#include "session/menus.h"
#include "ui/colours.h"

namespace tomo::records {
namespace {

namespace t = texts;

// Compared with the choice bar's result; anything but kAnotherClone and kNoMore starts a blank
// form.
enum AnotherAnswer { kAnother = 1, kAnotherClone = 2, kNoMore = 3 };

// A fresh entry buffer: today's date and the value picture's "000.00".
BibRecord BlankEntry() {
  BibRecord entry;
  entry.SetText(Field::kCreated, Today());
  entry.SetText(Field::kValue, kValuePicture);
  return entry;
}

// spec is a copy, so moving it to the bottom row leaves the caller's bar as it was.
int AskAt(session::Context& ctx, ui::ChoiceBarSpec spec) {
  spec.row = parts::BottomRow(ctx);
  return ui::RunChoiceBar(ctx.console(), spec);
}

}  // namespace

void AddRecords(session::Context& ctx) {
  bool clone = false;
  // Set only after a successful add, so a clone starts from a record as it was filed, with its
  // converted keywords.
  std::optional<BibRecord> last_filed;
  for (;;) {
    if (ctx.s.MousePresent) ctx.console().ShowMouse();
    BibRecord entry = BlankEntry();
    // The filing loop can end with nothing filed, so a clone may be asked for before last_filed
    // holds a record; the form then starts blank.
    if (clone && last_filed) CopyRecordClean(entry, *last_filed);
    EntryScreen form(FormContextOf(ctx), entry, AddFormTitle(),
                     clone ? HelpLine::kClone : HelpLine::kOrdinary);
    // Another pass happens only when the add failed without a store error; the form still holds
    // the typed entry.
    for (bool filed = false; !filed;) {
      form.Run();
      ctx.console().HideMouse();
      BibRecord record = RecordToFile(entry, ctx.s.UserStamp);
      parts::ShowBottomLine(ctx, "");
      const int answer = AskAt(ctx, session::AskFileRecordSpec(ctx.s));
      // No is tested before emptiness, so declining an empty record shows the abort message. Both
      // cases leave the whole add loop, not just this record.
      if (answer == session::kBarNo) {
        parts::FlashBottomLine(ctx, t::kAborting, t::kRowMessageMs);
        form.Dispose();
        return session::ShowStatusLine(ctx);
      }
      if (RecordIsEmpty(record)) {
        parts::FlashBottomLine(ctx, t::kEmptyRecord, t::kRowMessageMs);
        form.Dispose();
        return session::ShowStatusLine(ctx);
      }
      // An answer that is neither yes nor no files nothing and goes on to the "another" question.
      if (answer != session::kBarYes) break;
      record.SetText(Field::kKeywords, KeywordsToFile(record.Text(Field::kKeywords)));
      RecordResult result;
      {
        // The block closes this box before the result is examined, so it does not stand under a
        // fatal report or the form.
        session::CountedWindow w(
            ctx, ui::WindowSpec::Framed(t::kAddingBox, ui::kWhiteOnRed, ui::kWhiteOnRed));
        for (int i = 0; i < static_cast<int>(t::kAddingLines.size()); ++i)
          w->Write(i + 1, 2, t::kAddingLines[i]);
        // Brings the box to the terminal before the add, which may wait for the lock.
        ctx.console().Flush();
        result = AddRecord(ctx.s.DbFile, record, ctx.lock_retry);
      }
      if (result.outcome == RecordOutcome::kStoreError)
        session::FatalError(ctx, t::kAddFatal, result.error);
      if (!result.ok()) {
        // The lock was given up on: the typed record stays in the form.
        if (ctx.console().ended()) break;
        continue;
      }
      last_filed = record;
      filed = true;
    }
    parts::ShowBottomLine(ctx, t::kAddAnother);
    const int another = AskAt(ctx, session::AskAnotherRecordSpec(ctx.s));
    form.Dispose();
    // Worked out afresh each round: cloning lasts for one form unless it is chosen again.
    clone = another == kAnotherClone;
    if (another == kNoMore || ctx.console().ended()) break;
  }
  session::ShowStatusLine(ctx);
}

}  // namespace tomo::records
