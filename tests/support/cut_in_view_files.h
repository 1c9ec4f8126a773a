// A file system for tests of the mapped read: files are the POSIX ones and hand out their read
// view, and a file can be cut short at the moment a reader has been given its view, as another
// program truncating the data file outside the locks would: the pages the reader is about to
// copy are gone under it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/forwarding_file_system.h"

namespace tomo::testing {

class CutInViewFileSystem final : public platform::ForwardingFileSystem {
 public:
  CutInViewFileSystem() : ForwardingFileSystem(platform::PosixFiles()) { platform::SetFiles(this); }
  ~CutInViewFileSystem() override { platform::SetFiles(nullptr); }

  // The next view of a file whose path contains `part` cuts that file to `size` bytes just
  // before its reader runs.
  void CutAtNextView(const std::string& part, std::uint64_t size) {
    part_ = part;
    size_ = size;
    armed_ = true;
  }
  int cuts() const { return cuts_; }
  // Views given out so far of files whose path contains `part`.
  int views(const std::string& part) const {
    int n = 0;
    for (const std::string& path : viewed_) n += path.find(part) != std::string::npos;
    return n;
  }

  platform::DosError Open(const std::string& path, platform::OpenMode mode,
                          std::unique_ptr<platform::File>* out) override {
    return Wrap(path, base().Open(path, mode, out), out);
  }
  platform::DosError Create(const std::string& path, std::unique_ptr<platform::File>* out,
                            unsigned mode = 0666) override {
    return Wrap(path, base().Create(path, out, mode), out);
  }
  platform::DosError CreateNew(const std::string& path, std::unique_ptr<platform::File>* out,
                               unsigned mode = 0666) override {
    return Wrap(path, base().CreateNew(path, out, mode), out);
  }

 private:
  // Forwards everything; only a view of the armed file is cut under its reader.
  class CutFile final : public platform::ForwardingFile {
   public:
    CutFile(CutInViewFileSystem& fs, std::unique_ptr<platform::File> base, std::string path)
        : ForwardingFile(std::move(base)), fs_(fs), path_(std::move(path)) {}
    platform::ViewRead ViewForRead(std::uint64_t offset, std::size_t n, platform::ViewReader read,
                                   void* context) override {
      fs_.viewed_.push_back(path_);
      if (!fs_.armed_ || path_.find(fs_.part_) == std::string::npos) {
        return base().ViewForRead(offset, n, read, context);
      }
      fs_.armed_ = false;
      struct Cut {
        const char* path;
        off_t size;
        platform::ViewReader read;
        void* context;
        int* cuts;
      } cut{path_.c_str(), static_cast<off_t>(fs_.size_), read, context, &fs_.cuts_};
      return base().ViewForRead(
          offset, n,
          [](const std::uint8_t* view, void* c) {
            const Cut& cut = *static_cast<const Cut*>(c);
            if (::truncate(cut.path, cut.size) == 0) ++*cut.cuts;
            cut.read(view, cut.context);
          },
          &cut);
    }

   private:
    CutInViewFileSystem& fs_;
    std::string path_;
  };

  platform::DosError Wrap(const std::string& path, platform::DosError e,
                          std::unique_ptr<platform::File>* out) {
    if (e == platform::DosError::kNone) {
      *out = std::make_unique<CutFile>(*this, std::move(*out), base().Resolve(path));
    }
    return e;
  }

  std::string part_;
  std::uint64_t size_ = 0;
  bool armed_ = false;
  int cuts_ = 0;
  std::vector<std::string> viewed_;
};

}  // namespace tomo::testing
