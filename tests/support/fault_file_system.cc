/*
 * Passes file system calls on to another layer and fails the ones a test has chosen. The opening
 * calls ask Hit first and then hand back the base's file inside a FaultFile, whose own operations
 * ask the same FaultFileSystem. The armed fault and the counters are therefore shared by all files
 * opened through it, and it must outlive them. Hit both counts and decides, so an operation must
 * ask it exactly once.
 */
#include "tests/support/fault_file_system.h"

#include <new>

namespace tomo::platform {
namespace {

class FaultFile final : public File {
 public:
  // The path is kept as the caller spelled it, not resolved, and Hit matches the fault's
  // path_filter against that spelling.
  FaultFile(FaultFileSystem& fs, std::unique_ptr<File> base, std::string path)
      : fs_(fs), base_(std::move(base)), path_(std::move(path)) {}

  IoResult ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    if (fs_.Hit(FileOp::kRead, path_)) {
      // Half of n, rounded down: a request for 5 bytes becomes 2, and one for 1 byte becomes 0.
      // The base's own result is returned, so fault().error plays no part in a short transfer.
      if (fs_.fault().short_transfer) return base_->ReadAt(offset, buffer, n / 2);
      return {fs_.fault().error, 0};
    }
    return base_->ReadAt(offset, buffer, n);
  }
  IoResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) override {
    if (fs_.Hit(FileOp::kWrite, path_)) {
      // The first half really reaches the file, so the caller is left with a partly written block
      // to deal with.
      if (fs_.fault().short_transfer) return base_->WriteAt(offset, buffer, n / 2);
      return {fs_.fault().error, 0};
    }
    return base_->WriteAt(offset, buffer, n);
  }
  DosError Size(std::uint64_t* size) override { return base_->Size(size); }
  DosError Truncate(std::uint64_t size) override {
    return fs_.Hit(FileOp::kTruncate, path_) ? fs_.fault().error : base_->Truncate(size);
  }
  DosError Sync() override {
    return fs_.Hit(FileOp::kSync, path_) ? fs_.fault().error : base_->Sync();
  }
  DosError Lock(std::uint64_t offset, std::uint64_t length) override {
    return fs_.Hit(FileOp::kLock, path_) ? fs_.fault().error : base_->Lock(offset, length);
  }
  DosError Unlock(std::uint64_t offset, std::uint64_t length) override {
    return fs_.Hit(FileOp::kUnlock, path_) ? fs_.fault().error : base_->Unlock(offset, length);
  }
  // Lock, TestLock, LockShared and LockWithin share the kLock counter: a Lock followed by a
  // TestLock makes the latter call number 2. Unlock has its own.
  DosError TestLock(std::uint64_t offset, std::uint64_t length) override {
    return fs_.Hit(FileOp::kLock, path_) ? fs_.fault().error : base_->TestLock(offset, length);
  }
  DosError LockShared(std::uint64_t offset, std::uint64_t length) override {
    return fs_.Hit(FileOp::kLock, path_) ? fs_.fault().error : base_->LockShared(offset, length);
  }
  bool WaitsForLocks() const override { return base_->WaitsForLocks(); }
  DosError LockWithin(std::uint64_t offset, std::uint64_t length, bool shared,
                      int timeoutMs) override {
    return fs_.Hit(FileOp::kLock, path_) ? fs_.fault().error
                                         : base_->LockWithin(offset, length, shared, timeoutMs);
  }
  bool Remote() const override { return base_->Remote(); }
  DosError DropCache() override { return base_->DropCache(); }
  DosError DropPages() override { return base_->DropPages(); }
  DosError RefreshLength() override { return base_->RefreshLength(); }
  bool StillNamedBy(const std::string& path) override { return base_->StillNamedBy(path); }
  DosError Close() override {
    DosError e = base_->Close();  // the descriptor is released even when the call "fails"
    // Asked after the base has closed, so even a fault that throws leaves no descriptor open.
    return fs_.Hit(FileOp::kClose, path_) ? fs_.fault().error : e;
  }

 private:
  FaultFileSystem& fs_;
  std::unique_ptr<File> base_;
  std::string path_;
};

}  // namespace

void FaultFileSystem::Arm(const Fault& f) {
  fault_ = f;
  armed_ = true;
  counts_.fill(0);
  injected_ = 0;
}

bool FaultFileSystem::Hit(FileOp op, const std::string& path) {
  // With a filter armed, calls on other paths are not counted, so nth means the nth matching call.
  // Unarmed, calls on every path count.
  if (armed_ && !fault_.path_filter.empty() && path.find(fault_.path_filter) == std::string::npos)
    return false;
  // Counted before the kind is compared, so Calls() also answers for kinds the fault does not
  // concern.
  std::uint64_t n = ++counts_[static_cast<int>(op)];
  if (!armed_ || op != fault_.op) return false;
  // With nth = 3, calls 1 and 2 pass and call 3 fails; call 4 fails only when persistent.
  bool hit = fault_.persistent ? n >= fault_.nth : n == fault_.nth;
  if (hit) ++injected_;
  if (hit && fault_.throws) throw std::bad_alloc();
  return hit;
}

DosError FaultFileSystem::Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) {
  if (Hit(FileOp::kOpen, path)) return fault_.error;
  // Opened into a local first, so *out stays untouched when the base fails.
  std::unique_ptr<File> f;
  DosError e = base().Open(path, mode, &f);
  if (e == DosError::kNone) *out = std::make_unique<FaultFile>(*this, std::move(f), path);
  return e;
}

DosError FaultFileSystem::Create(const std::string& path, std::unique_ptr<File>* out,
                                 unsigned mode) {
  if (Hit(FileOp::kCreate, path)) return fault_.error;
  std::unique_ptr<File> f;
  DosError e = base().Create(path, &f, mode);
  if (e == DosError::kNone) *out = std::make_unique<FaultFile>(*this, std::move(f), path);
  return e;
}

DosError FaultFileSystem::CreateNew(const std::string& path, std::unique_ptr<File>* out,
                                    unsigned mode) {
  if (Hit(FileOp::kCreate, path)) return fault_.error;
  std::unique_ptr<File> f;
  DosError e = base().CreateNew(path, &f, mode);
  if (e == DosError::kNone) *out = std::make_unique<FaultFile>(*this, std::move(f), path);
  return e;
}

DosError FaultFileSystem::OpenForOutput(const std::string& path, bool must_be_new,
                                        std::unique_ptr<File>* out, OutputTarget* target,
                                        unsigned mode) {
  *target = {};
  // An existing file is opened, a missing one made: each counts (and fails) as its kind.
  const FileOp op = !must_be_new && base().Exists(path) ? FileOp::kOpen : FileOp::kCreate;
  // The target has been cleared by now, so an injected failure leaves it empty and the base is
  // never asked to open anything.
  if (Hit(op, path)) return fault_.error;
  std::unique_ptr<File> f;
  DosError e = base().OpenForOutput(path, must_be_new, &f, target, mode);
  if (e == DosError::kNone) *out = std::make_unique<FaultFile>(*this, std::move(f), path);
  return e;
}

DosError FaultFileSystem::Remove(const std::string& path) {
  return Hit(FileOp::kRemove, path) ? fault_.error : base().Remove(path);
}

DosError FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  // Only the old name is matched against the filter; a filter that fits just the new name lets the
  // rename through uncounted.
  return Hit(FileOp::kRename, from) ? fault_.error : base().Rename(from, to);
}

}  // namespace tomo::platform
