// Hooks for the tests of the programs built on the store, so that a test can run through the
// lock waits of a database that another process holds.
#pragma once

namespace tomo::store {

// Lock waits take percent / 100 of their time (100 restores the real waits).
void SetLockWaitScaleForTesting(int percent);
// A writer on a network file system that locks again within this many milliseconds of its
// unlock first tests whether another station waits for the lock (one call more): a test that
// wants the calls of a lone lock waits longer than this.
int RemoteRelockWindowMs();

}  // namespace tomo::store
