// Pieces the import screens share: texts on a window's border in an attribute of their own,
// a screen sent to the terminal at a bounded rate during a long walk, and the lock-retry rule
// of a screen.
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

// The screens' lock-retry rule: the silent repeats with the wait notice on row 25, then
// "Try again?".
class ScreenLockRetry : public store::LockRetry {
 public:
  explicit ScreenLockRetry(session::Context& ctx)
      : store::LockRetry([&ctx] { return session::AskTryAgain(ctx, "Try again?"); }) {
    SetWaitNotice([&ctx](bool waiting) { session::ShowLockWait(ctx, waiting); });
  }
};

}  // namespace tomo::import
