// PC attributes as terminal colours. PC colour numbers run black, blue, green, cyan, red,
// magenta, brown, grey (0..7) and their bright forms (8..15); terminal (ANSI) colours run
// black, red, green, yellow, blue, magenta, cyan, white, bright forms + 8. On a display
// without colours an attribute becomes reverse video (any background), bold (a bright
// foreground) or dim (dark grey, the colour of disabled items); a terminal that cannot dim
// (most monochrome ones) underlines instead, so disabled items never look like enabled ones.
#pragma once

#include "ui/screen.h"

namespace tomo::ui {

// The ANSI colour of a PC colour number 0..15 (bright colours keep their + 8).
int PcToAnsiColour(int pc_colour);

struct MonochromeStyle {
  bool reverse = false;
  bool bold = false;
  bool dim = false;
  bool underline = false;
};
MonochromeStyle MonochromeStyleOf(Attr attr);
// The style on a terminal that can (terminal_dims) or cannot dim.
MonochromeStyle MonochromeStyleOn(Attr attr, bool terminal_dims);

}  // namespace tomo::ui
