/*
 * Shows a short text in a fixed framed window that stays open until a key, a mouse press or the
 * end of input, and closes as the scope of its ScopedWindow ends.
 */
#include "ui/message.h"

#include "ui/window.h"

namespace tomo::ui {
namespace {

struct MessageBoxLayout {
  int top, left, height, width, text_row;
  Attr body, frame;
  const char* prompt;
};
constexpr MessageBoxLayout kMessageBox{
    10, 4, 5, 72, 2, MakeAttr(15, 4), MakeAttr(7, 4), " press any key "};

}  // namespace

void WaitKey(Console& console) {
  for (;;) {
    Event e = console.NextEvent();
    if (e.kind == EventKind::kEnd) return;
    if (e.kind == EventKind::kKey) {
      // The return has to follow at once, since another pass of the loop would fetch this same key
      // again.
      console.PushBack(e);
      return;
    }
    if (e.kind == EventKind::kMouse && e.mouse.pressed) return;
  }
}

void WaitKey() {
  WaitKey(CurrentConsole());
}

void MessageBox(Console& console, std::string_view text) {
  const MessageBoxLayout& m = kMessageBox;
  WindowSpec spec = WindowSpec::Framed(m.top, m.left, m.height, m.width, m.body, m.frame);
  spec.Title(TitlePos::kBottomCentre, m.prompt);
  ScopedWindow window(console.windows(), spec);
  // Cutting to the interior width keeps a long text off the frame.
  window->WriteCentred(m.text_row, text.substr(0, window->interior_cols()));
  WaitKey(console);
}

void MessageBox(std::string_view text) {
  MessageBox(CurrentConsole(), text);
}

}  // namespace tomo::ui
