// A FileSystem that passes every call to another one, and a File that passes every call to the
// file it wraps: the bases of the test doubles, which override only the calls they change.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tomo::platform {

// Owns the wrapped file. Each call goes straight to its counterpart there, so overriding one does
// not affect the others: a subclass that changes ReadAt still hands out views from the wrapped
// file unless it overrides ViewForRead as well.
class ForwardingFile : public File {
 public:
  // Takes ownership; base must not be null, since the calls use it unchecked.
  explicit ForwardingFile(std::unique_ptr<File> base) : base_(std::move(base)) {}

  IoResult ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    return base_->ReadAt(offset, buffer, n);
  }
  IoResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) override {
    return base_->WriteAt(offset, buffer, n);
  }
  DosError Size(std::uint64_t* size) override { return base_->Size(size); }
  DosError Truncate(std::uint64_t size) override { return base_->Truncate(size); }
  DosError Sync() override { return base_->Sync(); }
  DosError Lock(std::uint64_t offset, std::uint64_t length) override {
    return base_->Lock(offset, length);
  }
  DosError Unlock(std::uint64_t offset, std::uint64_t length) override {
    return base_->Unlock(offset, length);
  }
  DosError TestLock(std::uint64_t offset, std::uint64_t length) override {
    return base_->TestLock(offset, length);
  }
  DosError LockShared(std::uint64_t offset, std::uint64_t length) override {
    return base_->LockShared(offset, length);
  }
  bool WaitsForLocks() const override { return base_->WaitsForLocks(); }
  DosError LockWithin(std::uint64_t offset, std::uint64_t length, bool shared,
                      int timeoutMs) override {
    return base_->LockWithin(offset, length, shared, timeoutMs);
  }
  bool Remote() const override { return base_->Remote(); }
  DosError DropCache() override { return base_->DropCache(); }
  DosError DropPages() override { return base_->DropPages(); }
  DosError RefreshLength() override { return base_->RefreshLength(); }
  bool StillNamedBy(const std::string& path) override { return base_->StillNamedBy(path); }
  // The reader and its context pass through as they are. A subclass that wants to act around the
  // reader passes a callback of its own and carries the original pair in its context, as CutFile
  // does.
  ViewRead ViewForRead(std::uint64_t offset, std::size_t n, ViewReader read,
                       void* context) override {
    return base_->ViewForRead(offset, n, read, context);
  }
  void ReleaseView(std::uint64_t offset, std::size_t n) override { base_->ReleaseView(offset, n); }
  DosError SetAccess(const FileAccess& access) override { return base_->SetAccess(access); }
  DosError Close() override { return base_->Close(); }

 protected:
  // For overrides that need the wrapped file's behaviour; the ownership stays here.
  File& base() { return *base_; }

 private:
  std::unique_ptr<File> base_;
};

// Files come back from the wrapped system as they are. A subclass that wants to see reads, writes
// or locks must wrap the file itself in every opening call it cares about: Open, Create, CreateNew
// and OpenForOutput.
class ForwardingFileSystem : public FileSystem {
 public:
  // Only a reference is kept, so the wrapped system must outlive this one.
  explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}

  DosError Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    return base_.Open(path, mode, out);
  }
  // A default argument is taken from the static type the call is made through, so overrides repeat
  // 0666 to behave alike when called directly. The mode is then passed on explicitly.
  DosError Create(const std::string& path, std::unique_ptr<File>* out,
                  unsigned mode = 0666) override {
    return base_.Create(path, out, mode);
  }
  DosError CreateNew(const std::string& path, std::unique_ptr<File>* out,
                     unsigned mode = 0666) override {
    return base_.CreateNew(path, out, mode);
  }
  DosError OpenForOutput(const std::string& path, bool must_be_new, std::unique_ptr<File>* out,
                         OutputTarget* target, unsigned mode = 0666) override {
    return base_.OpenForOutput(path, must_be_new, out, target, mode);
  }
  DosError Remove(const std::string& path) override { return base_.Remove(path); }
  DosError Rename(const std::string& from, const std::string& to) override {
    return base_.Rename(from, to);
  }
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  bool IsDirectory(const std::string& path) override { return base_.IsDirectory(path); }
  DosError MakeDirectory(const std::string& path) override { return base_.MakeDirectory(path); }
  DosError List(const std::string& dir, std::vector<DirEntry>* out) override {
    return base_.List(dir, out);
  }
  // Lets a subclass turn a path into the base's form of it, which CutInViewFileSystem stores with
  // its files.
  std::string Resolve(const std::string& path) override { return base_.Resolve(path); }
  DosError AccessOf(const std::string& path, FileAccess* out) override {
    return base_.AccessOf(path, out);
  }

 protected:
  // Calling through this reaches the wrapped system directly and so skips any override in the
  // subclass.
  FileSystem& base() { return base_; }

 private:
  FileSystem& base_;
};

}  // namespace tomo::platform
