// The store half of the benchmark: the workloads on the keyed record store through its public
// operations, exactly as the application calls them (fileblock lock, operations, unlock per
// change; reads with NoLockCheck false). Writes are not forced to disk per operation; the
// explicit flush (FileblockFlushAll) is measured apart.
#pragma once

#include <cstdint>
#include <string>

#include "bench/dataset.h"

namespace tomo::bench {

// The page pool of BTInitIsam: HeapToLeave = FreeMemory() - pool_bytes.
struct StorePool {
  std::string name;  // "app" (the application's 8 buffers) or "large"
  std::int64_t pool_bytes = 0;
};
inline constexpr std::int64_t kAppPoolBytes = 20'000;
inline constexpr std::int64_t kLargePoolBytes = 4'000'000;

// Runs the plan's workloads in fileblocks under dir (o1, o2) and gives the figures by row key.
// The store is initialised shared (NetMode 1, fileblocks opened Shared) as the application
// runs it; when network mode cannot start, single-user mode is used and mode says so.
SideResults RunStore(const Plan& plan, const std::string& dir, const StorePool& pool,
                     std::string& mode);

}  // namespace tomo::bench
