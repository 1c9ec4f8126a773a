/*
 * Shows the widgets of the ui toolkit one at a time on a shared console, mostly ending with a
 * message box that tells what the widget returned. Demos hands out a table of labels and
 * functions, and each function receives the console and the gallery options. A demo takes the key
 * that dismisses its last message, so the key does not reach whatever reads next, and it reads
 * none once the console has ended. DrawBackground paints the shaded screen and status line behind
 * them.
 */
#include "apps/gallery/demos.h"

#include <string>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/file_system.h"
#include "ui/browser.h"
#include "ui/colours.h"
#include "ui/entry_form.h"
#include "ui/keys.h"
#include "ui/line_form.h"
#include "ui/memo.h"
#include "ui/menu.h"
#include "ui/message.h"
#include "ui/pick_list.h"
#include "ui/window.h"

namespace tomo::gallery {
namespace {

using ui::Attr;
using ui::Console;
using ui::kBlackOnCyan;
using ui::kWhiteOnBlue;
using ui::kWhiteOnRed;
using ui::MakeAttr;
using ui::TitlePos;
using ui::WindowSpec;

constexpr Attr kBackground = 15;
constexpr std::uint8_t kShade = 177;  // light shade
// A hex escape runs on through following hex digits, so the blank after \x19 is what ends it; mind
// this when changing the text.
constexpr const char* kStatusLine =
    " TOMO/NET toolkit gallery \xB3 \x18\x19 or hot letter = choose   Return = select   "
    "Esc = back ";

// ReadKey takes the awaited key out of the input, so the next reader does not act on it. The
// console can end during the wait, hence the test between the two calls.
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
  // The upper four frames stand in pairs at columns 3 to 38 and 42 to 77, on rows 2 to 8 and 10 to
  // 16; the fifth lies below on rows 18 to 23. None overlaps another.
  const Frame frames[] = {
      {2, 3, 7, 36, 1, kWhiteOnBlue, true},      {2, 42, 7, 36, 2, kBlackOnCyan, true},
      {10, 3, 7, 36, 3, kWhiteOnRed, true},      {10, 42, 7, 36, 4, MakeAttr(0, 7), false},
      {18, 20, 6, 40, 5, MakeAttr(14, 2), true},
  };
  const char* titles[] = {" 1 ", " 2 ", " 3 ", " 4 ", " 5 ", " 6 "};
  for (const Frame& f : frames) {
    WindowSpec spec = WindowSpec::Framed(f.top, f.left, f.height, f.width, f.body, f.body);
    spec.style = f.style;
    spec.shadow = f.shadow;
    // Positions count from 1 and the array from 0, so position 3 takes titles[2], " 3 ".
    for (int p = 1; p <= 6; ++p) spec.Title(static_cast<TitlePos>(p), titles[p - 1]);
    // Opened without a ScopedWindow, so each window outlasts its pass of the loop and all five
    // stand on the screen together.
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
  // The vector counts from 0, so this is Rebuild; start counts from 1, so 4 is the last item,
  // Quit.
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
                     WindowSpec::Framed(15, 25, 5, 31, kWhiteOnBlue, kWhiteOnBlue)
                         .Title(TitlePos::kTopCentre, " Select database type "));
  ui::ChoiceBarSpec bar;
  // The bar is placed in screen coordinates, not relative to the window. The window covers rows 15
  // to 19 and columns 25 to 55, so row 17 is its middle; moving one means moving the other.
  bar.col = 29;
  bar.row = 17;
  bar.items = ui::ItemsFromTexts({" ~N~etwork ", " ~P~ersonal "});
  bar.colours = ui::MenuColoursFor(console.monochrome());
  int choice = ui::RunChoiceBar(console, bar);
  // Choices count from 1 in the order of the items; any other answer is shown as Esc.
  ui::MessageBox(console, choice == 1 ? "Network" : choice == 2 ? "Personal" : "Esc: choice 0");
  if (!console.ended()) console.ReadKey();
}

void LineFormDemo(Console& console, const GalleryOptions&) {
  ui::ScopedWindow w(console.windows(),
                     WindowSpec::Framed(6, 10, 10, 60, kWhiteOnBlue, kWhiteOnBlue)
                         .Title(TitlePos::kTopLeft, " Line-input form "));
  const char* labels[] = {"Any (L):", "Upper (U):", "Number (N):", "Hidden (H):"};
  const char pictures[] = {'L', 'U', 'N', 'H'};
  std::string buffers[4];
  // This is a reference to an existing form, not a new one, so Reset has to come before the fields
  // are added.
  ui::LineForm& form = ui::TheLineForm();
  form.Reset(0x70, 0x1F, ' ', true);
  for (int i = 0; i < 4; ++i) {
    w->Write(2 + i, 2, labels[i]);
    // AddField is given screen positions, so the window's own are converted, while the label above
    // is written in window coordinates. The form works on the buffers by address, so they must
    // live until Run returns.
    form.AddField(w->ScreenCol(15), w->ScreenRow(2 + i), 20, 3, &buffers[i], pictures[i]);
  }
  w->Write(7, 2, "Enter/Down/Up move, PgDn or Esc end");
  int last = form.Run(console);
  std::string result = "Last key " + std::to_string(last) + ":";
  // The brackets make blanks visible and show an untouched field as [].
  for (const std::string& b : buffers) result += " [" + b + "]";
  ui::MessageBox(console, result);
  if (!console.ended()) console.ReadKey();
}

void MessageDemo(Console& console, const GalleryOptions&) {
  ui::MessageBox(console, "Edit access denied. Record created by another user.");
  if (!console.ended()) console.ReadKey();
}

// The entry screen of a record, as the record screens lay it out: prompts at interior
// column 1, inputs at column 8; entering the note field opens the note editor.
struct EntryLayoutRow {
  int row, col, width;
  const char* prompt;
  int prompt_row, prompt_col;
};
// The order matters: EntryFormDemo reaches values by index, 0 for the author, 2 for the title, 8
// for Created and 10 for Value. On row 12 the first input covers columns 8 to 47, the second
// prompt 49 to 56 and its input 58 to 64, so widening one means moving its neighbours.
constexpr EntryLayoutRow kEntryLayout[] = {
    {2, 8, 70, " Auth:", 0, 1},  {3, 8, 70, "     :", 0, 1},    {5, 8, 70, "Title:", 0, 1},
    {6, 8, 70, "     :", 0, 1},  {7, 8, 70, "     :", 0, 1},    {9, 8, 70, " Publ:", 0, 1},
    {10, 8, 70, "     :", 0, 1}, {12, 8, 40, " Locn:", 0, 1},   {12, 58, 7, "Created:", 12, 49},
    {14, 8, 30, " Subj:", 0, 1}, {14, 58, 6, "Value:", 14, 51}, {16, 8, 70, " Keys:", 0, 1},
};
constexpr const char* kEntryHelp =
    " F1 = Help   \x19\x18 or click on field   [Alt-V] Verify Keywords          ESC = Done ";

void EntryFormDemo(Console& console, const GalleryOptions&) {
  // Sized once for all rows and not resized afterwards: the fields hold the addresses of its
  // strings, which a reallocation would leave dangling.
  std::vector<std::string> values(std::size(kEntryLayout));
  values[8] = "20Dec26";
  values[10] = "000.00";
  std::string note = ui::LinesToMemoText(std::vector<std::string>(10));
  ui::EntryFormSpec spec;
  spec.window = WindowSpec::ByCorners(2, 2, 79, 23, kWhiteOnBlue, kWhiteOnBlue);
  spec.window.Title(TitlePos::kTopLeft, " Add / Edit")
      .Title(TitlePos::kTopCentre, "  Add a Record  ");
  for (std::size_t i = 0; i < std::size(kEntryLayout); ++i) {
    const EntryLayoutRow& r = kEntryLayout[i];
    spec.fields.push_back(ui::EntryField{
        r.row, r.col, r.width, "", r.prompt, r.prompt_row, r.prompt_col, &values[i], false, {}});
  }
  // The note field has no string of its own; its function runs a memo editor instead. It captures
  // note and console by reference, so both must outlive the form.
  spec.fields.push_back(ui::EntryField{18, 8, 1, "", " Note:", 0, 1, nullptr, false, [&] {
                                         ui::MemoSpec memo;
                                         memo.exit_keys = {ui::key::kEsc};
                                         ui::MemoEditor editor(memo);
                                         editor.SetText(note);
                                         editor.Run(console);
                                         // The edited text is split into lines and joined again,
                                         // so the next visit starts from the same form as the
                                         // first.
                                         note = ui::LinesToMemoText(
                                             ui::MemoTextToLines(editor.Text(), 10, 70));
                                       }});
  spec.exit_keys = {ui::key::kEsc, ui::key::Alt('V'), ui::key::kF1};
  spec.colours = console.monochrome() ? ui::kMonochromeEntryForm : ui::kColourEntryForm;
  console.screen().Write(25, 1, kEntryHelp, kBlackOnCyan);
  ui::EntryForm form(spec);
  // F1 and Alt-V end Run but not the demo: after the message the same form runs again with the
  // values typed so far. Only Esc leaves the loop.
  for (;;) {
    int k = form.Run(console);
    if (k == ui::key::kEsc) break;
    ui::MessageBox(console, k == ui::key::kF1 ? "F1: the editing keys would be shown here"
                                              : "Alt-V: the keywords would be verified here");
    if (!console.ended()) console.ReadKey();
  }
  form.Dispose();
  // The strings belong to this function, not to the form, so they can still be read after Dispose.
  ui::MessageBox(console, "Author: " + values[0] + "  Title: " + values[2]);
  if (!console.ended()) console.ReadKey();
}

void MemoDemo(Console& console, const GalleryOptions&) {
  ui::MemoEditor editor{ui::MemoSpec{}};
  // Lines end in CR LF and the text closes with 0x1A, the DOS end-of-file character.
  editor.SetText(
      "This is the note editor. Type to see word wrap at column 70; ^B reformats\r\n"
      "a paragraph, ^N inserts a line, ^V toggles insert mode, ^OW word wrap.\r\n\x1a");
  console.screen().Write(25, 1, std::string(" F1 = Help").append(56, ' ') + "ESC = Done  ",
                         kBlackOnCyan);
  editor.Run(console);
  ui::MessageBox(console, "The note holds " + std::to_string(editor.size()) + " of 720 bytes");
  if (!console.ended()) console.ReadKey();
}

void PickListDemo(Console& console, const GalleryOptions& options) {
  ui::DirPickSpec spec;
  spec.dir = options.dir;
  spec.mask = "*.DOC *.TXT *.TIX *.";
  spec.attributes = 0x2E;
  spec.left = 6;
  spec.top = 12;
  spec.right = 75;
  spec.bottom = 20;
  spec.frame_style = 3;
  spec.title = " Files ";
  spec.status_box = true;
  // On a colour screen the spec keeps its default colours.
  if (console.monochrome()) spec.colours = ui::kMonochromePickList;
  ui::DirPickResult r = ui::RunDirPickList(console, spec);
  // The path is used only when a file was chosen, and whatever is not one of the three named
  // outcomes reads as Esc.
  std::string text = r.outcome == ui::DirPickResult::Outcome::kChosen    ? "Chosen: " + r.path
                     : r.outcome == ui::DirPickResult::Outcome::kNoFiles ? std::string("No Files")
                     : r.outcome == ui::DirPickResult::Outcome::kClosed
                         ? std::string("Closed (600)")
                         : std::string("Esc");
  ui::MessageBox(console, text);
  if (!console.ended()) console.ReadKey();
}

// The browser's help window, as the viewer shows it.
constexpr const char* kBrowserHelp[][2] = {
    {"2", " ESCAPE                 Exit"},
    {"3", " ALT-X                  Exit"},
    {"4", " F10                    Exit"},
    {"6", " ALT-H                  Toggle hex display"},
    {"7", "^QH                     Strip hi-bits (8th bit)"},
    {"9", " PgUp  or PgDn          Move display up/down a screen"},
    {"10", "^PgUp or ^PgDn          Move to top/bottom of file"},
};

// An unset or empty TMPDIR falls back to /tmp. The name is fixed, so each run writes the same file
// again.
std::string SampleFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tomogallery-sample.txt";
  std::unique_ptr<platform::File> f;
  // A failed create is not reported here: the path is returned all the same, and BrowserDemo's
  // Open decides whether there is something to show.
  if (platform::Files().Create(path, &f) != platform::DosError::kNone) return path;
  std::string text;
  for (int i = 1; i <= 500; ++i) {
    // Each line carries bytes above 0x7F, which gives the browser's hi-bit command something to
    // change.
    text += "Sample line " + std::to_string(i) + " \xB3 \xC9\xCD\xBB caf\x82 \xE1 \xFB\r\n";
  }
  f->WriteAt(0, text.data(), text.size());
  f->Close();
  return path;
}

