// Showing a long operation while it runs. A walk over many records draws its progress (a
// chart, activity marks, counters) into the screen buffer at every step, but the terminal only
// sees the buffer when it is flushed; flushing at every step would cost more than the step.
// ProgressRefresh sends the screen at a bounded rate: at the first Tick, then whenever at least
// the interval has passed since the last send, and at once on Now (the end of the operation).
#pragma once

#include <cstdint>
#include <functional>

#include "ui/console.h"

namespace tomo::ui {

class ProgressRefresh {
 public:
  // Milliseconds of a steady clock; tests give their own.
  using Clock = std::function<std::int64_t()>;
  static constexpr int kIntervalMs = 80;

  explicit ProgressRefresh(Console& console, Clock clock = nullptr, int interval_ms = kIntervalMs);
  // After drawing a step: sends the screen when the interval has passed (or at the first call).
  void Tick();
  // Sends the screen now.
  void Now();
  int sends() const { return sends_; }

 private:
  Console& console_;
  Clock clock_;
  int interval_ms_;
  bool sent_ = false;
  std::int64_t last_ = 0;
  int sends_ = 0;
};

// The steady clock in milliseconds.
std::int64_t SteadyMilliseconds();

}  // namespace tomo::ui
