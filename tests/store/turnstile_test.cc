// The turnstile between readers and a waiting writer, on the coordination file's lock regions
// through two opens of one file (their locks conflict as between stations): a reader does not
// start while a writer waits, except within the recheck window of its last pass, and a reader
// in a tight loop cannot keep a writer out.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "store/internal/coordination.h"
#include "tests/support/temp_dir.h"

namespace tomo::store::share {
namespace {

using platform::DosError;

class Turnstile : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir_ / "T.DIA";
    std::unique_ptr<platform::File> made;
    ASSERT_EQ(platform::Files().Create(path, &made), DosError::kNone);
    made.reset();
    ASSERT_EQ(platform::Files().Open(path, platform::OpenMode::kReadWrite, &writer_),
              DosError::kNone);
    ASSERT_EQ(platform::Files().Open(path, platform::OpenMode::kReadWrite, &reader_),
              DosError::kNone);
    SetLockWaitScaleForTesting(2);  // a refused read lock gives up after a few milliseconds
  }
  void TearDown() override { SetLockWaitScaleForTesting(100); }

  static std::int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }

  const Geometry g_{4};
  const Region area_ = g_.ReadLock(7);
  tomo::testing::TempDir dir_;
  std::unique_ptr<platform::File> writer_;
  std::unique_ptr<platform::File> reader_;
};

TEST_F(Turnstile, AReaderWaitsWhileAWriterHoldsItUnlessItPassedItJustNow) {
  struct Case {
    const char* what;
    std::int64_t passed_ago_us;  // -1: never passed
    std::int64_t window_us;
    DosError want;
  };
  const Case cases[] = {
      {"never passed", -1, kTurnstileRecheckUs, DosError::kLockViolation},
      {"passed long ago", 10'000'000, kTurnstileRecheckUs, DosError::kLockViolation},
      {"passed within the window", 0, 60'000'000, DosError::kNone},
  };
  ASSERT_EQ(LockOnce(*writer_, g_.Turnstile()), DosError::kNone);  // a writer waits
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TurnstilePass pass;
    pass.window_us = c.window_us;
    pass.passed_us = c.passed_ago_us < 0 ? kNever : NowUs() - c.passed_ago_us;
    const std::int64_t before = pass.passed_us;
    EXPECT_EQ(LockSharedWaiting(*reader_, area_, g_.Turnstile(), kReadLockMs, &pass), c.want);
    EXPECT_EQ(pass.passed_us, before);  // refused or let in, it did not pass the turnstile anew
    if (c.want == DosError::kNone) {
      ASSERT_EQ(Unlock(*reader_, area_), DosError::kNone);
    }
  }
  // The writer got its lock and left the turnstile: the reader passes and notes the time.
  ASSERT_EQ(Unlock(*writer_, g_.Turnstile()), DosError::kNone);
  TurnstilePass pass;
  const std::int64_t before = NowUs();
  EXPECT_EQ(LockSharedWaiting(*reader_, area_, g_.Turnstile(), kReadLockMs, &pass),
            DosError::kNone);
  EXPECT_GE(pass.passed_us, before);
  ASSERT_EQ(Unlock(*reader_, area_), DosError::kNone);
}

TEST_F(Turnstile, WithinTheWindowAReaderStillWaitsForAWriterThatHoldsTheLock) {
  ASSERT_EQ(LockOnce(*writer_, g_.FileblockLock()), DosError::kNone);
  TurnstilePass pass;
  pass.window_us = 60'000'000;
  pass.passed_us = NowUs();
  EXPECT_EQ(LockSharedWaiting(*reader_, area_, g_.Turnstile(), kReadLockMs, &pass),
            DosError::kLockViolation);
  ASSERT_EQ(Unlock(*writer_, g_.FileblockLock()), DosError::kNone);
}

// Three readers taking and dropping their areas back to back, holding each for a moment (as
// a browse screen's steps do), so that at almost no instant are all areas free: with the real
// recheck window they stop within it, and the waiting writer gets the fileblock lock.
TEST_F(Turnstile, ReadersInTightLoopsCannotKeepAWriterOut) {
  SetLockWaitScaleForTesting(100);  // the writer's full wait of about six seconds
  constexpr int kReaders = 3;
  std::unique_ptr<platform::File> files[kReaders];
  for (auto& f : files) {
    ASSERT_EQ(platform::Files().Open(dir_ / "T.DIA", platform::OpenMode::kReadWrite, &f),
              DosError::kNone);
  }
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      const Region area = g_.ReadLock(10 + i);
      TurnstilePass pass;
      while (!stop.load()) {
        if (LockSharedWaiting(*files[i], area, g_.Turnstile(), kReadLockMs, &pass) !=
            DosError::kNone) {
          continue;
        }
        ++reads;
        const std::int64_t until = NowUs() + 30;  // the read itself
        while (NowUs() < until) {
        }
        Unlock(*files[i], area);
      }
    });
  }
  while (reads.load() < 300) std::this_thread::yield();
  const DosError got =
      LockExclusiveWaiting(*writer_, g_.FileblockLock(), g_.Turnstile(), kFileblockLockMs);
  const long reads_at_lock = reads.load();
  EXPECT_EQ(got, DosError::kNone);
  // While the writer holds the lock the readers get nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(reads.load(), reads_at_lock);
  if (got == DosError::kNone) Unlock(*writer_, g_.FileblockLock());
  stop = true;
  for (auto& t : readers) t.join();
}

