// The screen buffer: a grid of cells, each a CP437 byte and a PC attribute (low nibble the
// foreground colour 0..15, bits 4..6 the background 0..7, bit 7 blink). Rows and columns
// are 1-based as every screen of the system names them; 80 columns by 25 rows, or 43 or 50
// rows. Every change records the changed column range of its row, so a display adapter can
// send only what changed. Writes outside the grid are clipped, never an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tomo::ui {

using Attr = std::uint8_t;

// Attribute from PC colour numbers: foreground 0..15 on background 0..7.
constexpr Attr MakeAttr(int fore, int back) {
  return static_cast<Attr>(((back & 0x07) << 4) | (fore & 0x0F));
}

struct Cell {
  std::uint8_t ch = ' ';
  Attr attr = 0x07;
  bool operator==(const Cell&) const = default;
};

enum class CursorShape { kHidden, kUnderline, kBlock };

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  explicit Screen(int rows = kRows, int cols = kColumns);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Changes the size; the content is cleared (blank, attribute 7) and all of it is dirty.
  void Resize(int rows, int cols);

  bool Contains(int row, int col) const {
    return row >= 1 && row <= rows_ && col >= 1 && col <= cols_;
  }
  // The cell at (row, col); a blank cell for positions outside the grid.
  Cell At(int row, int col) const;
  void Put(int row, int col, Cell cell);

  // Writes text (CP437 bytes) from (row, col) in one attribute, clipped at the right edge.
  void Write(int row, int col, std::string_view text, Attr attr);
  // Writes characters keeping the attributes already there.
  void WriteChars(int row, int col, std::string_view text);
  // Sets the attribute of width cells from (row, col), keeping the characters.
  void SetAttr(int row, int col, int width, Attr attr);
  // Fills the rectangle of height rows by width columns whose top-left cell is (top, left).
  void Fill(int top, int left, int height, int width, std::uint8_t ch, Attr attr);
  void Clear(Attr attr = 0x07) { Fill(1, 1, rows_, cols_, ' ', attr); }

  void SetCursor(int row, int col) {
    cursor_row_ = row;
    cursor_col_ = col;
  }
  void SetCursorShape(CursorShape shape) { cursor_shape_ = shape; }
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  CursorShape cursor_shape() const { return cursor_shape_; }

  // A copy of a rectangle of cells (clipped to the grid) and its restoration.
  struct Region {
    int top = 1, left = 1, height = 0, width = 0;
    std::vector<Cell> cells;
  };
  Region SaveRegion(int top, int left, int height, int width) const;
  void RestoreRegion(const Region& region);
  // The whole screen with its cursor.
  struct Snapshot {
    Region cells;
    int cursor_row = 1, cursor_col = 1;
    CursorShape shape = CursorShape::kUnderline;
  };
  Snapshot Save() const;
  void Restore(const Snapshot& snapshot);

  // Changed columns of a row since ClearDirty: [first, last], empty when first > last.
  struct Span {
    int first = 1 << 30;
    int last = -1;
    bool empty() const { return first > last; }
  };
  const Span& Dirty(int row) const { return dirty_[row - 1]; }
  void ClearDirty();
  void MarkAllDirty();

  // A row as CP437 bytes, as UTF-8, and its attributes (one byte per cell).
  std::string Line(int row) const;
  std::string LineUtf8(int row) const;
  std::vector<Attr> Attrs(int row) const;
  // All rows as UTF-8 lines, joined with '\n' (for test failure output).
  std::string ToString() const;

 private:
  Cell& Ref(int row, int col) { return cells_[(row - 1) * cols_ + (col - 1)]; }
  void Touch(int row, int first, int last);

  int rows_, cols_;
  std::vector<Cell> cells_;
  std::vector<Span> dirty_;
  int cursor_row_ = 1, cursor_col_ = 1;
  CursorShape cursor_shape_ = CursorShape::kUnderline;
};

}  // namespace tomo::ui
