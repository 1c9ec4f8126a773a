/*
 * Draws windows onto a shared Screen and removes them by putting back what they covered.
 * WindowStack::Open constructs a Window, which saves the cells and cursor beneath it, and only
 * then draws it; CloseTop reverses this from the saved copy. Since each copy includes whatever
 * older windows had drawn, closing has to run from the top down. Text written through a Window is
 * first clipped to its interior, then translated to screen positions, where Screen clips again at
 * its edges.
 */
#include "ui/window.h"

#include <algorithm>

namespace tomo::ui {
namespace {

// Corner and line characters of each style (CP437).
constexpr FrameChars kStyles[kFrameStyles] = {
    {' ', ' ', ' ', ' ', ' ', ' '},       {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},  // ┌┐└┘─│
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},  // ╔╗╚╝═║
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},  // ╒╕╘╛═│
    {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},  // ╓╖╙╜─║
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // █
};
constexpr Attr kShadowAttr = MakeAttr(8, 0);  // dark grey on black
constexpr int kShadowRows = 1, kShadowCols = 2;

}  // namespace

FrameChars FrameStyle(int style) {
  // An unknown style falls back to the single line instead of reading past the table.
  return kStyles[(style >= 0 && style < kFrameStyles) ? style : 1];
}

WindowSpec WindowSpec::Framed(int top, int left, int height, int width, Attr body, Attr frame) {
  WindowSpec s;
  s.top = top;
  s.left = left;
  s.height = height;
  s.width = width;
  s.body = body;
  s.frame = frame;
  return s;
}

// Takes column before row, unlike Framed. Both corners belong to the window, hence the + 1: (10,
// 5) to (30, 12) is 21 wide and 8 high.
WindowSpec WindowSpec::ByCorners(int left, int top, int right, int bottom, Attr body, Attr frame) {
  return Framed(top, left, bottom - top + 1, right - left + 1, body, frame);
}

Window::Window(Screen* screen, const WindowSpec& spec, std::uint64_t serial)
    : screen_(screen), spec_(spec), serial_(serial) {
  // A frame needs two rows and two columns, which may leave an interior of size 0 but never a
  // negative one. This precedes SaveRegion so that the saved area matches what Draw will cover.
  spec_.height = std::max(spec_.height, spec_.framed ? 2 : 1);
  spec_.width = std::max(spec_.width, spec_.framed ? 2 : 1);
  int extra_rows = spec_.shadow ? kShadowRows : 0;
  int extra_cols = spec_.shadow ? kShadowCols : 0;
  under_ = screen_->SaveRegion(spec_.top, spec_.left, spec_.height + extra_rows,
                               spec_.width + extra_cols);
  cursor_row_ = screen_->cursor_row();
  cursor_col_ = screen_->cursor_col();
  cursor_shape_ = screen_->cursor_shape();
}

bool Window::InInterior(int screen_row, int screen_col) const {
  return screen_row >= ScreenRow(1) && screen_row <= ScreenRow(interior_rows()) &&
         screen_col >= ScreenCol(1) && screen_col <= ScreenCol(interior_cols());
}

// Only attributes change in the shadow, so the characters beneath stay visible. For top 5, left
// 10, height 4, width 20, the side strip is columns 30 and 31 of rows 6 to 9, and the lower strip
// is row 9, columns 12 to 31.
void Window::Draw() {
  if (spec_.shadow) {
    int bottom = spec_.top + spec_.height;
    int right = spec_.left + spec_.width;
    for (int r = spec_.top + 1; r <= bottom; ++r)
      screen_->SetAttr(r, right, kShadowCols, kShadowAttr);
    screen_->SetAttr(bottom, spec_.left + kShadowCols, spec_.width, kShadowAttr);
  }
  Clear();
  DrawFrame();
}

void DrawBox(Screen& screen, int top, int left, int height, int width, int style, Attr a) {
  // Below two rows or columns the corners would fall on each other, so nothing is drawn.
  if (height < 2 || width < 2) return;
  FrameChars f = FrameStyle(style);
  int bottom = top + height - 1, right = left + width - 1;
  screen.Put(top, left, Cell{f.top_left, a});
  screen.Put(top, right, Cell{f.top_right, a});
  screen.Put(bottom, left, Cell{f.bottom_left, a});
  screen.Put(bottom, right, Cell{f.bottom_right, a});
  for (int c = left + 1; c < right; ++c) {
    screen.Put(top, c, Cell{f.horizontal, a});
    screen.Put(bottom, c, Cell{f.horizontal, a});
  }
  for (int r = top + 1; r < bottom; ++r) {
    screen.Put(r, left, Cell{f.vertical, a});
    screen.Put(r, right, Cell{f.vertical, a});
  }
}

