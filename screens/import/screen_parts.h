// Pieces the import screens share: texts on a window's border in an attribute of their own
// and a screen sent to the terminal at a bounded rate during a long walk.
#pragma once

#include <string_view>

#include "session/session.h"
#include "store/lock_retry.h"
#include "ui/progress.h"
#include "ui/window.h"

namespace tomo::import {

// Writes text on the top or bottom border of w where its frame title at pos would stand.
void BorderText(ui::Window& w, ui::TitlePos pos, std::string_view text, ui::Attr attr);

// Sends the console's screen to the terminal at a bounded rate during a walk
// (ui::ProgressRefresh: at the first call, then once per interval).
class PacedFlush {
 public:
  explicit PacedFlush(ui::Console& console) : refresh_(console) {}
  void operator()() { refresh_.Tick(); }

 private:
  ui::ProgressRefresh refresh_;
};

}  // namespace tomo::import
