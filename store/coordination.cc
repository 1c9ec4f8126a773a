#include "store/coordination.h"

#include <algorithm>

#include "platform/system.h"

namespace tomo::store::share {
namespace {

constexpr double kTickMs = 1000.0 / 18.2;
// A "waiting" first attempt polls, starting at 50 us and doubling up to 2 ms: a lock that is
// free again soon (readers hold their areas for microseconds) is taken soon.
constexpr int kFirstPollUs = 50;
constexpr int kMaxPollUs = 2000;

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

platform::DosError LockWaiting(platform::File& file, Region r, int totalMs) {
  using platform::DosError;
  // First attempt: the server would wait T div 55 clock ticks for the lock.
  const std::int64_t firstWaitMs = static_cast<std::int64_t>((totalMs / 55) * kTickMs);
  const std::int64_t deadline = platform::NowMs() + firstWaitMs;
  DosError e = file.Lock(r.offset, r.length);
  for (int pause = kFirstPollUs; e == DosError::kLockViolation && platform::NowMs() < deadline;
       pause = std::min(2 * pause, kMaxPollUs)) {
    platform::SleepUs(pause);
    e = file.Lock(r.offset, r.length);
  }
  // Then attempts without waiting, 64 ms apart, while the counted time is below T.
  for (int counted = kRetryMs; e == DosError::kLockViolation && counted < totalMs;
       counted += kRetryMs) {
    platform::SleepMs(kRetryMs);
    e = file.Lock(r.offset, r.length);
  }
  return e;
}

}  // namespace tomo::store::share