void Window::DrawFrame() {
  if (!spec_.framed) return;
  int top = spec_.top, left = spec_.left;
  int bottom = top + spec_.height - 1, right = left + spec_.width - 1;
  Attr a = spec_.frame;
  // The whole border is redrawn before the titles, which erases what a longer earlier title left
  // behind.
  DrawBox(*screen_, top, left, spec_.height, spec_.width, spec_.style, a);
  Attr title_attr = spec_.title != 0 ? spec_.title : a;
  int inner = spec_.width - 2;
  for (int i = 0; i < 6; ++i) {
    std::string_view t = spec_.titles[i];
    if (t.empty()) continue;
    if (static_cast<int>(t.size()) > inner) t = t.substr(0, inner);
    int len = static_cast<int>(t.size());
    int row = i < 3 ? top : bottom;
    int col = 0;
    // The left and right titles keep one frame character between themselves and the corner unless
    // they fill the inner width. With left 10, width 20 and a title of 6, the columns are 12, 17
    // and 22; a title of 18 starts at column 11 in all three cases. Where titles on one edge
    // overlap, the later index wins.
    switch (i % 3) {
      case 0:
        col = left + 1 + std::min(1, inner - len);
        break;
      case 1:
        col = left + 1 + (inner - len) / 2;
        break;
      case 2:
        col = right - len - std::min(1, inner - len);
        break;
    }
    screen_->Write(row, col, t, title_attr);
  }
}

void Window::Write(int row, int col, std::string_view text) {
  Write(row, col, text, spec_.body);
}

void Window::Write(int row, int col, std::string_view text, Attr attr) {
  if (row < 1 || row > interior_rows()) return;
  int cols = interior_cols();
  if (col < 1) {
    // Drops the part left of the interior: "ABCDEF" at column -2 loses three characters, and "DEF"
    // starts at column 1.
    int skip = 1 - col;
    if (skip >= static_cast<int>(text.size())) return;
    text.remove_prefix(skip);
    col = 1;
  }
  if (col > cols) return;
  // Clipping here, not only in Screen, keeps long text off the frame. From column 8 of 10, three
  // characters remain.
  if (static_cast<int>(text.size()) > cols - col + 1) text = text.substr(0, cols - col + 1);
  screen_->Write(ScreenRow(row), ScreenCol(col), text, attr);
}

void Window::WriteCentred(int row, std::string_view text) {
  WriteCentred(row, text, spec_.body);
}

void Window::WriteCentred(int row, std::string_view text, Attr attr) {
  int cols = interior_cols();
  if (static_cast<int>(text.size()) > cols) text = text.substr(0, cols);
  // An odd remainder goes to the right: 5 characters in 10 columns start at column 3, with two
  // blanks before and three after.
  Write(row, 1 + (cols - static_cast<int>(text.size())) / 2, text, attr);
}

void Window::ClearRow(int row) {
  if (row < 1 || row > interior_rows()) return;
  screen_->Fill(ScreenRow(row), ScreenCol(1), 1, interior_cols(), ' ', spec_.body);
}

void Window::Clear() {
  screen_->Fill(ScreenRow(1), ScreenCol(1), interior_rows(), interior_cols(), ' ', spec_.body);
}

void Window::SetTitle(TitlePos pos, std::string text) {
  spec_.titles[static_cast<int>(pos) - 1] = std::move(text);
  DrawFrame();
}

Window& WindowStack::Open(const WindowSpec& spec) {
  // Each Window is allocated separately, so references to it survive growth of the vector. Plain
  // new is used because the constructor is private and open only to this friend class. Serials
  // only count up, so a closed window's number does not find a newer one.
  windows_.push_back(std::unique_ptr<Window>(new Window(screen_, spec, next_serial_++)));
  windows_.back()->Draw();
  return *windows_.back();
}

void WindowStack::CloseTop() {
  if (windows_.empty()) return;
  Window& w = *windows_.back();
  // Restoring comes before pop_back, which destroys the window and the saved cells with it.
  screen_->RestoreRegion(w.under_);
  screen_->SetCursor(w.cursor_row_, w.cursor_col_);
  screen_->SetCursorShape(w.cursor_shape_);
  windows_.pop_back();
}

void WindowStack::Close(std::uint64_t serial) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w->serial() == serial; });
  if (it == windows_.end()) return;
  // The index equals the number of windows below the match, so keeping that many closes the match
  // too: at index 1 of three, index 2 closes first, then 1.
  CloseDownTo(static_cast<std::size_t>(it - windows_.begin()));
}

Window* WindowStack::Find(std::uint64_t serial) {
  for (auto& w : windows_) {
    if (w->serial() == serial) return w.get();
  }
  return nullptr;
}

void WindowStack::CloseDownTo(std::size_t count) {
  while (windows_.size() > count) CloseTop();
}

}  // namespace tomo::ui
