#include "ui/menu.h"

#include <algorithm>

#include "ui/colours.h"
#include "ui/hot_label.h"
#include "ui/keys.h"

namespace tomo::ui {
namespace {

// An item as it is drawn and matched.
struct ShownItem {
  HotLabel label;  // shown text and the hot letter's position (none in the plain variant)
  char hot = 0;    // the key that chooses it
  bool enabled = true;
  int row = 0, col = 0;  // screen position of its first cell
};

std::vector<ShownItem> Prepare(const std::vector<MenuItem>& items, bool plain) {
  std::vector<ShownItem> out;
  for (const MenuItem& item : items) {
    ShownItem s;
    HotLabel colour = ParseHotLabel(item.text);
    if (plain) {
      s.label.text = item.plain_text.empty() ? colour.text : item.plain_text;
    } else {
      s.label = colour;
    }
    s.hot = item.hot_key != 0 ? static_cast<char>(item.hot_key) : colour.hot;
    s.enabled = item.enabled;
    out.push_back(s);
  }
  return out;
}

void DrawItem(Screen& screen, const ShownItem& item, int width, bool highlighted,
              const MenuColours& c) {
  Attr attr = !item.enabled ? c.disabled : highlighted ? c.highlight : c.text;
  std::string text = item.label.text;
  if (static_cast<int>(text.size()) < width) text.resize(width, ' ');
  screen.Write(item.row, item.col, text, attr);
  if (item.enabled && item.label.pos >= 0) {
    Attr on_bar = c.highlight_hot != 0 ? c.highlight_hot
                                       : static_cast<Attr>((c.highlight & 0xF0) | (c.hot & 0x0F));
    Attr hot = highlighted ? on_bar : c.hot;
    screen.SetAttr(item.row, item.col + item.label.pos, 1, hot);
  }
}

// The next enabled item from current in direction step (wrapping), or current if none.
int Step(const std::vector<ShownItem>& items, int current, int step) {
  int n = static_cast<int>(items.size());
  for (int k = 1; k <= n; ++k) {
    int i = ((current - 1 + step * k) % n + n) % n + 1;
    if (items[i - 1].enabled) return i;
  }
  return current;
}

int FirstEnabledFrom(const std::vector<ShownItem>& items, int start) {
  int n = static_cast<int>(items.size());
  if (n == 0) return 0;
  start = std::clamp(start, 1, n);
  if (items[start - 1].enabled) return start;
  return Step(items, start, 1);
}

int HotMatch(const std::vector<ShownItem>& items, int key) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].enabled && MatchesHotKey(key, items[i].hot)) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The item under a mouse press, 0 when none.
int ItemAt(const std::vector<ShownItem>& items, int width_of_all, const MouseEvent& m, bool bar) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ShownItem& it = items[i];
    int width = bar ? static_cast<int>(it.label.text.size()) : width_of_all;
    if (m.row == it.row && m.col >= it.col && m.col < it.col + width) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// The common wait loop of menus and bars: returns the chosen item, 0 for none.
int Choose(Console& console, std::vector<ShownItem>& items, int start, int width, bool bar,
           const MenuColours& colours) {
  Screen& screen = console.screen();
  int current = FirstEnabledFrom(items, start);
  auto draw = [&](int i, bool on) {
    const ShownItem& it = items[i - 1];
    DrawItem(screen, it, bar ? static_cast<int>(it.label.text.size()) : width, on, colours);
  };
  for (int i = 1; i <= static_cast<int>(items.size()); ++i) draw(i, i == current);
  CursorShape old_shape = screen.cursor_shape();
  screen.SetCursorShape(CursorShape::kHidden);
  bool mouse_was_shown = console.mouse_shown();
  console.ShowMouse();
  int prev_key = bar ? key::kLeft : key::kUp;
  int next_key = bar ? key::kRight : key::kDown;
  int choice = -1;
  while (choice < 0) {
    Event e = console.NextEvent();
    int moved_to = 0;
    if (e.kind == EventKind::kEnd) {
      choice = 0;
    } else if (e.kind == EventKind::kMouse && e.mouse.pressed) {
      if (e.mouse.button == MouseButton::kRight) {
        choice = 0;
      } else if (e.mouse.button == MouseButton::kLeft) {
        int i = ItemAt(items, width, e.mouse, bar);
        if (i > 0 && items[i - 1].enabled) choice = i;
      }
    } else if (e.kind == EventKind::kKey) {
      int k = e.key;
      if (k == key::kEsc) {
        choice = 0;
      } else if (k == key::kEnter) {
        if (current > 0 && items[current - 1].enabled) choice = current;
      } else if (k == prev_key || (bar && k == key::kShiftTab)) {
        moved_to = Step(items, current, -1);
      } else if (k == next_key || (bar && k == key::kTab)) {
        moved_to = Step(items, current, 1);
      } else if (k == key::kHome || k == key::kPgUp) {
        moved_to = FirstEnabledFrom(items, 1);
      } else if (k == key::kEnd || k == key::kPgDn) {
        moved_to = Step(items, 1, -1);  // the last enabled item
      } else if (int i = HotMatch(items, k); i > 0) {
        choice = i;
      }
    }
    if (items.empty()) moved_to = 0;  // nothing to move over
    if (choice > 0 && choice != current) moved_to = choice;
    if (moved_to > 0 && moved_to != current) {
      if (current > 0) draw(current, false);
      current = moved_to;
      draw(current, true);
    }
  }
  if (choice > 0) console.Flush();  // the chosen item is seen highlighted
  if (!mouse_was_shown) console.HideMouse();
  screen.SetCursorShape(old_shape);
  return choice;
}

