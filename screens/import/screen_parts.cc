/*
 * Writes a label over a window's border row through its screen, so it can carry another attribute
 * than the frame.
 */
#include "screens/import/screen_parts.h"

#include <algorithm>

namespace tomo::import {

void BorderText(ui::Window& w, ui::TitlePos pos, std::string_view text, ui::Attr attr) {
  const ui::WindowSpec& spec = w.spec();
  const int inner = spec.width - 2;
  if (static_cast<int>(text.size()) > inner) text = text.substr(0, inner);
  const int len = static_cast<int>(text.size());
  const int index = static_cast<int>(pos) - 1;
  const int row = index < 3 ? spec.top : spec.top + spec.height - 1;
  const int right = spec.left + spec.width - 1;
  int col = spec.left + 1 + (inner - len) / 2;
  // Corner texts stand one column in from the corner, or right beside it when the text fills the
  // inner width.
  if (index % 3 == 0) col = spec.left + 1 + std::min(1, inner - len);
  if (index % 3 == 2) col = right - len - std::min(1, inner - len);
  w.screen().Write(row, col, text, attr);
}

}  // namespace tomo::import