void BrowserDemo(Console& console, const GalleryOptions& options) {
  std::string path = options.file.empty() ? SampleFile() : options.file;
  // These are the demo's own command numbers: AddBinding ties keys to them and Run returns the one
  // whose key was pressed.
  enum { kExit = 1, kHelp = 2 };
  ui::FileBrowser browser;
  for (int k : {ui::key::kEsc, ui::key::kF10, ui::key::Alt('X'), ui::key::kCloseCommand}) {
    browser.AddBinding(k, kExit);
  }
  browser.AddBinding(ui::key::kF1, kHelp);
  if (browser.Open(path) != platform::DosError::kNone) {
    ui::MessageBox(console, "Cannot open " + path);
    if (!console.ended()) console.ReadKey();
    return;
  }
  std::string status = path.substr(0, 40);
  // Cut and then padded to exactly 40 characters, so the help text starts at the same column for a
  // path of 12 characters as for one of 60.
  status.resize(40, ' ');
  console.screen().Write(1, 1, status + "                              F1 = Help", MakeAttr(0, 7));
  // Help returns to the browser, and any other result ends the demo. The help window is closed at
  // the end of each pass, before Run takes the screen again.
  while (browser.Run(console) == kHelp) {
    ui::ScopedWindow w(console.windows(),
                       WindowSpec::Framed(8, 10, 13, 60, kBlackOnCyan, kBlackOnCyan)
                           .Title(TitlePos::kTopLeft, " Browser Commands ")
                           .Title(TitlePos::kTopRight, " ^ = Control Key ")
                           .Title(TitlePos::kBottomCentre, " spacebar to exit "));
    // The row is kept as text and converted here; the missing rows 5 and 8 leave blank lines
    // between the groups.
    for (const auto& line : kBrowserHelp) w->Write(std::atoi(line[0]), 2, line[1]);
    WaitAndConsume(console);
  }
  browser.Close();
}

