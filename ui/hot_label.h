// Labels with a hot letter: " ~Y~es " is shown as " Yes " with the Y in the hot-letter
// colour, and Y (either case) chooses it. Menus, choice bars and form prompts share this.
#pragma once

#include <string>
#include <string_view>

#include "ui/screen.h"

namespace tomo::ui {

struct HotLabel {
  std::string text;  // as shown: the tildes removed
  char hot = 0;      // the hot letter as written, 0 when the label has none
  int pos = -1;      // its index in text
};

// Reads a label: the first character between a pair of tildes is the hot letter; the tildes
// are dropped. A label without tildes has no hot letter.
HotLabel ParseHotLabel(std::string_view label);
// Draws the label at (row, col): all in attr, the hot letter in hot_attr.
void DrawHotLabel(Screen& screen, int row, int col, const HotLabel& label, Attr attr,
                  Attr hot_attr);
// True when key is the character hot in either case (hot 0 never matches).
bool MatchesHotKey(int key, char hot);

}  // namespace tomo::ui
