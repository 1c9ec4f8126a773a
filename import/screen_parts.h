// Pieces the import screens share: texts on a window's border in an attribute of their own,
// a screen sent to the terminal at a bounded rate during a long walk, and the lock-retry rule
// of a screen.
#pragma once

#include <chrono>
#include <string_view>

#include "session/session.h"
#include "store/lock_retry.h"
#include "ui/window.h"

namespace tomo::import {

// Writes text on the top or bottom border of w where its frame title at pos would stand.
void BorderText(ui::Window& w, ui::TitlePos pos, std::string_view text, ui::Attr attr);

// Sends the console's screen to the terminal at most every 100 ms (and at the first call).
class PacedFlush {
 public:
  explicit PacedFlush(ui::Console& console) : console_(console) {}
  void operator()();

 private:
  ui::Console& console_;
  std::chrono::steady_clock::time_point last_{};
  bool first_ = true;
};

// The screens' lock-retry rule: the silent repeats, then "Try again?".
class ScreenLockRetry : public store::LockRetry {
 public:
  explicit ScreenLockRetry(session::Context& ctx)
      : store::LockRetry([&ctx] { return session::AskTryAgain(ctx, "Try again?"); }) {}
};

}  // namespace tomo::import