// Hands the terminal to a command shell and takes it back: the screen is drawn again.
void ShellDemo(Console& console, const GalleryOptions&) {
  console.Suspend();
  std::printf("\nThe gallery is suspended. Type exit to return to it.\n");
  // The shell writes to the terminal directly, so buffered text must go out first or it could
  // appear after the shell's output.
  std::fflush(stdout);
  const char* shell = std::getenv("SHELL");
  // The call returns only when the shell has ended, so Resume cannot take the terminal back early.
  // An unset or empty SHELL means /bin/sh, and the exit status does not matter here.
  int status = std::system(shell != nullptr && *shell != 0 ? shell : "/bin/sh");
  (void)status;
  console.Resume();
}

// Every hot letter between the tildes occurs once, so a new entry needs one that is still free.
// The functions share one signature, which is why demos without a use for the options still accept
// them.
const std::vector<Demo> kDemos = {
    {"  ~W~   Windows, frames and titles     ", WindowsDemo},
    {"  ~M~   Vertical menu                  ", MenuDemo},
    {"  ~C~   Choice bar                     ", ChoiceBarDemo},
    {"  ~L~   Line-input form                ", LineFormDemo},
    {"  ~E~   Entry form with note field     ", EntryFormDemo},
    {"  ~N~   Memo editor (720-byte note)    ", MemoDemo},
    {"  ~P~   Directory pick list            ", PickListDemo},
    {"  ~B~   File browser                   ", BrowserDemo},
    {"  ~X~   Message box                    ", MessageDemo},
    {"  ~S~   Shell (terminal handed back)   ", ShellDemo},
};

}  // namespace

// The table is built during program start-up, so this must not be called from the initialiser of a
// global in another source file.
const std::vector<Demo>& Demos() {
  return kDemos;
}

void DrawBackground(Console& console) {
  ui::Screen& s = console.screen();
  s.Fill(1, 1, s.rows(), s.cols(), kShade, kBackground);
  // Written after the fill, which covers the last row too. Adding 80 blanks and cutting to 80
  // gives that width whatever the text's length; on a wider screen the remaining columns stay
  // shaded.
  s.Write(s.rows(), 1, std::string(kStatusLine).append(80, ' ').substr(0, 80), kBlackOnCyan);
}

}  // namespace tomo::gallery
