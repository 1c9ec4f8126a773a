/*
 * Cuts the session down to the small contexts that the form, the help and the printout take, and
 * wraps the screen steps the record screens share. FormContextOf is put together from
 * ConsoleContextOf and RecordLookOf. A context refers to the live console and window count, so it
 * must not outlive the session, but its labels, colours and status attribute are copies from the
 * moment it was made.
 */
#include "screens/records/screen_parts.h"

#include <string>

#include "export/citation/append.h"
#include "platform/file_system.h"
#include "screens/export/append_screen.h"
#include "session/menus.h"
#include "ui/menu.h"
#include "ui/message.h"

namespace tomo::records {

RecordLook RecordLookOf(const session::Session& s) {
  return {s.ShortLabels, s.BackColour == 7};
}

// n counts from 1 while both arrays count from 0, and it is not checked: 1 reads labels[0], 13
// reads labels[12], and 0 or 14 would read outside the array.
std::string LabelOf(const RecordLook& look, int n) {
  const std::string& own = look.labels[n - 1];
  return own.empty() ? std::string(kShortLabels[n - 1]) : own;
}

ConsoleContext ConsoleContextOf(session::Context& ctx) {
  return {ctx.console(), &ctx.s.OpenWindows, session::StatusAttr(ctx.s)};
}

FormContext FormContextOf(session::Context& ctx) {
  return {ConsoleContextOf(ctx), ctx.s.DbFile, RecordLookOf(ctx.s), ctx.s.MousePresent};
}

}  // namespace tomo::records

namespace tomo::records::parts {

int BottomRow(session::Context& ctx) {
  return ctx.console().screen().rows();
}

void ShowBottomLine(session::Context& ctx, std::string_view text) {
  session::ShowRow25(ctx, text);
}

void ShowBottomLine(const ConsoleContext& ctx, std::string_view text) {
  session::ShowRow25(ctx.console.screen(), ctx.status, text);
}

int RunBrowseCommandBar(session::Context& ctx) {
  ShowBottomLine(ctx, "");
  ui::ChoiceBarSpec bar = session::BrowseCommandBarSpec(ctx.s);
  bar.row = BottomRow(ctx);  // the status line's row, also on 43 or 50 lines
  return ui::RunChoiceBar(ctx.console(), bar);
}

void FlashBottomLine(session::Context& ctx, std::string_view text, int ms) {
  ShowBottomLine(ctx, text);
  // Sends the text out before the pause; otherwise the time could pass with the message not yet on
  // the terminal.
  ctx.console().Flush();
  ctx.Pause(ms);
}

void PressAnyKey(session::Context& ctx) {
  PressAnyKey(ctx.console());
}

void PressAnyKey(ui::Console& console) {
  ui::WaitKey(console);
  // Keys typed ahead go as well, so a following prompt waits for a fresh answer.
  console.DiscardInput();
}

void Tell(session::Context& ctx, std::string_view text) {
  ui::MessageBox(ctx.console(), text);
  ctx.console().DiscardInput();
}

void AppendShown(session::Context& ctx, const records::BibRecord& record, std::string_view file,
                 std::string_view style) {
  citation::AppendRequest request;
  request.read_only = ctx.s.ReadOnly;
  request.export_dir = ctx.s.ExportDir;
  request.file = platform::JoinPath(ctx.s.ExportDir, std::string(file));
  request.style = std::string(style);
  // The pause callback holds ctx by reference, which is sound because screen ends with this call.
  citation::ConsoleAppendScreen screen(ctx.console(), &ctx.s.OpenWindows,
                                       [&ctx](int ms) { ctx.Pause(ms); });
  const citation::AppendResult result = citation::AppendRecordToFile(record, request, screen);
  // A file error is the one outcome reported here; after any other the function returns without a
  // message of its own.
  if (result.outcome == citation::AppendOutcome::kFileError) {
    ui::ErrorReport(ctx.console(), citation::AppendFailureReport(request, result),
                    &ctx.s.OpenWindows);
  }
}

}  // namespace tomo::records::parts
