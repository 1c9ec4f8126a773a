// tomogallery: shows each component of the text-mode toolkit on the real terminal, for
// people and for screenshots. Usage: tomogallery [--mono] [--rows 25|43|50] [--dir DIR]
// [--file FILE] [--stats FILE] [--fatal]. With --stats, the display's counters (flushes,
// cells sent, and the cells of the first, full redraw) are written to FILE at the end.
// --fatal shows the menu once and then takes the fatal-error way out: the terminal is
// restored through RestoreTerminal(), a report goes to the plain console, exit code 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/gallery/demos.h"
#include "cli/arguments.h"
#include "ui/console.h"
#include "ui/display.h"
#include "ui/menu.h"
#include "ui/terminal_session.h"

namespace {

struct Args {
  tomo::gallery::GalleryOptions options;
  bool mono = false;
  int rows = tomo::ui::Screen::kRows;
  std::string stats;
  bool fatal = false;
};

namespace cli = tomo::cli;

constexpr cli::Option kOptions[] = {
    {"--mono", cli::Takes::kNothing, "", ""}, {"--fatal", cli::Takes::kNothing, "", ""},
    {"--rows", cli::Takes::kValue, "", ""},   {"--dir", cli::Takes::kValue, "", ""},
    {"--file", cli::Takes::kValue, "", ""},   {"--stats", cli::Takes::kValue, "", ""},
};

// One option into args; false for a value it does not take.
bool Take(const cli::Argument& a, Args* args) {
  if (a.Is("--mono")) {
    args->mono = true;
  } else if (a.Is("--fatal")) {
    args->fatal = true;
  } else if (a.Is("--rows")) {
    args->rows = std::atoi(a.value.c_str());
    return args->rows == 25 || args->rows == 43 || args->rows == 50;
  } else if (a.Is("--dir")) {
    args->options.dir = a.value;
  } else if (a.Is("--file")) {
    args->options.file = a.value;
  } else if (a.Is("--stats")) {
    args->stats = a.value;
  }
  return true;
}

bool Parse(int argc, char** argv, Args* args) {
  const std::vector<std::string> line(argc > 0 ? argv + 1 : argv, argv + argc);
  const cli::Parsed parsed = cli::Parse(line, kOptions, cli::PlainWords::kRefused);
  for (const cli::Argument& a : parsed.arguments) {
    if (!Take(a, args)) return false;
  }
  return parsed.ok();
}

void WriteStats(const std::string& path, const tomo::ui::FlushStats& total,
                const tomo::ui::FlushStats& full) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return;
  std::fprintf(f, "full_redraw_cells %lld\n", static_cast<long long>(full.last_cells));
  std::fprintf(f, "flushes %lld\ncells_sent %lld\nlast_flush_cells %lld\n",
               static_cast<long long>(total.flushes), static_cast<long long>(total.cells_sent),
               static_cast<long long>(total.last_cells));
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, &args)) {
    std::fprintf(stderr,
                 "usage: tomogallery [--mono] [--rows 25|43|50] [--dir DIR] [--file FILE] "
                 "[--stats FILE] [--fatal]\n");
    return 2;
  }
  tomo::ui::CursesOptions curses;
  curses.force_monochrome = args.mono;
  tomo::ui::TerminalSession session(curses);
  if (!session.ok()) {
    std::fprintf(stderr, "tomogallery: this program needs a terminal\n");
    return 1;
  }
  tomo::ui::Console console(&session.display(), args.rows);
  tomo::ui::SetCurrentConsole(&console);
  tomo::gallery::DrawBackground(console);
  console.Flush();
  tomo::ui::FlushStats full = session.display().stats();  // the first flush draws every cell

  const auto& demos = tomo::gallery::Demos();
  tomo::ui::MenuSpec menu;
  menu.col = 20;
  menu.row = 4;
  menu.title = " Toolkit Gallery ";
  for (const auto& d : demos) menu.items.push_back(tomo::ui::MenuItem{d.item, "", 0, true});
  menu.items.push_back(tomo::ui::MenuItem{"  ~Q~   Quit the gallery               ", "", 0, true});
  menu.colours = tomo::ui::MenuColoursFor(console.monochrome());
  menu.plain = console.monochrome();
  if (args.fatal) {
    console.screen().Write(1, 1, " A fatal error is coming ", 0x4F);
    console.Flush();
    tomo::ui::RestoreTerminal();
    std::printf("\n Gallery terminated on request (--fatal)\n");
    std::exit(1);
  }
  int choice = 1;
  for (;;) {
    menu.start = choice;
    choice = tomo::ui::RunMenu(console, menu);
    if (choice == 0 || choice == static_cast<int>(menu.items.size()) || console.ended()) break;
    demos[choice - 1].run(console, args.options);
    console.windows().CloseDownTo(0);
  }
  tomo::ui::FlushStats total = session.display().stats();
  tomo::ui::SetCurrentConsole(nullptr);
  session.display().Shutdown();
  if (!args.stats.empty()) WriteStats(args.stats, total, full);
  return 0;
}
