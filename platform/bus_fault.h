// A guard for reading a file through a shared mapping. When another program shortens a mapped
// file, a read of a page past the new end does not fail: the processor faults and the kernel
// sends SIGBUS, which would end the process. RunCatchingBusFault runs a read with a SIGBUS
// handler that, for a fault inside the given range on the running thread, jumps back out of
// the read and reports it; every other SIGBUS goes to the disposition there was before.
//
// The handler is installed while at least one thread runs a guarded read (or a
// KeepBusFaultHandler lives) and the previous disposition is restored when the last one ends;
// the range and the jump target belong to the thread, so threads may read at once.
#pragma once

#include <cstddef>
#include <memory>

namespace tomo::platform {

// Keeps the handler installed while it lives, so that guarded reads made meanwhile (many
// small ones: the pages of an index) do not install and restore it each time.
class KeepBusFaultHandler {
 public:
  KeepBusFaultHandler();
  ~KeepBusFaultHandler();
  KeepBusFaultHandler(const KeepBusFaultHandler&) = delete;
  KeepBusFaultHandler& operator=(const KeepBusFaultHandler&) = delete;

 private:
  struct Installed;
  std::unique_ptr<Installed> installed_;
};

// Runs read(context). True when it ran to its end; false when it touched a page of
// [begin, begin + length) that is no longer backed by the file: read was left at that access.
// Pre: read owns nothing that needs releasing (no allocation, no lock, no object with a
// destructor), since a fault leaves it by a jump. read may run guarded reads of its own: a
// fault in one of their ranges leaves that inner read only, and a fault in this range alone
// leaves read with every guarded read inside it.
bool RunCatchingBusFault(const void* begin, std::size_t length, void (*read)(void* context),
                         void* context);

}  // namespace tomo::platform
