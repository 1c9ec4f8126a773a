// Process services of the platform layer: the clock, pauses, free memory and randomness.
#pragma once

#include <cstdint>
#include <optional>

namespace tomo::platform {

// Milliseconds of a monotonic clock.
std::int64_t NowMs();
void SleepMs(int ms);
void SleepUs(int us);

// Free memory in bytes, as the DOS programs saw their free heap: MemAvailable of the system,
// read once per process (so successive start-up computations agree), less what AllocateHeap
// has taken since. A test can replace the figure.
std::int64_t FreeMemory();
void SetFreeMemoryForTesting(std::optional<std::int64_t> bytes);
// Accounting of the simulated heap used by fixed pools (the store's page buffers).
void AllocateHeap(std::int64_t bytes);
void ReleaseHeap(std::int64_t bytes);

// A random number in [lo, hi], seeded from the clock and the process id.
int RandomInRange(int lo, int hi);

}  // namespace tomo::platform
