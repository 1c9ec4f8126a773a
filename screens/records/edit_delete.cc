// Editing and deleting one shown record: the rights, the form, the filing under the lock with
// the re-read and compare (records/record_ops), and every message of their failures.
#include "records/record_ops.h"
#include "screens/records/entry_screen.h"
#include "screens/records/record_decisions.h"
#include "screens/records/record_screens.h"
#include "screens/records/screen_parts.h"
#include "screens/records/texts.h"
#include "security/rights.h"
#include "session/menus.h"
#include "ui/colours.h"

namespace tomo::records {
namespace {

namespace t = texts;

// Reads slot `number` under the retry rule; false when it could not be read.
bool ReadSlot(session::Context& ctx, store::RecNo number, BibRecord& record, bool no_lock_check) {
  if (ctx.s.DbFile == nullptr || number < 1) return false;
  return ReadRecord(ctx.s.DbFile, number, record, ctx.lock_retry, no_lock_check).ok;
}

// A slot of the data file: 1 .. RecordSlots - 1 (a number from a stale list may lie beyond).
// True when the slots cannot be counted: nothing is known to be missing then.
bool SlotExists(session::Context& ctx, store::RecNo number) {
  if (ctx.s.DbFile == nullptr || number < 1) return false;
  const std::int32_t slots = store::RecordSlots(ctx.s.DbFile);
  return !store::IsamSucceeded() || number < slots;
}

int AskAt(session::Context& ctx, ui::ChoiceBarSpec spec) {
  spec.row = parts::BottomRow(ctx);
  return ui::RunChoiceBar(ctx.console(), spec);
}

// The rights of the session over the record with this owner; a refusal is told with its text.
security::RecordRight CheckRight(session::Context& ctx, const OwnerStampBytes& owner,
                                 std::string_view not_authorized, std::string_view not_owner) {
  const security::RecordRight right = security::RecordChangeRight(session::RightsOf(ctx.s), owner);
  if (right == security::RecordRight::kNotAuthorized) parts::Tell(ctx, not_authorized);
  if (right == security::RecordRight::kNotOwner) parts::Tell(ctx, not_owner);
  return right;
}

}  // namespace

EditOutcome EditRecord(session::Context& ctx, BibRecord& shown, store::RecNo number) {
  if (!ReadSlot(ctx, number, shown, false) || !RecordIsLive(shown)) return EditOutcome::kNotLive;
  switch (CheckRight(ctx, shown.OwnerStamp(), t::kEditNotAuthorized, t::kEditNotOwner)) {
    case security::RecordRight::kNotAuthorized:
      return EditOutcome::kNotAuthorized;
    case security::RecordRight::kNotOwner:
      return EditOutcome::kNotOwner;
    case security::RecordRight::kAllowed:
      break;
  }
  CountedFlush();
  if (ctx.s.MousePresent) ctx.console().ShowMouse();
  BibRecord stored;
  if (!ReadSlot(ctx, number, stored, true) || !RecordIsLive(stored)) return EditOutcome::kNotLive;
  BibRecord edit, start;
  CopyRecordClean(edit, stored);
  CopyRecordClean(start, edit);
  shown = start;

  EntryScreen form(FormContextOf(ctx), edit, EditFormTitle(number), HelpLine::kOrdinary);
  auto finish = [&](EditOutcome outcome) {
    ctx.console().HideMouse();
    form.Dispose();
    session::ShowStatusLine(ctx);
    return outcome;
  };
  for (;;) {
    form.Run();
    if (RecordsEqual(start, edit)) return finish(EditOutcome::kUnchanged);
    parts::ShowBottomLine(ctx, "");
    if (AskAt(ctx, session::AskFileRecordSpec(ctx.s)) == session::kBarNo) {
      parts::FlashBottomLine(ctx, t::kAbandoning, t::kRowMessageMs);
      return finish(EditOutcome::kAbandoned);
    }
    BibRecord filed;
    CopyRecordClean(filed, edit);
    filed.SetText(Field::kKeywords, KeywordsToRefile(filed.Text(Field::kKeywords)));
    RecordResult result;
    {
      session::CountedWindow w(
          ctx, ui::WindowSpec::Framed(t::kFilingBox, ui::kWhiteOnRed, ui::kWhiteOnRed));
      w->Write(1, 2, t::kFiling);
      ctx.console().Flush();
      result = RewriteRecord(ctx.s.DbFile, number, start, filed, ctx.lock_retry);
      if (result.ok() &&
          KeyUpperCase(start.Text(Field::kTitle1)) != KeyUpperCase(filed.Text(Field::kTitle1)))
        CountedFlush();
      if (result.ok()) CountedFlush();
    }
    switch (result.outcome) {
      case RecordOutcome::kDone:
      case RecordOutcome::kUnchanged:
        shown = filed;
        return finish(EditOutcome::kFiled);
      case RecordOutcome::kDeletedByOther:
        parts::Tell(ctx, t::kDeletedByOther);
        return finish(EditOutcome::kDeletedByOther);
      case RecordOutcome::kChangedByOther:
        parts::Tell(ctx, t::kModifiedByOther);
        return finish(EditOutcome::kChangedByOther);
      case RecordOutcome::kLockNotObtained:
        // Given up on the lock: the edits stay in the form, to be filed or abandoned.
        if (ctx.console().ended()) return finish(EditOutcome::kAbandoned);
        continue;
      case RecordOutcome::kStoreError:
        session::FatalError(ctx, t::kEditFatal, result.error);
    }
  }
}

DeleteOutcome DeleteRecord(session::Context& ctx, const BibRecord& shown, store::RecNo number,
                           ui::Window* browser) {
  switch (CheckRight(ctx, shown.OwnerStamp(), t::kDeleteNotAuthorized, t::kDeleteNotOwner)) {
    case security::RecordRight::kNotAuthorized:
      return DeleteOutcome::kNotAuthorized;
    case security::RecordRight::kNotOwner:
      return DeleteOutcome::kNotOwner;
    case security::RecordRight::kAllowed:
      break;
  }
  RecordResult result;
  {
    session::CountedWindow w(
        ctx, ui::WindowSpec::Framed(t::kDeleteBox, ui::kWhiteOnBlue, ui::kWhiteOnBlue));
    if (!RecordIsLive(shown) || number < 1) {
      for (int i = 0; i < static_cast<int>(t::kAlreadyBlank.size()); ++i)
        w->Write(i + 1, 2, t::kAlreadyBlank[i]);
      parts::PressAnyKey(ctx);
      return DeleteOutcome::kAlreadyBlank;
    }
    w->Write(2, 2, t::kDeleteQuestion);
    if (!session::AskYesNo(ctx.console(), t::kDeleteBarCol, t::kDeleteBarRow, ctx.s))
      return DeleteOutcome::kDeclined;
    result = EraseRecord(ctx.s.DbFile, number, shown, ctx.lock_retry);
    switch (result.outcome) {
      case RecordOutcome::kDone:
        break;
      case RecordOutcome::kChangedByOther:
      case RecordOutcome::kDeletedByOther:
      case RecordOutcome::kUnchanged:
        parts::Tell(ctx, t::kDeleteModified);
        return DeleteOutcome::kChangedByOther;
      case RecordOutcome::kLockNotObtained:
        return DeleteOutcome::kNotLocked;
      case RecordOutcome::kStoreError:
        // A number beyond the last slot (from a stale list) reads short: the shown record
        // is not there any more. Any other failure is fatal.
        if (!SlotExists(ctx, number)) {
          parts::Tell(ctx, t::kDeleteModified);
          return DeleteOutcome::kChangedByOther;
        }
        session::FatalError(ctx, t::kDeleteFatal, result.error);
    }
  }
  if (browser) {
    browser->Clear();
    browser->Write(t::kRecordDeletedRow, t::kRecordDeletedCol, t::kRecordDeleted);
  }
  return DeleteOutcome::kDeleted;
}

}  // namespace tomo::records
