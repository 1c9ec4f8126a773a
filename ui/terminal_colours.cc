#include "ui/terminal_colours.h"

namespace tomo::ui {
namespace {

// ANSI colour of PC colours 0..7: black, blue, green, cyan, red, magenta, brown, grey.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

int PcToAnsiColour(int pc_colour) {
  int c = pc_colour & 0x0F;
  return kPcToAnsi[c & 7] + (c & 8);
}

MonochromeStyle MonochromeStyleOf(Attr attr) {
  constexpr int kDarkGrey = 8;
  int fg = attr & 0x0F;
  return MonochromeStyle{(attr & 0x70) != 0, fg > kDarkGrey, fg == kDarkGrey};
}

MonochromeStyle MonochromeStyleOn(Attr attr, bool terminal_dims) {
  MonochromeStyle m = MonochromeStyleOf(attr);
  if (m.dim && !terminal_dims) {
    m.dim = false;
    m.underline = true;
  }
  return m;
}

}  // namespace tomo::ui
