// A FileSystem for tests that behaves like the client of a network file system at its least
// coherent. Every open file is a client of its own: it keeps each 4 KiB page it has read and the
// length it last learned, and serves them until DropCache() or DropPages() (the pages),
// RefreshLength() (the length) or its own writes change them, so another open file's writes
// stay invisible to it. Writes are held back as well: they reach the
// underlying file only at Sync() or Close(), as with a client's write-behind. Locks and
// everything else go straight to the underlying file system.
//
// With lookup copies, each file also keeps the whole content it had at the open when it is at
// most kLookupCopyBytes long, as a GlusterFS client does from the lookup of a name (its
// quick-read): reads are served from that copy until DropCache() or an own write or truncate
// drops it; DropPages() leaves it.
//
// With a grant pause, each unlock is followed by that long a pause, as a server that hands a
// released lock to a station waiting for it before the one that released it asks again.
//
// The counters tell a test whether a store relied on coherence it does not have: a read that
// served bytes differing from the file, and a lock released while some file still held writes
// back; and how many calls, each a round trip to a real client's server, an operation made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/forwarding_file_system.h"

namespace tomo::platform {

class ClientCacheFileSystem final : public ForwardingFileSystem {
 public:
  static constexpr std::uint64_t kLookupCopyBytes = 64 * 1024;

  // remote: what the files answer to Remote(); false makes a client that claims to be local.
  ClientCacheFileSystem(FileSystem& base, bool remote, bool lookupCopies = false)
      : ForwardingFileSystem(base), remote_(remote), lookup_copies_(lookupCopies) {}

  struct Counters {
    std::uint64_t stale_reads = 0;               // reads that served out-of-date bytes
    std::uint64_t early_ends = 0;                // reads ended early by an out-of-date length
    std::uint64_t unlocks_with_held_writes = 0;  // Unlock calls while writes were held back
    std::uint64_t drops = 0;                     // DropCache calls
    std::uint64_t page_drops = 0;                // DropPages calls
    std::uint64_t length_refreshes = 0;          // RefreshLength calls
    std::uint64_t syncs = 0;                     // Sync calls
    std::uint64_t reads = 0;                     // ReadAt calls
    std::uint64_t writes = 0;                    // WriteAt calls
    std::uint64_t lock_calls = 0;                // Lock, Unlock and TestLock calls
    // The calls a client on a network sends to its server or its client daemon, one round trip
    // each (a client that does not cache passes every read and write on; DropCache reaches a
    // FUSE client's daemon, DropPages stays in the kernel).
    std::uint64_t RoundTrips() const {
      return reads + writes + syncs + lock_calls + length_refreshes + drops;
    }
  };
  const Counters& counters() const { return counters_; }
  void SetGrantPauseUs(int us) { grant_pause_us_ = us; }
  void ResetCounters() { counters_ = Counters{}; }

  DosError Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override;
  DosError Create(const std::string& path, std::unique_ptr<File>* out, unsigned mode) override;
  DosError CreateNew(const std::string& path, std::unique_ptr<File>* out, unsigned mode) override;
  DosError OpenForOutput(const std::string& path, bool must_be_new, std::unique_ptr<File>* out,
                         OutputTarget* target, unsigned mode) override;

 private:
  friend class CachedFile;
  DosError Wrap(DosError e, std::unique_ptr<File>* out);

  bool remote_;
  bool lookup_copies_;
  Counters counters_;
  int held_writers_ = 0;  // open files with writes not yet passed on
  int grant_pause_us_ = 0;
};

}  // namespace tomo::platform
