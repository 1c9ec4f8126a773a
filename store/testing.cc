/*
 * Forwards the lock-wait scale and the relock window from the store's internal coordination code.
 */
#include "store/testing.h"

#include "store/internal/coordination.h"

namespace tomo::store {

void SetLockWaitScaleForTesting(int percent) {
  share::SetLockWaitScaleForTesting(percent);
}

int RemoteRelockWindowMs() {
  return share::kRemoteAtOnceMs;
}

}  // namespace tomo::store
