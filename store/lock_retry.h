// The lock-retry rule of every program that shares a database: a store operation that fails
// with a lock conflict (IsLockConflict) is repeated at once, 20 times without a word; the 21st
// conflict in a row either gives up or asks the user whether to go on ("Try again?", asked by
// the caller's question). Each repeat still waits as long as the store's lock rules let it,
// so the silent repeats take a while: a caller with a screen is told when a run of repeats
// begins and ends, to say on screen that it is waiting for another station.
//
// Use: do { operation(); } while (retry.Again());
//
// UI-free: the question and the notice are functions the caller supplies.
#pragma once

#include <functional>
#include <utility>

namespace tomo::store {

class LockRetry {
 public:
  static constexpr int kSilentRetries = 20;
  // Answers whether to go on after the silent repeats (true: another round of them).
  using Ask = std::function<bool()>;
  // Called with true when a run of silent repeats begins, with false when it ends (the
  // operation got through, failed otherwise, gave up, or the question is about to be asked).
  using WaitNotice = std::function<void(bool waiting)>;

  explicit LockRetry(Ask ask = nullptr, int silent_retries = kSilentRetries)
      : ask_(std::move(ask)), silent_(silent_retries) {}
  ~LockRetry();
  LockRetry(const LockRetry&) = delete;
  LockRetry& operator=(const LockRetry&) = delete;

  void SetWaitNotice(WaitNotice notice) { notice_ = std::move(notice); }

  // Right after a store operation: true means repeat it. Judges the store's last result.
  bool Again();
  // The same for a result the caller has at hand; may_ask false gives up instead of asking.
  bool Again(bool lock_conflict, bool may_ask = true);
  // Forgets a run of conflicts (a new operation starts counting afresh).
  void Reset();
  int count() const { return count_; }
  bool waiting() const { return waiting_; }

 private:
  void Notice(bool waiting);

  Ask ask_;
  int silent_;
  WaitNotice notice_;
  int count_ = 0;
  bool waiting_ = false;
};

// Runs op and repeats it under the rule; true when its last attempt succeeded. op reports
// nothing: the store's result tells.
bool WithLockRetry(LockRetry& retry, const std::function<void()>& op);

}  // namespace tomo::store
