// The record browser: the records of the current database slot by slot, from the highest
// number, with the command bar on the bottom row.
#include <charconv>

#include "export/citation/append.h"
#include "platform/file_system.h"
#include "screens/export/append_screen.h"
#include "screens/records/record_decisions.h"
#include "screens/records/record_screens.h"
#include "screens/records/screen_parts.h"
#include "screens/records/texts.h"
#include "security/rights.h"
#include "ui/colours.h"
#include "ui/line_form.h"

namespace tomo::records {
namespace {

namespace t = texts;

enum Command { kForward = 1, kBack, kEdit, kDelete, kSave, kTransfer, kPrint, kJump, kQuit };

// The count includes slot 0, which holds no record: a result of 101 means records 1 to 100, and 1
// means none.
std::int32_t SlotCount(session::Context& ctx) {
  std::int32_t slots = 0;
  if (store::WithLockRetry(ctx.lock_retry, [&] { slots = store::RecordSlots(ctx.s.DbFile); }))
    return slots;
  return 1;  // nothing could be counted: shown as a database without records
}

// Cuts at the last dot only, so A.B.DAT gives A.B; a name whose only dot comes first is kept
// whole.
std::string DatabaseName(const std::string& path) {
  std::string name = platform::BaseName(path);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The frame texts of the current slot, and the beep at either end.
void DrawFrameTexts(session::Context& ctx, ui::Window& w, std::int32_t current, std::int32_t last) {
  w.SetTitle(ui::TitlePos::kTopLeft,
             std::string(t::kDatabaseTitle) + DatabaseName(ctx.s.CurrentDbPath) + " ");
  w.SetTitle(ui::TitlePos::kTopRight, std::string(t::kRecTitle) + std::to_string(current) +
                                          std::string(t::kOf) + std::to_string(last) + " ");
  // With a single record both tests hold and the last-record text wins. Between the ends edge
  // stays empty, which clears the text left by the previous slot. An empty database has last 0, so
  // it gets neither text nor beep.
  std::string edge;
  if (last >= 1 && current == 1) edge = t::kFirstRecord;
  if (last >= 1 && current == last) edge = t::kLastRecord;
  w.SetTitle(ui::TitlePos::kBottomRight, edge);
  if (!edge.empty()) ctx.console().Beep();
}

// Reads the slot; a slot that cannot be read is shown (and treated) as an empty one.
BibRecord ReadShown(session::Context& ctx, std::int32_t current) {
  BibRecord record;
  if (current >= 1) store::RecordRead(ctx.s.DbFile, current, record.data(), true);
  // IsamSucceeded speaks of the latest store call, so it must directly follow the read. Testing
  // current first keeps an older call's status from counting when nothing was read.
  if (current < 1 || !store::IsamSucceeded()) record = ErasedRecord();
  return record;
}

std::optional<std::int64_t> AskJump(session::Context& ctx) {
  session::CountedWindow w(ctx,
                           ui::WindowSpec::Framed(t::kJumpBox, ui::kWhiteOnRed, ui::kWhiteOnRed));
  w->Write(1, 2, t::kJumpQuestion);
  std::string answer;
  ui::LineForm form;
  form.Reset(0x70, 0x07, ' ', true);
  form.AddField(t::kJumpFieldCol, t::kJumpFieldRow, t::kJumpFieldWidth, 3, &answer, 'L');
  form.Run(ctx.console());
  return ParseJump(answer);
}

}  // namespace

// With 101 slots the range is 1 to 100. With 0 or 1 slots the upper bound is raised to 1, because
// std::clamp needs a bound no lower than the first. The 64-bit input lets a huge jump number land
// on the last slot instead of wrapping.
std::int32_t ClampSlot(std::int64_t current, std::int32_t slots) {
  const std::int64_t last = std::max<std::int64_t>(slots - 1, 1);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(current, 1, last));
}

// Accepts one whole decimal number with spaces around it: " 12 " gives 12 and "-5" gives -5, which
// ClampSlot later turns into 1. Blank text, "12a", "+5" and numbers too large for 64 bits give
// nullopt, and the browser then stays on its slot.
std::optional<std::int64_t> ParseJump(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

void BrowseRecords(session::Context& ctx) {
  if (ctx.s.DbFile == nullptr) return;
  // Counted once on entry, so the range stays fixed while the browser is open.
  const std::int32_t slots = SlotCount(ctx);
  const std::int32_t last = std::max(slots - 1, 0);
  ui::WindowSpec spec = ui::WindowSpec::Framed(t::kBrowserBox, ui::kWhiteOnBlue, ui::kWhiteOnBlue);
  spec.title = ui::kGreyOnBlue;
  session::CountedWindow w(ctx, spec);
  std::int64_t current = last;
  for (;;) {
    current = ClampSlot(current, slots);
    // ClampSlot returns 1 even for an empty database; 0 is shown instead, and it makes ReadShown
    // return an erased record without touching the file.
    const std::int32_t shown_number = last == 0 ? 0 : static_cast<std::int32_t>(current);
    DrawFrameTexts(ctx, *w, shown_number, last);
    // Read again on every pass, so the slot shows its stored state after an edit or delete.
    BibRecord record = ReadShown(ctx, shown_number);
    w->Clear();
    if (RecordIsLive(record))
      ShowRecord(*w, record, RecordLookOf(ctx.s));
    else
      w->Write(t::kEmptySlotRow, t::kEmptySlotCol, t::kEmptySlot);

    const int command = parts::RunBrowseCommandBar(ctx);
    const bool logged_in = security::LoggedIn(session::RightsOf(ctx.s));
    switch (command) {
      case kForward:
        // No bounds test is needed here: the clamp at the top of the next pass holds the position,
        // so going forward from the last slot redraws it and beeps again.
        ++current;
        break;
      case kBack:
        --current;
        break;
      case kEdit:
        // Without a login the command just redraws the slot; the rights over this particular
        // record are tested inside EditRecord.
        if (logged_in) EditRecord(ctx, record, shown_number);
        break;
      case kDelete:
        if (logged_in) DeleteRecord(ctx, record, shown_number, &*w);
        break;
      case kSave:
        if (logged_in) parts::AppendShown(ctx, record, citation::kQueryFile, citation::kQueryStyle);
        break;
      case kTransfer:
        if (logged_in)
          parts::AppendShown(ctx, record, citation::kTransferFile, citation::kTransferStyle);
        break;
      // Printing asks for no login, only for a live record.
      case kPrint:
        if (RecordIsLive(record)) PrintRecord(ConsoleContextOf(ctx), record);
        break;
      case kJump:
        if (const auto to = AskJump(ctx)) current = *to;
        break;
      default:
        break;
    }
    // An ended console leaves the loop as quit does, whatever command the bar returned.
    if (command == kQuit || ctx.console().ended()) break;
  }
  session::ShowStatusLine(ctx);
}

}  // namespace tomo::records