// The hand-over's own locks never hold anyone up for long: a reader that stays in "readers
// waiting" (stopped, not killed) costs a writer at most kQueueWaitMs, and a writer that stopped
// in the middle of a run, keeping its gate, costs a waiting reader at most one run.
TEST_F(Turnstile, AStuckWaiterOrGateHolderKeepsNoOneOutForLong) {
  if (!writer_->WaitsForLocks()) GTEST_SKIP() << "lock waits are polled here";
  std::unique_ptr<platform::File> stuck;
  ASSERT_EQ(platform::Files().Open(dir_ / "T.DIA", platform::OpenMode::kReadWrite, &stuck),
            DosError::kNone);
  ASSERT_EQ(stuck->LockShared(g_.ReadersWaiting().offset, 1), DosError::kNone);
  WriterPhase phase;
  EXPECT_EQ(LockExclusiveWaiting(*writer_, g_.FileblockLock(), g_.Turnstile(), kFileblockLockMs,
                                 kMaxPollUs, &phase),
            DosError::kNone);
  // The reader stays waiting: the writer's next lock within its run does not wait for it.
  ASSERT_EQ(Unlock(*writer_, g_.FileblockLock()), DosError::kNone);
  WriterReleased(phase);  // and it locks again at once
  EXPECT_EQ(LockExclusiveWaiting(*writer_, g_.FileblockLock(), g_.Turnstile(), kFileblockLockMs,
                                 kMaxPollUs, &phase),
            DosError::kNone);
  EXPECT_TRUE(phase.holds_gate);  // a run beside waiting readers
  ASSERT_EQ(Unlock(*writer_, g_.FileblockLock()), DosError::kNone);
  ASSERT_EQ(Unlock(*stuck, g_.ReadersWaiting()), DosError::kNone);

  // The writer stops in the middle of its run, keeping the gate, and another holds the
  // fileblock lock for 30 ms: the reader passes the gate after one run's wait at most and gets
  // its area once the lock is free.
  ASSERT_EQ(LockOnce(*stuck, g_.WriterRun()), DosError::kLockViolation);
  std::unique_ptr<platform::File> other;
  ASSERT_EQ(platform::Files().Open(dir_ / "T.DIA", platform::OpenMode::kReadWrite, &other),
            DosError::kNone);
  ASSERT_EQ(LockOnce(*other, g_.FileblockLock()), DosError::kNone);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Unlock(*other, g_.FileblockLock());
  });
  SetLockWaitScaleForTesting(100);
  TurnstilePass pass;
  EXPECT_EQ(LockSharedWaiting(*reader_, area_, g_.Turnstile(), kReadLockMs, &pass),
            DosError::kNone);
  release.join();
  EXPECT_NE(pass.turn_us, kNever);  // it waited, and has its turn
  EXPECT_LE(pass.turn_us, kMaxTurnUs);
  ASSERT_EQ(Unlock(*reader_, area_), DosError::kNone);
}

