// Framed windows and the window stack. A window is placed by its top row, left column,
// height and width (the frame included); text inside it is placed by interior row and
// column (1-based, inside the frame). Frame titles sit at six positions: 1 top left, 2 top
// centre, 3 top right, 4 bottom left, 5 bottom centre, 6 bottom right. A shadow darkens the
// cells one row below and two columns right of the window. Opening saves what lies under
// the window (shadow included); closing puts it back, so windows close in stack order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/screen.h"

namespace tomo::ui {

enum class TitlePos {
  kTopLeft = 1,
  kTopCentre,
  kTopRight,
  kBottomLeft,
  kBottomCentre,
  kBottomRight
};

// Frame styles: 0 blank, 1 single line, 2 double line, 3 double top and bottom with single
// sides, 4 single top and bottom with double sides, 5 solid block.
constexpr int kFrameStyles = 6;
struct FrameChars {
  std::uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
FrameChars FrameStyle(int style);
// Draws only a frame (no window: nothing is saved or cleared) of height rows by width
// columns from (top, left), in one attribute; clipped to the screen.
void DrawBox(Screen& screen, int top, int left, int height, int width, int style, Attr attr);

// A window's place on the screen: top row, left column, height and width (frame included).
struct Box {
  int top, left, height, width;
};

struct WindowSpec {
  int top = 1, left = 1, height = 3, width = 3;
  Attr body = 0x07;
  Attr frame = 0x07;
  Attr title = 0;  // 0: the frame attribute
  int style = 1;
  bool framed = true;
  bool shadow = false;
  std::array<std::string, 6> titles;  // indexed by TitlePos - 1

  // A framed window by top row, left column, height and width, body and frame attributes.
  static WindowSpec Framed(int top, int left, int height, int width, Attr body, Attr frame);
  static WindowSpec Framed(const Box& box, Attr body, Attr frame) {
    return Framed(box.top, box.left, box.height, box.width, body, frame);
  }
  // A framed window by its corners: (left, top) and (right, bottom), inclusive.
  static WindowSpec ByCorners(int left, int top, int right, int bottom, Attr body, Attr frame);
  WindowSpec& Title(TitlePos pos, std::string text) {
    titles[static_cast<int>(pos) - 1] = std::move(text);
    return *this;
  }
};

class Window {
 public:
  const WindowSpec& spec() const { return spec_; }
  int interior_rows() const { return spec_.height - (spec_.framed ? 2 : 0); }
  int interior_cols() const { return spec_.width - (spec_.framed ? 2 : 0); }
  // Screen row and column of an interior position.
  int ScreenRow(int row) const { return spec_.top + (spec_.framed ? 1 : 0) + row - 1; }
  int ScreenCol(int col) const { return spec_.left + (spec_.framed ? 1 : 0) + col - 1; }
  bool InInterior(int screen_row, int screen_col) const;

  // Writes text at an interior position, clipped to the interior; in the body attribute
  // unless attr is given.
  void Write(int row, int col, std::string_view text);
  void Write(int row, int col, std::string_view text, Attr attr);
  // Writes text centred on an interior row (cut to the interior width).
  void WriteCentred(int row, std::string_view text);
  void WriteCentred(int row, std::string_view text, Attr attr);
  void ClearRow(int row);
  void Clear();
  void SetTitle(TitlePos pos, std::string text);
  void DrawFrame();
  Screen& screen() { return *screen_; }
  std::uint64_t serial() const { return serial_; }

 private:
  friend class WindowStack;
  Window(Screen* screen, const WindowSpec& spec, std::uint64_t serial);
  void Draw();

  Screen* screen_;
  WindowSpec spec_;
  std::uint64_t serial_;
  Screen::Region under_;
  int cursor_row_, cursor_col_;
  CursorShape cursor_shape_;
};

class WindowStack {
 public:
  explicit WindowStack(Screen* screen) : screen_(screen) {}
  // Opens and draws a window on top; the reference stays valid until it is closed.
  Window& Open(const WindowSpec& spec);
  // Closes the top window, restoring the cells and cursor under it. No-op when empty.
  void CloseTop();
  // Closes the window with this serial and every window above it; no-op when not open.
  void Close(std::uint64_t serial);
  // Closes windows until count remain.
  void CloseDownTo(std::size_t count);
  std::size_t Count() const { return windows_.size(); }
  // The open window with this serial, or null when it has been closed.
  Window* Find(std::uint64_t serial);
  Window* Top() { return windows_.empty() ? nullptr : windows_.back().get(); }

 private:
  Screen* screen_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::uint64_t next_serial_ = 1;
};

// Closes its window when it goes out of scope (if it is still open).
class ScopedWindow {
 public:
  ScopedWindow(WindowStack& stack, const WindowSpec& spec)
      : stack_(stack), window_(&stack.Open(spec)), serial_(window_->serial()) {}
  ~ScopedWindow() { stack_.Close(serial_); }
  ScopedWindow(const ScopedWindow&) = delete;
  ScopedWindow& operator=(const ScopedWindow&) = delete;
  Window* operator->() { return window_; }
  Window& operator*() { return *window_; }

 private:
  WindowStack& stack_;
  Window* window_;
  std::uint64_t serial_;
};

// Counts windows in a program's count of open windows (which its error path and its menus
// use) for as long as it lives, however the scope is left; a null count counts nothing.
class WindowCounter {
 public:
  explicit WindowCounter(int* count, int windows = 1) : count_(count), windows_(windows) {
    if (count_) *count_ += windows_;
  }
  ~WindowCounter() {
    if (count_) *count_ -= windows_;
  }
  WindowCounter(const WindowCounter&) = delete;
  WindowCounter& operator=(const WindowCounter&) = delete;

 private:
  int* count_;
  int windows_;
};

// A window open on top of the stack and counted in a program's count of open windows for as
// long as it lives (ScopedWindow and WindowCounter together).
class CountedWindow {
 public:
  CountedWindow(WindowStack& stack, int* count, const WindowSpec& spec)
      : window_(stack, spec), counted_(count) {}
  Window* operator->() { return &*window_; }
  Window& operator*() { return *window_; }

 private:
  ScopedWindow window_;
  WindowCounter counted_;
};

}  // namespace tomo::ui
