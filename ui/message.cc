/*
 * Shows modal message windows and waits for the user to dismiss them. Each box takes its geometry
 * and colours from a constant layout and holds its window open until WaitKey returns. The one-line
 * box leaves a dismissing key queued for its caller, while the error report reads it away.
 */
#include "ui/message.h"

#include "ui/colours.h"
#include "ui/window.h"

namespace tomo::ui {
namespace {

struct MessageBoxLayout {
  int top, left, height, width, text_row;
  Attr body, frame;
  const char* prompt;
};
constexpr MessageBoxLayout kMessageBox{10, 4, 5, 72, 2, kWhiteOnRed, kGreyOnRed, " press any key "};

constexpr MessageBoxLayout kErrorReport{9, 10,          8,          60,
                                        2, kWhiteOnRed, kGreyOnRed, " press any key to continue "};
// The frame takes two of the 8 rows, so interior rows 2 to 6 hold five lines; raise this only
// together with the height.
constexpr std::size_t kErrorReportLines = 5;

}  // namespace

void WaitKey(Console& console) {
  for (;;) {
    Event e = console.NextEvent();
    if (e.kind == EventKind::kEnd) return;
    if (e.kind == EventKind::kKey) {
      // Put back so that the caller's next read still gets this key.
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
  // Text beyond the interior, 72 - 2 = 70 columns, is cut.
  window->WriteCentred(m.text_row, text.substr(0, window->interior_cols()));
  WaitKey(console);
}

void MessageBox(std::string_view text) {
  MessageBox(CurrentConsole(), text);
}

void ErrorReport(Console& console, const std::vector<std::string>& lines, int* open_windows) {
  const MessageBoxLayout& m = kErrorReport;
  WindowSpec spec = WindowSpec::Framed(m.top, m.left, m.height, m.width, m.body, m.frame);
  spec.title = m.body;
  spec.Title(TitlePos::kTopCentre, " Error Report ");
  spec.Title(TitlePos::kBottomCentre, m.prompt);
  CountedWindow window(console.windows(), open_windows, spec);
  const std::size_t width = static_cast<std::size_t>(window->interior_cols());
  for (std::size_t i = 0; i < lines.size() && i < kErrorReportLines; ++i) {
    window->WriteCentred(m.text_row + static_cast<int>(i),
                         std::string_view(lines[i]).substr(0, width));
  }
  WaitKey(console);
  // Consumes the key that WaitKey pushed back.
  if (!console.ended()) console.ReadKey();
}

}  // namespace tomo::ui