// A writer that locks again at once goes on with its run while a read slips in between two of
// its locks (waiting for that read is no turn of the readers: were it one, the run would begin
// anew at every lock, never grow old, and readers beside a busy writer would get one read per
// lock of it); once the run is over, readers in its way get their turn (ended early when they
// stop reading), after which the next run holds the gate; after a pause a lock begins a new
// run and gives no turn.
TEST_F(Turnstile, ARunGoesOnThroughReadsBetweenItsLocksUntilItIsOver) {
  if (!writer_->WaitsForLocks()) GTEST_SKIP() << "lock waits are polled here";
  SetLockWaitScaleForTesting(100);
  WriterPhase phase;
  const auto lock = [&] {
    return LockExclusiveWaiting(*writer_, g_.FileblockLock(), g_.Turnstile(), kFileblockLockMs,
                                kMaxPollUs, &phase);
  };
  const auto unlock = [&] {
    ASSERT_EQ(Unlock(*writer_, g_.FileblockLock()), DosError::kNone);
    WriterReleased(phase);
  };
  // The reader holds its area for a moment, as a read does.
  const auto readFor = [&](int ms) {
    EXPECT_EQ(LockOnce(*reader_, area_), DosError::kNone);
    return std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      Unlock(*reader_, area_);
    });
  };
  // The writer locks again while a read holds the reader's area for ms milliseconds.
  const auto lockBesideARead = [&](int ms) {
    std::thread read = readFor(ms);
    const DosError e = lock();
    read.join();
    return e;
  };
  ASSERT_EQ(lock(), DosError::kNone);
  const std::int64_t start = phase.run_start_us;
  ASSERT_NE(start, kNever);
  unlock();

  ASSERT_EQ(lockBesideARead(2 * kWriterPhaseUs / 1000 + 2), DosError::kNone);
  EXPECT_EQ(phase.run_start_us, start) << "a read between two locks began a new run";
  EXPECT_FALSE(phase.holds_gate);
  unlock();

  // Locks again at once until the run is over.
  const auto ageRun = [&] {
    const std::int64_t run = phase.run_start_us;
    while (NowUs() - run < kWriterPhaseUs) {
      ASSERT_EQ(lock(), DosError::kNone);
      unlock();
    }
    EXPECT_EQ(phase.run_start_us, run);
  };
  // The run is over now (it waited longer than a run for the read): the next read in its way
  // is let be for the readers' turn, and a new run begins with the gate held. The reader stops
  // after its read, so the turn ends when it is seen idle (on a machine too busy to show it
  // idle in time the turn runs out: a few tries).
  TurnEnd ended = TurnEnd::kNone;
  for (int attempt = 0; attempt < 5 && ended != TurnEnd::kIdle; ++attempt) {
    if (attempt > 0) ageRun();
    const std::int64_t before = NowUs();
    ASSERT_EQ(lockBesideARead(1), DosError::kNone);
    EXPECT_GE(phase.run_start_us, before);
    EXPECT_TRUE(phase.holds_gate);
    ended = phase.last_turn;
    unlock();
  }
  EXPECT_EQ(ended, TurnEnd::kIdle);

  // A reader reading all through the turn has the whole of it.
  ageRun();
  const std::int64_t second = phase.run_start_us;
  ASSERT_EQ(lockBesideARead(2 * kMaxTurnUs / 1000 + 2), DosError::kNone);
  EXPECT_GT(phase.run_start_us, second);
  EXPECT_EQ(phase.last_turn, TurnEnd::kFull);
  unlock();

  // After a pause longer than a turn the lock begins a run of its own: the gate is let go (no
  // reader waits) and no turn is given, though a read is in the way.
  std::this_thread::sleep_for(std::chrono::microseconds(kMaxTurnUs + 1000));
  const std::int64_t paused = NowUs();
  ASSERT_EQ(lockBesideARead(1), DosError::kNone);
  EXPECT_GE(phase.run_start_us, paused);
  EXPECT_FALSE(phase.holds_gate);
  unlock();
}

// A reader refused by a writer's lock sleeps in the kernel and is woken at the unlock; it still
// gives up after its wait (10399's lock violation), and leaves "readers waiting" behind it.
TEST_F(Turnstile, AWaitingReaderIsWokenAtTheUnlockAndGivesUpAfterItsWait) {
  if (!writer_->WaitsForLocks()) GTEST_SKIP() << "lock waits are polled here";
  ASSERT_EQ(LockOnce(*writer_, g_.FileblockLock()), DosError::kNone);
  TurnstilePass pass;
  EXPECT_EQ(LockSharedWaiting(*reader_, area_, g_.Turnstile(), kReadLockMs, &pass),
            DosError::kLockViolation);
  EXPECT_EQ(writer_->TestLock(g_.ReadersWaiting().offset, 1), DosError::kNone);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Meanwhile the reader waits, marked in "readers waiting".
    EXPECT_EQ(writer_->TestLock(g_.ReadersWaiting().offset, 1), DosError::kLockViolation);
    Unlock(*writer_, g_.FileblockLock());
  });
  SetLockWaitScaleForTesting(100);
  EXPECT_EQ(LockSharedWaiting(*reader_, area_, g_.Turnstile(), kReadLockMs, &pass),
            DosError::kNone);
  release.join();
  EXPECT_EQ(writer_->TestLock(g_.ReadersWaiting().offset, 1), DosError::kNone);
  ASSERT_EQ(Unlock(*reader_, area_), DosError::kNone);
}

}  // namespace
}  // namespace tomo::store::share
