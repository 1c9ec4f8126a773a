// A console on a scripted display for component tests; it is the current console while it
// lives (for the operations that use CurrentConsole()).
#pragma once

#include "ui/console.h"
#include "ui/scripted_display.h"

namespace tomo::ui::testing {

struct ScriptedConsole {
  explicit ScriptedConsole(bool monochrome = false) : display(monochrome), console(&display) {
    SetCurrentConsole(&console);
  }
  ~ScriptedConsole() { SetCurrentConsole(nullptr); }

  ScriptedDisplay display;
  Console console;
};

}  // namespace tomo::ui::testing
