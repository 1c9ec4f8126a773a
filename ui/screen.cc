/*
 * Holds the grid of cells and records what changed in it. Put is the one path for content changes
 * outside Resize: it clips, compares, stores and widens the row's dirty span through Touch. Write,
 * WriteChars, SetAttr, Fill and RestoreRegion therefore need no bounds checks of their own. Reads
 * go through At in the same way, so saving a region or reading a row also tolerates positions off
 * the grid.
 */
#include "ui/screen.h"

#include <algorithm>

#include "ui/cp437.h"

namespace tomo::ui {

Screen::Screen(int rows, int cols) : rows_(0), cols_(0) {
  Resize(rows, cols);
}

void Screen::Resize(int rows, int cols) {
  rows_ = std::max(1, rows);
  cols_ = std::max(1, cols);
  // The cast comes before the multiplication so that the product is computed as size_t rather than
  // int.
  cells_.assign(static_cast<std::size_t>(rows_) * cols_, Cell{});
  dirty_.assign(rows_, Span{});
  // Runs last because Touch indexes dirty_, which must already have one span per row.
  MarkAllDirty();
}

Cell Screen::At(int row, int col) const {
  if (!Contains(row, col)) return Cell{};
  return cells_[(row - 1) * cols_ + (col - 1)];
}

// Keeps one range per row, so separate changes merge: touching column 5 and then 20 gives [5, 20],
// with the columns between included. The row must be inside the grid, as nothing is checked here.
void Screen::Touch(int row, int first, int last) {
  Span& s = dirty_[row - 1];
  s.first = std::min(s.first, first);
  s.last = std::max(s.last, last);
}

void Screen::Put(int row, int col, Cell cell) {
  if (!Contains(row, col)) return;
  Cell& c = Ref(row, col);
  // Writing an identical cell leaves the row clean, so redrawing unchanged content adds nothing to
  // the dirty spans.
  if (c == cell) return;
  c = cell;
  Touch(row, col, col);
}

// Text running past the last column is dropped, not wrapped: five bytes at column 79 of 80 store
// two.
void Screen::Write(int row, int col, std::string_view text, Attr attr) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    Put(row, col + static_cast<int>(i), Cell{static_cast<std::uint8_t>(text[i]), attr});
  }
}

void Screen::WriteChars(int row, int col, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    int c = col + static_cast<int>(i);
    Put(row, c, Cell{static_cast<std::uint8_t>(text[i]), At(row, c).attr});
  }
}

void Screen::SetAttr(int row, int col, int width, Attr attr) {
  for (int c = col; c < col + width; ++c) Put(row, c, Cell{At(row, c).ch, attr});
}

void Screen::Fill(int top, int left, int height, int width, std::uint8_t ch, Attr attr) {
  for (int r = top; r < top + height; ++r) {
    for (int c = left; c < left + width; ++c) Put(r, c, Cell{ch, attr});
  }
}

Screen::Region Screen::SaveRegion(int top, int left, int height, int width) const {
  Region region;
  region.top = std::max(1, top);
  region.left = std::max(1, left);
  // The far edges come from the unclipped top and left, so clipping shortens the region instead of
  // shifting it: top 0 with height 3 saves rows 1 and 2. A rectangle wholly outside ends with
  // height or width 0.
  int bottom = std::min(rows_, top + height - 1);
  int right = std::min(cols_, left + width - 1);
  region.height = std::max(0, bottom - region.top + 1);
  region.width = std::max(0, right - region.left + 1);
  region.cells.reserve(static_cast<std::size_t>(region.height) * region.width);
  for (int r = 0; r < region.height; ++r) {
    for (int c = 0; c < region.width; ++c) {
      region.cells.push_back(At(region.top + r, region.left + c));
    }
  }
  return region;
}

void Screen::RestoreRegion(const Region& region) {
  for (int r = 0; r < region.height; ++r) {
    for (int c = 0; c < region.width; ++c) {
      // The index uses the region's own width, so a region still lines up after the screen has
      // been resized; cells that no longer fit are dropped by Put.
      Put(region.top + r, region.left + c, region.cells[r * region.width + c]);
    }
  }
}

Screen::Snapshot Screen::Save() const {
  return Snapshot{SaveRegion(1, 1, rows_, cols_), cursor_row_, cursor_col_, cursor_shape_};
}

// Brings back cells and cursor but not the size, and cursor changes mark no row dirty.
void Screen::Restore(const Snapshot& snapshot) {
  RestoreRegion(snapshot.cells);
  cursor_row_ = snapshot.cursor_row;
  cursor_col_ = snapshot.cursor_col;
  cursor_shape_ = snapshot.shape;
}

void Screen::ClearDirty() {
  std::fill(dirty_.begin(), dirty_.end(), Span{});
}

void Screen::MarkAllDirty() {
  for (int r = 1; r <= rows_; ++r) Touch(r, 1, cols_);
}

std::string Screen::Line(int row) const {
  std::string out;
  for (int c = 1; c <= cols_; ++c) out.push_back(static_cast<char>(At(row, c).ch));
  return out;
}

std::string Screen::LineUtf8(int row) const {
  return Cp437ToUtf8(Line(row));
}

std::vector<Attr> Screen::Attrs(int row) const {
  std::vector<Attr> out;
  for (int c = 1; c <= cols_; ++c) out.push_back(At(row, c).attr);
  return out;
}

std::string Screen::ToString() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    out += LineUtf8(r);
    out.push_back('\n');
  }
  return out;
}

}  // namespace tomo::ui
