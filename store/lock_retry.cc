/*
 * Counts lock conflicts in a row and tells the caller whether to repeat the operation, sending the
 * wait notice only when the waiting state really changes.
 */
#include "store/lock_retry.h"

#include "store/isam.h"

namespace tomo::store {

LockRetry::~LockRetry() {
  Notice(false);
}

void LockRetry::Notice(bool waiting) {
  if (waiting == waiting_) return;
  waiting_ = waiting;
  if (notice_) notice_(waiting);
}

bool LockRetry::Again() {
  return Again(!IsamSucceeded() && IsamLockConflict());
}

bool LockRetry::Again(bool lock_conflict, bool may_ask) {
  if (!lock_conflict) {
    Reset();
    return false;
  }
  if (++count_ <= silent_) {
    Notice(true);
    return true;
  }
  // Resetting before the question gives a yes a full new round.
  Reset();
  return may_ask && ask_ ? ask_() : false;
}

void LockRetry::Reset() {
  count_ = 0;
  Notice(false);
}

bool WithLockRetry(LockRetry& retry, const std::function<void()>& op) {
  do {
    op();
  } while (retry.Again());
  return IsamSucceeded();
}

}  // namespace tomo::store
