#include "store/coordination.h"

#include <algorithm>
#include <chrono>

#include "platform/system.h"

namespace tomo::store::share {
namespace {

constexpr double kTickMs = 1000.0 / 18.2;
// A "waiting" first attempt polls, starting at 50 us and doubling up to 2 ms: a lock that is
// free again soon (readers hold their areas for microseconds) is taken soon.
constexpr int kFirstPollUs = 50;

int g_wait_percent = 100;

std::int64_t SteadyUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool ChangeSet::AllSet() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool ChangeSet::Empty() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0; });
}

void ChangeSet::Merge(const ChangeSet& o) {
  for (std::size_t i = 0; i < bytes_.size() && i < o.bytes_.size(); ++i) bytes_[i] |= o.bytes_[i];
}

platform::DosError LockOnce(platform::File& file, Region r) {
  return file.Lock(r.offset, r.length);
}

platform::DosError Unlock(platform::File& file, Region r) {
  return file.Unlock(r.offset, r.length);
}

namespace {

// Repeats attempt() with the lock timing: polling for T div 55 ticks (pauses doubling from
// 50 us up to *maxPollUs, read before each pause), then every 64 ms while the counted time is
// below T. A template, not a std::function: a read lock is taken before
// every reading operation, and the first attempt, which almost always succeeds, must cost no
// allocation and no clock reading.
template <class Attempt>
platform::DosError Waiting(const Attempt& attempt, int totalMs, const int* maxPollUs = nullptr) {
  using platform::DosError;
  DosError e = attempt();
  if (e != DosError::kLockViolation) return e;
  const std::int64_t firstWaitMs =
      static_cast<std::int64_t>((totalMs / 55) * kTickMs) * g_wait_percent / 100;
  const int retryMs = std::max(1, kRetryMs * g_wait_percent / 100);
  const std::int64_t deadline = platform::NowMs() + firstWaitMs;
  for (int pause = kFirstPollUs; e == DosError::kLockViolation && platform::NowMs() < deadline;
       pause = std::min(2 * pause, maxPollUs ? *maxPollUs : kMaxPollUs)) {
    platform::SleepUs(pause);
    e = attempt();
  }
  for (int counted = kRetryMs; e == DosError::kLockViolation && counted < totalMs;
       counted += kRetryMs) {
    platform::SleepMs(retryMs);
    e = attempt();
  }
  return e;
}

}  // namespace

void SetLockWaitScaleForTesting(int percent) {
  g_wait_percent = std::max(1, percent);
}

platform::DosError LockWaiting(platform::File& file, Region r, int totalMs) {
  return Waiting([&] { return file.Lock(r.offset, r.length); }, totalMs);
}

platform::DosError LockExclusiveWaiting(platform::File& file, Region r, Region turnstile,
                                        int totalMs, int secondInLinePollUs) {
  using platform::DosError;
  // A lock free at once needs no queueing: the turnstile is taken only by a writer that waits,
  // which saves a remote station two round trips at every uncontended lock.
  if (const DosError first = file.Lock(r.offset, r.length); first != DosError::kLockViolation) {
    return first;
  }
  bool queued = false;  // holds the turnstile: no new reader starts
  int maxPollUs = kMaxPollUs;
  const DosError e = Waiting(
      [&] {
        if (!queued) {
          const DosError t = file.Lock(turnstile.offset, turnstile.length);
          maxPollUs = t == DosError::kLockViolation ? secondInLinePollUs : kMaxPollUs;
          if (t != DosError::kNone) return t;
          queued = true;
        }
        return file.Lock(r.offset, r.length);
      },
      totalMs, &maxPollUs);
  if (queued) file.Unlock(turnstile.offset, turnstile.length);
  return e;
}

namespace {

// The whole time a waiting lock may take: the first phase's T div 55 ticks and the T of the
// retries (scaled as the polls are).
std::int64_t WaitBoundMs(int totalMs) {
  const auto firstMs = static_cast<std::int64_t>((totalMs / 55) * kTickMs);
  return (firstMs + totalMs) * g_wait_percent / 100;
}

// Waits for an exclusive lock until deadlineMs in the operating system (one round trip when
// the holder lets go). A file whose lock call cannot wait comes back at once: it is polled,
// the pauses doubling up to maxPollUs.
platform::DosError WaitForLockUntil(platform::File& file, Region r, std::int64_t deadlineMs,
                                    int maxPollUs) {
  using platform::DosError;
  for (int pause = kFirstPollUs;; pause = std::min(2 * pause, maxPollUs)) {
    const std::int64_t remaining = deadlineMs - platform::NowMs();
    const DosError e = file.LockWithin(r.offset, r.length, false,
                                       static_cast<int>(std::max<std::int64_t>(0, remaining)));
    if (e != DosError::kLockViolation || remaining <= 0) return e;
    if (platform::NowMs() < deadlineMs) platform::SleepUs(pause);
  }
}

}  // namespace

platform::DosError LockExclusiveWaitingRemote(platform::File& file, Region r, Region turnstile,
                                              int totalMs) {
  using platform::DosError;
  if (const DosError first = file.Lock(r.offset, r.length); first != DosError::kLockViolation) {
    return first;
  }
  const std::int64_t deadline = platform::NowMs() + WaitBoundMs(totalMs);
  const DosError t = WaitForLockUntil(file, turnstile, deadline, kRemoteSecondInLinePollUs);
  if (t != DosError::kNone) return t;
  const DosError e = WaitForLockUntil(file, r, deadline, kMaxPollUs);
  file.Unlock(turnstile.offset, turnstile.length);
  return e;
}

platform::DosError LockSharedWaiting(platform::File& file, Region r, Region turnstile, int totalMs,
                                     TurnstilePass* pass) {
  using platform::DosError;
  if (pass->passed_us != kNever && SteadyUs() - pass->passed_us < pass->window_us) {
    const DosError e = file.Lock(r.offset, r.length);
    if (e != DosError::kLockViolation) return e;
  }
  return Waiting(
      [&] {
        // A writer waiting in the turnstile goes first: go on only when it is free.
        const DosError t = file.TestLock(turnstile.offset, turnstile.length);
        if (t != DosError::kNone) return t;
        pass->passed_us = SteadyUs();
        return file.Lock(r.offset, r.length);
      },
      totalMs);
}

}  // namespace tomo::store::share
