// A FileSystem that passes every call to another one: the base of the test doubles, which
// override only the calls they change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tomo::platform {

// Holds another file system by reference and hands calls on with their arguments and results
// unchanged, so a subclass overrides just the calls whose behaviour it alters. The base is a
// separate object: what it calls inside itself does not come back to a subclass's overrides.
class ForwardingFileSystem : public FileSystem {
 public:
  // base is not owned and must outlive this object.
  explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}

  // The File in *out comes straight from base_, so its reads, writes and locks bypass this object;
  // a subclass that alters those has to wrap the File.
  DosError Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    return base_.Open(path, mode, out);
  }
  // A default argument follows the static type of the call, so 0666 is repeated here to match
  // FileSystem.
  DosError Create(const std::string& path, std::unique_ptr<File>* out,
                  unsigned mode = 0666) override {
    return base_.Create(path, out, mode);
  }
  DosError CreateNew(const std::string& path, std::unique_ptr<File>* out,
                     unsigned mode = 0666) override {
    return base_.CreateNew(path, out, mode);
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
  std::string Resolve(const std::string& path) override { return base_.Resolve(path); }

 protected:
  // Lets an override do its own part and still reach the real operation.
  FileSystem& base() { return base_; }

 private:
  FileSystem& base_;
};

}  // namespace tomo::platform
