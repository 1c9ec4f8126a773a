#include "ui/console.h"

#include <cstdio>
#include <cstdlib>

#include "ui/keys.h"

namespace tomo::ui {

Console::Console(Display* display, int rows)
    : display_(display), screen_(rows), windows_(&screen_) {}

Event Console::NextEvent() {
  if (!pushed_.empty()) {
    Event e = pushed_.front();
    pushed_.pop_front();
    return e;
  }
  if (ended_) return Event{EventKind::kEnd, 0, {}};
  Flush();
  for (;;) {
    Event e = display_->NextEvent(-1);
    switch (e.kind) {
      case EventKind::kKey:
      case EventKind::kMouse:
        return e;
      case EventKind::kEnd:
        ended_ = true;
        return e;
      case EventKind::kResize:
        Flush();
        break;
      case EventKind::kNone:
        break;
    }
  }
}

int Console::ReadKey() {
  for (;;) {
    Event e = NextEvent();
    if (e.kind == EventKind::kKey) return e.key;
    if (e.kind == EventKind::kEnd) return key::kEsc;
  }
}

void Console::DiscardInput() {
  pushed_.clear();
  display_->DiscardInput();
}

namespace {
Console* g_console = nullptr;
}

void SetCurrentConsole(Console* console) {
  g_console = console;
}

Console& CurrentConsole() {
  if (g_console == nullptr) {
    std::fputs("tomo ui: no console has been set\n", stderr);
    std::abort();
  }
  return *g_console;
}

bool HasCurrentConsole() {
  return g_console != nullptr;
}

}  // namespace tomo::ui
