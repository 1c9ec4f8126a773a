/*
 * Splits a marked label into its plain text and hot letter, draws it by recolouring that one cell,
 * and matches typed keys against the letter.
 */
#include "ui/hot_label.h"

#include <cctype>

namespace tomo::ui {

HotLabel ParseHotLabel(std::string_view label) {
  HotLabel out;
  bool inside = false;
  for (char ch : label) {
    if (ch == '~') {
      inside = !inside;
      continue;
    }
    // Later marked characters stay plain text: "a~Bc~" gives "aBc" with hot 'B' and pos 1.
    if (inside && out.hot == 0) {
      out.hot = ch;
      out.pos = static_cast<int>(out.text.size());
    }
    out.text.push_back(ch);
  }
  return out;
}

void DrawHotLabel(Screen& screen, int row, int col, const HotLabel& label, Attr attr,
                  Attr hot_attr) {
  screen.Write(row, col, label.text, attr);
  if (label.pos >= 0) screen.SetAttr(row, col + label.pos, 1, hot_attr);
}

bool MatchesHotKey(int key, char hot) {
  if (hot == 0 || key < 1 || key > 255) return false;
  unsigned char h = static_cast<unsigned char>(hot);
  // Characters from 128 up match only exactly, because case is folded for ASCII alone.
  if (key == h) return true;
  return h < 128 && key < 128 && std::toupper(key) == std::toupper(h);
}

}  // namespace tomo::ui
