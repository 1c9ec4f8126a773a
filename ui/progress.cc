/*
 * Limits how often a long operation flushes the screen; steps that Tick holds back stay unsent
 * until a later Tick or Now, so the operation should end with Now.
 */
#include "ui/progress.h"

#include <chrono>

namespace tomo::ui {

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProgressRefresh::ProgressRefresh(Console& console, Clock clock, int interval_ms)
    : console_(console),
      clock_(clock ? std::move(clock) : Clock(SteadyMilliseconds)),
      interval_ms_(interval_ms) {}

void ProgressRefresh::Tick() {
  const std::int64_t now = clock_();
  // With 80 ms and a send at 1000, a tick at 1079 returns and one at 1080 sends.
  if (sent_ && now - last_ < interval_ms_) return;
  console_.Flush();
  sent_ = true;
  last_ = now;
  ++sends_;
}

void ProgressRefresh::Now() {
  console_.Flush();
  sent_ = true;
  last_ = clock_();
  ++sends_;
}

}  // namespace tomo::ui