// Choice-bar colours on each window background (PC colours 0..7): the hot letters'
// foreground (the second one when the window's text has the first), the highlight and the
// hot letter on it. Dark backgrounds take a grey bar with red letters, the light ones (cyan,
// grey) the blue bar of the framed menus.
struct BarColoursRow {
  int hot_fore, other_hot_fore;
  Attr highlight, highlight_hot;
};
constexpr Attr kGreyBar = MakeAttr(0, 7), kGreyBarHot = MakeAttr(4, 7);
constexpr Attr kBlueBar = kWhiteOnBlue, kBlueBarHot = MakeAttr(14, 1);
constexpr BarColoursRow kBarColours[8] = {
    {14, 15, kGreyBar, kGreyBarHot},  // black
    {14, 15, kGreyBar, kGreyBarHot},  // blue
    {14, 15, kGreyBar, kGreyBarHot},  // green
    {4, 1, kBlueBar, kBlueBarHot},    // cyan
    {14, 15, kGreyBar, kGreyBarHot},  // red
    {14, 15, kGreyBar, kGreyBarHot},  // magenta
    {15, 14, kGreyBar, kGreyBarHot},  // brown
    {4, 1, kBlueBar, kBlueBarHot},    // grey
};
constexpr int kDarkGrey = 8;

}  // namespace

MenuColours ChoiceBarColoursOn(Attr under, bool monochrome) {
  const int back = (under >> 4) & 0x07;
  if (monochrome) {
    if (back == 0) return kMonochromeMenuColours;
    // A window shown in reverse video: the items in it, the highlight out of it.
    return MenuColours{MakeAttr(0, 7), MakeAttr(15, 7),        MakeAttr(15, 7),
                       MakeAttr(7, 0), MakeAttr(kDarkGrey, 7), MakeAttr(15, 0)};
  }
  const BarColoursRow& row = kBarColours[back];
  const Attr text = static_cast<Attr>(under & 0x7F);
  const int hot = (text & 0x0F) == row.hot_fore ? row.other_hot_fore : row.hot_fore;
  return MenuColours{text,          MakeAttr(hot, back),       text,
                     row.highlight, MakeAttr(kDarkGrey, back), row.highlight_hot};
}

int RunMenu(Console& console, const MenuSpec& spec) {
  bool mouse_was_shown = console.mouse_shown();
  console.HideMouse();  // hidden while the menu is built
  std::vector<ShownItem> items = Prepare(spec.items, spec.plain);
  int width = 0;
  for (const ShownItem& it : items) width = std::max(width, static_cast<int>(it.label.text.size()));
  width = std::max(width, static_cast<int>(spec.title.size()) + 2);
  WindowSpec w = WindowSpec::Framed(spec.row, spec.col, static_cast<int>(items.size()) + 2,
                                    width + 2, spec.colours.text, spec.colours.frame);
  w.style = spec.frame_style;
  w.shadow = spec.shadow;
  w.Title(TitlePos::kTopCentre, spec.title);
  ScopedWindow window(console.windows(), w);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].row = window->ScreenRow(static_cast<int>(i) + 1);
    items[i].col = window->ScreenCol(1);
  }
  if (mouse_was_shown) console.ShowMouse();
  return Choose(console, items, spec.start, width, false, spec.colours);
}

int RunChoiceBar(Console& console, const ChoiceBarSpec& spec) {
  bool mouse_was_shown = console.mouse_shown();
  console.HideMouse();
  std::vector<ShownItem> items = Prepare(spec.items, spec.plain);
  int col = spec.col;
  for (ShownItem& it : items) {
    it.row = spec.row;
    it.col = col;
    col += static_cast<int>(it.label.text.size());
  }
  Screen& screen = console.screen();
  Screen::Region under = screen.SaveRegion(spec.row, spec.col, 1, col - spec.col);
  const MenuColours colours =
      spec.window_colours ? ChoiceBarColoursOn(screen.At(spec.row, spec.col).attr, spec.monochrome)
                          : spec.colours;
  if (spec.confine_mouse) console.ConfineMouse(spec.row);
  if (mouse_was_shown) console.ShowMouse();
  int choice = Choose(console, items, spec.start, 0, true, colours);
  if (spec.confine_mouse) console.ConfineMouse(0);
  screen.RestoreRegion(under);
  return choice;
}

std::vector<MenuItem> ItemsFromTexts(const std::vector<std::string>& texts) {
  std::vector<MenuItem> items;
  for (const std::string& t : texts) items.push_back(MenuItem{t, "", 0, true});
  return items;
}

}  // namespace tomo::ui
