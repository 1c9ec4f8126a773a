#include "store/internal/coordination.h"

#include <algorithm>
#include <chrono>

#include "platform/system.h"

namespace tomo::store::share {
namespace {

constexpr double kTickMs = 1000.0 / 18.2;
// A "waiting" first attempt polls, starting at 50 us and doubling up to 2 ms: a lock that is
// free again soon (readers hold their areas for microseconds) is taken soon.
constexpr int kFirstPollUs = 50;
// The readers' turn is slept in slices this long, each ended by a test whether they are idle;
// so many idle tests in a row end it.
constexpr std::int64_t kTurnSliceUs = 100;
constexpr int kIdleTests = 5;

int g_wait_percent = 100;
bool g_hand_over = true;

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

// The whole time Waiting gives an attempt: the polling phase and the 64 ms retries.
int WaitBudgetMs(int totalMs) {
  const std::int64_t firstWaitMs =
      static_cast<std::int64_t>((totalMs / 55) * kTickMs) * g_wait_percent / 100;
  const int retryMs = std::max(1, kRetryMs * g_wait_percent / 100);
  const int retries = totalMs > kRetryMs ? (totalMs - 1) / kRetryMs : 0;
  return static_cast<int>(firstWaitMs) + retries * retryMs;
}

int RemainingMs(std::int64_t deadlineMs) {
  return static_cast<int>(std::max<std::int64_t>(0, deadlineMs - platform::NowMs()));
}

// The locks of the hand-over beside the turnstile.
struct HandOver {
  explicit HandOver(Region turnstile)
      : queue(Geometry::ReadersWaitingBeside(turnstile)),
        gate(Geometry::WriterRunBeside(turnstile)) {}
  Region queue;
  Region gate;
};

void ReleaseGate(platform::File& file, const HandOver& h, WriterPhase* phase) {
  if (!phase || !phase->holds_gate) return;
  file.Unlock(h.gate.offset, h.gate.length);
  phase->holds_gate = false;
}

// A lock call that failed otherwise than by a conflict: the attempt ends with its error.
bool Failed(platform::DosError e) {
  return e != platform::DosError::kNone && e != platform::DosError::kLockViolation;
}

// Whether the writer's run of locks is over: kWriterPhaseUs since its first lock.
bool RunOver(const WriterPhase* phase) {
  return phase && phase->run_start_us != kNever &&
         SteadyUs() - phase->run_start_us >= kWriterPhaseUs;
}

// Whether the readers waiting beside this writer have their turn now (*first), or the error of
// a failed call. A writer's run beside waiting readers holds the gate, so that they sleep until
// the run ends instead of waking at every unlock of it.
platform::DosError ReadersGoFirst(platform::File& file, const HandOver& h, bool quiet,
                                  WriterPhase* phase, bool* first) {
  using platform::DosError;
  *first = false;
  const DosError waiting = quiet ? DosError::kNone : file.TestLock(h.queue.offset, h.queue.length);
  if (Failed(waiting)) return waiting;
  if (waiting == DosError::kNone) {
    ReleaseGate(file, h, phase);
    return DosError::kNone;
  }
  if (phase && phase->run_start_us != kNever && !RunOver(phase)) {
    if (phase->holds_gate) return DosError::kNone;
    const DosError g = file.Lock(h.gate.offset, h.gate.length);
    phase->holds_gate = g == DosError::kNone;
    return Failed(g) ? g : DosError::kNone;
  }
  ReleaseGate(file, h, phase);
  *first = true;
  return DosError::kNone;
}

// Whether the readers have stopped: no area held (r covers them all) and nobody waiting for one.
bool ReadersIdle(platform::File& file, Region r, const HandOver& h) {
  using platform::DosError;
  return file.TestLock(r.offset, r.length) == DosError::kNone &&
         file.TestLock(h.queue.offset, h.queue.length) == DosError::kNone;
}

// The readers' turn: kMaxTurnUs, tested every kTurnSliceUs, or until kIdleTests tests in a row
// find the readers idle (a reader that wanted one read has had it, and the writer goes on
// instead of sleeping through a turn nobody uses; a free moment or two falls between the reads
// of busy readers). A wait in the kernel for every area would end at the first such moment,
// long before the turn is over. The next run starts with the lock after it: readers whose turn
// is over wait at the gate for its end.
void ReadersTurn(platform::File& file, Region r, const HandOver& h, WriterPhase* phase) {
  const std::int64_t start = SteadyUs();
  int idle = 0;
  while (idle < kIdleTests) {
    const std::int64_t left = kMaxTurnUs - (SteadyUs() - start);
    if (left <= 0) break;
    platform::SleepUs(static_cast<int>(std::min(kTurnSliceUs, left)));
    idle = ReadersIdle(file, r, h) ? idle + 1 : 0;
  }
  if (phase) {
    phase->last_turn = idle < kIdleTests ? TurnEnd::kFull : TurnEnd::kIdle;
    phase->holds_gate = file.Lock(h.gate.offset, h.gate.length) == platform::DosError::kNone;
  }
}

// A writer on a local file: readers waiting go first once its run is over (until each holds
// its area, at most kQueueWaitMs), and so do readers reading between the locks of a run that is
// over; a writer waiting in the turnstile goes first too; then the fileblock lock, and when it
// is held, the wait in the kernel holding the turnstile. A run goes on while the writer locks
// again at once (within kMaxTurnUs of its release): reads that slip in between two of its locks
// are no turn of the readers, or a new run would begin at every lock, the run would never grow
// old, and readers would get one read per lock of the writer instead of their turn.
platform::DosError QueuedExclusive(platform::File& file, Region r, Region turnstile, int totalMs,
                                   WriterPhase* phase) {
  using platform::DosError;
  const std::int64_t deadline = platform::NowMs() + WaitBudgetMs(totalMs);
  const HandOver h(turnstile);
  if (phase && (phase->released_us == kNever || SteadyUs() - phase->released_us >= kMaxTurnUs)) {
    phase->run_start_us = kNever;  // after a pause: this lock begins a run
  }
  // One test for the common case, in which neither readers nor another writer wait ("readers
  // waiting" is the byte below the turnstile).
  const DosError anyone = file.TestLock(h.queue.offset, turnstile.offset + 1 - h.queue.offset);
  if (Failed(anyone)) return anyone;
  const bool quiet = anyone == DosError::kNone;
  bool first = false;
  if (const DosError q = ReadersGoFirst(file, h, quiet, phase, &first); q != DosError::kNone) {
    return q;
  }
  bool newRun = first;
  if (first) {
    const DosError q = file.LockWithin(h.queue.offset, h.queue.length, false,
                                       std::min(kQueueWaitMs, RemainingMs(deadline)));
    if (Failed(q)) return q;
    if (q == DosError::kNone) {
      file.Unlock(h.queue.offset, h.queue.length);
      ReadersTurn(file, r, h, phase);
    }
  }
  // Another writer waiting in the turnstile goes first too: a writer that locks again at once
  // would otherwise keep it out for good (an open waits for the fileblock lock as well).
  const DosError queue =
      quiet ? DosError::kNone : file.TestLock(turnstile.offset, turnstile.length);
  if (Failed(queue)) return queue;
  DosError e = queue == DosError::kNone ? file.Lock(r.offset, r.length) : queue;
  if (e == DosError::kLockViolation && queue == DosError::kNone && !first && RunOver(phase)) {
    ReleaseGate(file, h, phase);
    ReadersTurn(file, r, h, phase);  // readers in the way of a run that is over
    newRun = true;
    e = file.Lock(r.offset, r.length);
  }
  if (e == DosError::kLockViolation) {
    e = file.LockWithin(turnstile.offset, turnstile.length, false, RemainingMs(deadline));
    if (e != DosError::kNone) return e;
    e = file.LockWithin(r.offset, r.length, false, RemainingMs(deadline));
    file.Unlock(turnstile.offset, turnstile.length);
    if (queue != DosError::kNone) newRun = true;  // after another writer, a run of its own
  }
  if (e == DosError::kNone && phase && (newRun || phase->run_start_us == kNever)) {
    phase->run_start_us = SteadyUs();
  }
  return e;
}

// A refused reader on a local file: under "readers waiting", past the turnstile (a shared
// lock, let go at once), past a writer's run (the gate, waited for at most twice as long as a run
// lasts: a writer that stopped in the middle of one keeps it), then its own area.
platform::DosError QueuedShared(platform::File& file, Region r, Region turnstile, int totalMs,
                                TurnstilePass* pass) {
  using platform::DosError;
  const std::int64_t deadline = platform::NowMs() + WaitBudgetMs(totalMs);
  const HandOver h(turnstile);
  DosError e = file.LockShared(h.queue.offset, h.queue.length);
  if (Failed(e)) return e;
  const bool queued = e == DosError::kNone;
  e = file.LockWithin(turnstile.offset, turnstile.length, true, RemainingMs(deadline));
  std::int64_t passed = kNever;
  if (e == DosError::kNone) {
    file.Unlock(turnstile.offset, turnstile.length);
    passed = SteadyUs();
    constexpr int kRunMs = static_cast<int>(2 * kWriterPhaseUs / 1000) + 1;  // a run, and slack
    e = file.LockWithin(h.gate.offset, h.gate.length, true,
                        std::min(kRunMs, RemainingMs(deadline)));
    if (e == DosError::kNone) file.Unlock(h.gate.offset, h.gate.length);
  }
  if (!Failed(e) && passed != kNever) {
    e = file.LockWithin(r.offset, r.length, false, RemainingMs(deadline));
  }
  if (queued) file.Unlock(h.queue.offset, h.queue.length);
  if (e == DosError::kNone) {
    pass->passed_us = passed;
    pass->turn_us = std::min(kMaxTurnUs, SteadyUs() - passed);
  }
  return e;
}

}  // namespace

void WriterReleased(WriterPhase& phase) {
  phase.released_us = SteadyUs();
}

void SetHandOverForTesting(bool on) {
  g_hand_over = on;
}

void SetLockWaitScaleForTesting(int percent) {
  g_wait_percent = std::max(1, percent);
}

platform::DosError LockWaiting(platform::File& file, Region r, int totalMs) {
  return Waiting([&] { return file.Lock(r.offset, r.length); }, totalMs);
}

platform::DosError LockExclusiveWaiting(platform::File& file, Region r, Region turnstile,
                                        int totalMs, int secondInLinePollUs, WriterPhase* phase) {
  using platform::DosError;
  if (g_hand_over && file.WaitsForLocks()) {
    return QueuedExclusive(file, r, turnstile, totalMs, phase);
  }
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

// A waiter on a network share: the turnstile, then r, both waited for until the time the
// polling waits give (one round trip each where the wait is passed on to the server); the
// turnstile is let go once r is held or its wait has ended. *passedUs (optional): when the
// turnstile was passed.
platform::DosError QueuedRemote(platform::File& file, Region r, Region turnstile, int totalMs,
                                std::int64_t* passedUs) {
  using platform::DosError;
  const std::int64_t deadline = platform::NowMs() + WaitBudgetMs(totalMs);
  const DosError t = WaitForLockUntil(file, turnstile, deadline, kRemoteSecondInLinePollUs);
  if (t != DosError::kNone) return t;
  if (passedUs) *passedUs = SteadyUs();
  const DosError e = WaitForLockUntil(file, r, deadline, kMaxPollUs);
  file.Unlock(turnstile.offset, turnstile.length);
  return e;
}

}  // namespace

platform::DosError LockExclusiveWaitingRemote(platform::File& file, Region r, Region turnstile,
                                              int totalMs, bool againAtOnce) {
  using platform::DosError;
  const DosError ahead =
      againAtOnce ? file.TestLock(turnstile.offset, turnstile.length) : DosError::kNone;
  if (ahead != DosError::kNone && ahead != DosError::kLockViolation) return ahead;
  if (ahead == DosError::kNone) {
    if (const DosError first = file.Lock(r.offset, r.length); first != DosError::kLockViolation) {
      return first;
    }
  }
  return QueuedRemote(file, r, turnstile, totalMs, nullptr);
}

namespace {

// A refused reader on a network share queues in the turnstile as a waiting writer does: a
// writer that locks again at once then finds the turnstile held and goes after it, where a
// polling reader would meet the lock held at nearly every attempt until its read lock gives up.
platform::DosError QueuedSharedRemote(platform::File& file, Region r, Region turnstile, int totalMs,
                                      TurnstilePass* pass) {
  std::int64_t passed = kNever;
  const platform::DosError e = QueuedRemote(file, r, turnstile, totalMs, &passed);
  if (passed != kNever) {
    pass->passed_us = passed;
    pass->turn_us = kNever;
  }
  return e;
}

}  // namespace

platform::DosError LockSharedWaiting(platform::File& file, Region r, Region turnstile, int totalMs,
                                     TurnstilePass* pass) {
  using platform::DosError;
  if (pass->passed_us != kNever && SteadyUs() - pass->passed_us < pass->Window()) {
    const DosError e = file.Lock(r.offset, r.length);
    if (e != DosError::kLockViolation) return e;
  }
  const auto attempt = [&] {
    // A writer waiting in the turnstile goes first: go on only when it is free.
    const DosError t = file.TestLock(turnstile.offset, turnstile.length);
    if (t != DosError::kNone) return t;
    pass->passed_us = SteadyUs();
    pass->turn_us = kNever;
    return file.Lock(r.offset, r.length);
  };
  if (g_hand_over && file.Remote()) {
    const DosError e = attempt();
    if (e != DosError::kLockViolation) return e;
    return QueuedSharedRemote(file, r, turnstile, totalMs, pass);
  }
  if (!g_hand_over || !file.WaitsForLocks()) return Waiting(attempt, totalMs);
  const DosError e = attempt();
  if (e != DosError::kLockViolation) return e;
  return QueuedShared(file, r, turnstile, totalMs, pass);
}

}  // namespace tomo::store::share
