// A FileSystem for tests that passes every call to another one and can make a chosen call fail:
// the Nth call of a kind (counted from Arm), once or from then on, with a DOS error, (reads
// and writes) by transferring fewer bytes than asked (a short read, a full disk), or by
// throwing std::bad_alloc (memory running out in the middle of a call).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "tests/support/forwarding_file_system.h"

namespace tomo::platform {

enum class FileOp : int {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSync,
  kTruncate,
  kLock,
  kUnlock,
  kClose,
  kRemove,
  kRename,
  kCount
};

struct Fault {
  FileOp op = FileOp::kWrite;
  std::uint64_t nth = 1;    // the first failing call of that kind, counted from 1 after Arm
  bool persistent = false;  // fail every later call of that kind too
  DosError error = DosError::kGeneralFailure;  // kNone with short_transfer for short I/O
  bool short_transfer = false;  // reads and writes: transfer only half (rounded down)
  std::string path_filter;      // when set, only calls on paths containing it count and fail
  bool throws = false;  // the failing call throws std::bad_alloc instead of returning an error
};

// A disk that is full from the first write on: every write to a path containing path_filter
// (every path when empty) transfers half of what it was given.
inline Fault FullDiskFault(std::string path_filter = {}) {
  Fault f;
  f.op = FileOp::kWrite;
  f.error = DosError::kNone;
  f.short_transfer = true;
  f.persistent = true;
  f.path_filter = std::move(path_filter);
  return f;
}

class FaultFileSystem final : public ForwardingFileSystem {
 public:
  explicit FaultFileSystem(FileSystem& base) : ForwardingFileSystem(base) {}

  // Arms a fault and resets the call counters; Disarm removes it.
  void Arm(const Fault& f);
  void Disarm() { armed_ = false; }
  // Calls of a kind since the last Arm (or construction).
  std::uint64_t Calls(FileOp op) const { return counts_[static_cast<int>(op)]; }
  // Number of calls that were failed.
  std::uint64_t Injected() const { return injected_; }
  void ResetCounts() { counts_.fill(0); }

  // True when this call of op on path is to fail; counts the call. A fault that throws
  // throws here.
  bool Hit(FileOp op, const std::string& path);
  const Fault& fault() const { return fault_; }

  DosError Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override;
  DosError Create(const std::string& path, std::unique_ptr<File>* out,
                  unsigned mode = 0666) override;
  DosError CreateNew(const std::string& path, std::unique_ptr<File>* out,
                     unsigned mode = 0666) override;
  // Counted and failed as an open when the file exists (and may), as a create otherwise.
  DosError OpenForOutput(const std::string& path, bool must_be_new, std::unique_ptr<File>* out,
                         OutputTarget* target, unsigned mode = 0666) override;
  DosError Remove(const std::string& path) override;
  DosError Rename(const std::string& from, const std::string& to) override;

 private:
  Fault fault_;
  bool armed_ = false;
  std::array<std::uint64_t, static_cast<int>(FileOp::kCount)> counts_{};
  std::uint64_t injected_ = 0;
};

// Installs a FaultFileSystem over the POSIX one for the lifetime of the object.
class ScopedFaultFiles {
 public:
  ScopedFaultFiles() : fs_(PosixFiles()) { SetFiles(&fs_); }
  ~ScopedFaultFiles() { SetFiles(nullptr); }
  FaultFileSystem& fs() { return fs_; }

 private:
  FaultFileSystem fs_;
};

}  // namespace tomo::platform
