// Vertical framed menus and one-line choice bars. An item's text marks its hot letter
// between tildes (" ~Y~es "); pressing the letter (either case) chooses the item at once,
// the arrow keys move the highlight and Return chooses it, a left click chooses the item
// under the mouse, and Esc (or the right button) leaves with choice 0. Disabled items are
// drawn dimmed and are skipped and never chosen. With the plain variant the items' plain
// texts (without tildes) are shown; their hot keys still work.
#pragma once

#include <string>
#include <vector>

#include "ui/colours.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace tomo::ui {

// Colours of a menu: items, hot letters, frame and title, the highlight bar, disabled items,
// and the hot letter on the highlight bar (0: the bar's background under the hot letters'
// foreground).
struct MenuColours {
  Attr text, hot, frame, highlight, disabled;
  Attr highlight_hot = 0;
};
// Grey items, bright hot letters, a black-on-grey highlight bar, dark grey disabled items.
constexpr MenuColours kMonochromeMenuColours{7, 15, 15, 112, 8};
// Black on cyan, red hot letters, white on blue highlight, dark grey disabled items.
constexpr MenuColours kColourMenuColours{kBlackOnCyan, MakeAttr(4, 3), MakeAttr(15, 3),
                                         kWhiteOnBlue, MakeAttr(8, 3)};
inline MenuColours MenuColoursFor(bool monochrome) {
  return monochrome ? kMonochromeMenuColours : kColourMenuColours;
}
// The colours of a choice bar drawn into a window whose cells have the attribute `under`:
// the items not chosen look like the window's own text (hot letters in a colour that shows
// on its background), the highlight is a bar whose background differs from the window's, so
// that with two items it is never in doubt which one Return takes. Monochrome: the window
// and the highlight differ in reverse video (a terminal without colours shows every
// background as reverse), disabled items are dim.
MenuColours ChoiceBarColoursOn(Attr under, bool monochrome);

struct MenuItem {
  std::string text;        // colour text, hot letter between tildes
  std::string plain_text;  // plain variant; empty: the text without its tildes
  int hot_key = 0;         // character code; 0: the letter between the tildes
  bool enabled = true;
};

struct MenuSpec {
  int col = 1, row = 1;  // top-left corner of the frame
  std::string title;     // at the top centre of the frame
  std::vector<MenuItem> items;
  int start = 1;  // item highlighted first (1-based)
  bool plain = false;
  MenuColours colours = kColourMenuColours;
  int frame_style = 2;
  bool shadow = true;
};

// Shows the menu, waits for a choice and closes it. Returns the chosen item (1-based), or
// 0 for Esc, the right button or ended input.
int RunMenu(Console& console, const MenuSpec& spec);

struct ChoiceBarSpec {
  int col = 1, row = 1;  // where the first item starts; items follow each other
  std::vector<MenuItem> items;
  int start = 1;
  bool plain = false;
  MenuColours colours = kColourMenuColours;
  bool confine_mouse = false;  // mouse events only on the bar's row while it is open
  // Colours from the window under the bar (ChoiceBarColoursOn the attribute of the bar's
  // first cell) instead of `colours`.
  bool window_colours = false;
  bool monochrome = false;  // with window_colours: the monochrome set
};

// Shows the bar, waits for a choice and restores what was under it. Returns the chosen
// item (1-based), or 0 for Esc, the right button or ended input.
int RunChoiceBar(Console& console, const ChoiceBarSpec& spec);

// Items from texts, every item enabled and its hot key taken from its tildes.
std::vector<MenuItem> ItemsFromTexts(const std::vector<std::string>& texts);

}  // namespace tomo::ui
