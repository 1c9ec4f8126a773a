/*
 * Turns box layouts into framed window specs, and shows messages or waits for a key on the
 * session's console.
 */
#include "records/screens/screen_parts.h"

#include <string>

#include "ui/message.h"

namespace tomo::records::parts {

ui::WindowSpec BoxSpec(const texts::Box& box, ui::Attr body, ui::Attr frame) {
  return ui::WindowSpec::Framed(box.top, box.left, box.height, box.width, body, frame);
}

int BottomRow(session::Context& ctx) {
  return ctx.console().screen().rows();
}

void ShowBottomLine(session::Context& ctx, std::string_view text) {
  session::ShowRow25(ctx, text);
}

void FlashBottomLine(session::Context& ctx, std::string_view text, int ms) {
  ShowBottomLine(ctx, text);
  // Without this the text could sit buffered through the pause; nothing here erases it afterwards.
  ctx.console().Flush();
  ctx.Pause(ms);
}

void PressAnyKey(session::Context& ctx) {
  ui::WaitKey(ctx.console());
  // Drops what was typed beyond the awaited key, so it cannot answer the next prompt.
  ctx.console().DiscardInput();
}

void Tell(session::Context& ctx, std::string_view text) {
  ui::MessageBox(ctx.console(), text);
  ctx.console().DiscardInput();
}

}  // namespace tomo::records::parts
