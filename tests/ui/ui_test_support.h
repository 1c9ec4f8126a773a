// A console on a scripted display for component tests.
#pragma once

#include <string>

#include "ui/console.h"
#include "ui/scripted_display.h"

namespace tomo::ui::testing {

struct ScriptedConsole {
  explicit ScriptedConsole(bool monochrome = false) : display(monochrome), console(&display) {
    SetCurrentConsole(&console);
  }
  ~ScriptedConsole() { SetCurrentConsole(nullptr); }
  // A screen row as UTF-8 (1-based), from the screen buffer.
  std::string Row(int row) { return console.screen().LineUtf8(row); }
  // The part of a row from column col (1-based), width cells, as UTF-8.
  std::string Text(int row, int col, int width) {
    return console.screen().LineUtf8(row).empty()
               ? std::string()
               : Cp437(console.screen().Line(row).substr(col - 1, width));
  }
  static std::string Cp437(const std::string& bytes);

  ScriptedDisplay display;
  Console console;
};

}  // namespace tomo::ui::testing

#include "ui/cp437.h"
inline std::string tomo::ui::testing::ScriptedConsole::Cp437(const std::string& bytes) {
  return Cp437ToUtf8(bytes);
}
