// The fileblock lock of a station on a network share, between processes: a writer that finds it
// held waits in the turnstile and then for the lock without polling (the server wakes it when
// the holder lets go), within the lock timeout; a killed holder or a killed waiter blocks no one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/file_system.h"
#include "store/internal/coordination.h"
#include "tests/support/client_cache_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::store::share {
namespace {

using platform::DosError;

// A station in a process of its own that takes one lock region (the fileblock lock, or through
// LockExclusiveWaitingRemote when `wait`), says so on a pipe, and holds it until told to let
// go or killed.
class Station {
 public:
  Station(const std::string& path, Region r, Region turnstile, bool wait) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      std::unique_ptr<platform::File> f;
      if (platform::Files().Open(path, platform::OpenMode::kReadWrite, &f) != DosError::kNone) {
        ::_exit(2);
      }
      const DosError e =
          wait ? LockExclusiveWaitingRemote(*f, r, turnstile, kFileblockLockMs) : LockOnce(*f, r);
      const char c = e == DosError::kNone ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1) ::_exit(3);
      char x;
      if (::read(go[0], &x, 1) != 1) ::_exit(4);
      ::_exit(Unlock(*f, r) == DosError::kNone ? 0 : 5);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ready_ = ready[0];
    go_ = go[1];
  }
  ~Station() {
    if (pid_ > 0 && !reaped_) Kill();
    if (ready_ >= 0) ::close(ready_);
    if (go_ >= 0) ::close(go_);
  }
  // Whether the station got its lock (waits for its answer).
  bool Locked() {
    char c = 0;
    return ::read(ready_, &c, 1) == 1 && c == 'y';
  }
  int Release() {
    const char c = 'g';
    if (::write(go_, &c, 1) != 1) return -1;
    return Reap();
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Reap();
  }

 private:
  int Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid_ = -1;
  int ready_ = -1, go_ = -1;
  bool reaped_ = false;
};

class RemoteLockWait : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<platform::File> made;
    ASSERT_EQ(platform::Files().Create(path_, &made), DosError::kNone);
    made.reset();
    ASSERT_EQ(client_.Open(path_, platform::OpenMode::kReadWrite, &waiter_), DosError::kNone);
    ASSERT_EQ(platform::Files().Open(path_, platform::OpenMode::kReadWrite, &observer_),
              DosError::kNone);
  }
  void TearDown() override { SetLockWaitScaleForTesting(100); }

  // Whether the observer sees the region held by someone else, polling up to about 5 s for it.
  bool SeenHeld(Region r) {
    for (int i = 0; i < 5000; ++i) {
      if (observer_->TestLock(r.offset, r.length) == DosError::kLockViolation) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  const Geometry g_{4};
  const Region lock_ = g_.FileblockLock();
  const Region turnstile_ = g_.Turnstile();
  tomo::testing::TempDir dir_;
  const std::string path_ = dir_ / "R.DIA";
  platform::ClientCacheFileSystem client_{platform::PosixFiles(), /*remote=*/true};
  std::unique_ptr<platform::File> waiter_;
  std::unique_ptr<platform::File> observer_;
};

TEST_F(RemoteLockWait, AWaiterHoldsTheTurnstileAndTakesTheLockWhenTheHolderLetsGoWithoutPolling) {
  Station holder(path_, lock_, turnstile_, false);
  ASSERT_TRUE(holder.Locked());
  int released = -1;
  bool turnstileHeld = false;
  std::thread other([&] {
    turnstileHeld = SeenHeld(turnstile_);  // no new reader starts while the writer waits
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = holder.Release();
  });
  const std::uint64_t before = client_.counters().lock_calls;
  const DosError e = LockExclusiveWaitingRemote(*waiter_, lock_, turnstile_, kFileblockLockMs);
  const std::uint64_t calls = client_.counters().lock_calls - before;
  other.join();
  EXPECT_EQ(released, 0);
  EXPECT_TRUE(turnstileHeld);
  ASSERT_EQ(e, DosError::kNone);
  // The first attempt, the waits for the turnstile and for the lock, the turnstile let go:
  // every further call would be a poll, a round trip each.
  EXPECT_LE(calls, 4u);
  EXPECT_EQ(LockOnce(*observer_, lock_), DosError::kLockViolation);  // the waiter has it
  EXPECT_EQ(LockOnce(*observer_, turnstile_), DosError::kNone);      // and let the turnstile go
}

TEST_F(RemoteLockWait, AKilledHolderLetsTheWaiterIn) {
  Station holder(path_, lock_, turnstile_, false);
  ASSERT_TRUE(holder.Locked());
  std::thread other([&] {
    SeenHeld(turnstile_);
    holder.Kill();
  });
  const DosError e = LockExclusiveWaitingRemote(*waiter_, lock_, turnstile_, kFileblockLockMs);
  other.join();
  EXPECT_EQ(e, DosError::kNone);
  EXPECT_EQ(LockOnce(*observer_, lock_), DosError::kLockViolation);
}

TEST_F(RemoteLockWait, AStuckHolderEndsTheWaitAtTheLockTimeoutWithNothingLeftHeld) {
  SetLockWaitScaleForTesting(2);  // the timeout after about 120 ms
  Station holder(path_, lock_, turnstile_, false);
  ASSERT_TRUE(holder.Locked());
  EXPECT_EQ(LockExclusiveWaitingRemote(*waiter_, lock_, turnstile_, kFileblockLockMs),
            DosError::kLockViolation);
  EXPECT_EQ(holder.Release(), 0);
  EXPECT_EQ(LockOnce(*observer_, turnstile_), DosError::kNone);
  EXPECT_EQ(LockOnce(*observer_, lock_), DosError::kNone);
}

TEST_F(RemoteLockWait, AKilledWaiterLeavesNeitherTurnstileNorLockHeld) {
  ASSERT_EQ(LockOnce(*observer_, lock_), DosError::kNone);
  {
    Station waiting(path_, lock_, turnstile_, true);
    ASSERT_TRUE(SeenHeld(turnstile_));  // it waits in the turnstile
    waiting.Kill();
  }
  // The next writer queues in the turnstile at once and gets the lock when it is let go.
  Station next(path_, lock_, turnstile_, true);
  ASSERT_TRUE(SeenHeld(turnstile_));
  ASSERT_EQ(Unlock(*observer_, lock_), DosError::kNone);
  EXPECT_TRUE(next.Locked());
  EXPECT_EQ(next.Release(), 0);
  EXPECT_EQ(LockOnce(*observer_, lock_), DosError::kNone);
}

TEST_F(RemoteLockWait, AWriterLockingAgainAtOnceLetsTheWriterInTheTurnstileGoFirst) {
  ASSERT_EQ(LockOnce(*waiter_, lock_), DosError::kNone);
  Station next(path_, lock_, turnstile_, true);
  ASSERT_TRUE(SeenHeld(turnstile_));  // it waits in the turnstile
  std::atomic<bool> nextHadIt{false};
  int released = -1;
  std::thread other([&] {
    nextHadIt = next.Locked();
    released = next.Release();
  });
  ASSERT_EQ(Unlock(*waiter_, lock_), DosError::kNone);
  const DosError e = LockExclusiveWaitingRemote(*waiter_, lock_, turnstile_, kFileblockLockMs,
                                                /*againAtOnce=*/true);
  const bool afterNext = nextHadIt;  // read before joining: set only once it held the lock
  other.join();
  EXPECT_EQ(e, DosError::kNone);
  EXPECT_TRUE(afterNext) << "the writer locking again at once went before the waiting one";
  EXPECT_EQ(released, 0);
}

}  // namespace
}  // namespace tomo::store::share
