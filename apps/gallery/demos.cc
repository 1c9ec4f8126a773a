#include "apps/gallery/demos.h"

#include <string>

#include "ui/keys.h"
#include "ui/line_form.h"
#include "ui/menu.h"
#include "ui/message.h"
#include "ui/window.h"

namespace tomo::gallery {
namespace {

using ui::Attr;
using ui::Console;
using ui::MakeAttr;
using ui::TitlePos;
using ui::WindowSpec;

constexpr Attr kBackground = 15;
constexpr std::uint8_t kShade = 177;  // light shade
constexpr const char* kStatusLine =
    " TOMO/NET toolkit gallery \xB3 \x18\x19 or hot letter = choose   Return = select   "
    "Esc = back ";

void WaitAndConsume(Console& console) {
  ui::WaitKey(console);
  if (!console.ended()) console.ReadKey();
}

void WindowsDemo(Console& console, const GalleryOptions&) {
  struct Frame {
    int top, left, height, width, style;
    Attr body;
    bool shadow;
  };
  const Frame frames[] = {
      {2, 3, 7, 36, 1, MakeAttr(15, 1), true},   {2, 42, 7, 36, 2, MakeAttr(0, 3), true},
      {10, 3, 7, 36, 3, MakeAttr(15, 4), true},  {10, 42, 7, 36, 4, MakeAttr(0, 7), false},
      {18, 20, 6, 40, 5, MakeAttr(14, 2), true},
  };
  const char* titles[] = {" 1 ", " 2 ", " 3 ", " 4 ", " 5 ", " 6 "};
  for (const Frame& f : frames) {
    WindowSpec spec = WindowSpec::Framed(f.top, f.left, f.height, f.width, f.body, f.body);
    spec.style = f.style;
    spec.shadow = f.shadow;
    for (int p = 1; p <= 6; ++p) spec.Title(static_cast<TitlePos>(p), titles[p - 1]);
    ui::Window& w = console.windows().Open(spec);
    w.WriteCentred(2, "Frame style " + std::to_string(f.style));
    w.WriteCentred(3, "titles at the six positions");
    w.WriteCentred(4, "\x01 \x02 \x03 \x04 \x05 \x06 \xB0\xB1\xB2\xDB \xE0\xE1\xE3\xFB");
  }
  WaitAndConsume(console);
}

void MenuDemo(Console& console, const GalleryOptions&) {
  ui::MenuSpec spec;
  spec.col = 25;
  spec.row = 8;
  spec.title = " Demo Menu ";
  spec.items = ui::ItemsFromTexts({"   ~A~   Add records        ", "   ~R~   Rebuild (disabled) ",
                                   "   ~S~   Shell              ", "   ~Q~   Quit to gallery    "});
  spec.items[1].enabled = false;
  spec.start = 4;
  spec.colours = ui::MenuColoursFor(console.monochrome());
  spec.plain = console.monochrome();
  int choice = ui::RunMenu(console, spec);
  ui::MessageBox(console, "The menu returned choice " + std::to_string(choice));
  if (!console.ended()) console.ReadKey();
}

void ChoiceBarDemo(Console& console, const GalleryOptions&) {
  ui::ScopedWindow w(console.windows(),
                     WindowSpec::Framed(15, 25, 5, 31, MakeAttr(15, 1), MakeAttr(15, 1))
                         .Title(TitlePos::kTopCentre, " Select database type "));
  ui::ChoiceBarSpec bar;
  bar.col = 29;
  bar.row = 17;
  bar.items = ui::ItemsFromTexts({" ~N~etwork ", " ~P~ersonal "});
  bar.colours = ui::MenuColoursFor(console.monochrome());
  int choice = ui::RunChoiceBar(console, bar);
  ui::MessageBox(console, choice == 1 ? "Network" : choice == 2 ? "Personal" : "Esc: choice 0");
  if (!console.ended()) console.ReadKey();
}

void LineFormDemo(Console& console, const GalleryOptions&) {
  ui::ScopedWindow w(console.windows(),
                     WindowSpec::Framed(6, 10, 10, 60, MakeAttr(15, 1), MakeAttr(15, 1))
                         .Title(TitlePos::kTopLeft, " Line-input form "));
  const char* labels[] = {"Any (L):", "Upper (U):", "Number (N):", "Hidden (H):"};
  const char pictures[] = {'L', 'U', 'N', 'H'};
  std::string buffers[4];
  ui::LineForm& form = ui::TheLineForm();
  form.Reset(0x70, 0x1F, ' ', true);
  for (int i = 0; i < 4; ++i) {
    w->Write(2 + i, 2, labels[i]);
    form.AddField(w->ScreenCol(15), w->ScreenRow(2 + i), 20, 3, &buffers[i], pictures[i]);
  }
  w->Write(7, 2, "Enter/Down/Up move, PgDn or Esc end");
  int last = form.Run(console);
  std::string result = "Last key " + std::to_string(last) + ":";
  for (const std::string& b : buffers) result += " [" + b + "]";
  ui::MessageBox(console, result);
  if (!console.ended()) console.ReadKey();
}

void MessageDemo(Console& console, const GalleryOptions&) {
  ui::MessageBox(console, "Edit access denied. Record created by another user.");
  if (!console.ended()) console.ReadKey();
}

const std::vector<Demo> kDemos = {
    {"  ~W~   Windows, frames and titles     ", WindowsDemo},
    {"  ~M~   Vertical menu                  ", MenuDemo},
    {"  ~C~   Choice bar                     ", ChoiceBarDemo},
    {"  ~L~   Line-input form                ", LineFormDemo},
    {"  ~X~   Message box                    ", MessageDemo},
};

}  // namespace

const std::vector<Demo>& Demos() {
  return kDemos;
}

void DrawBackground(Console& console) {
  ui::Screen& s = console.screen();
  s.Fill(1, 1, s.rows(), s.cols(), kShade, kBackground);
  s.Write(s.rows(), 1, std::string(kStatusLine).append(80, ' ').substr(0, 80), MakeAttr(0, 3));
}

}  // namespace tomo::gallery
