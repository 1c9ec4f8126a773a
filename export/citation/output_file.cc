/*
 * Collects text in a memory buffer and writes it to a file at a tracked offset. Each way of
 * opening ends in Opened, which either readies the buffer or records the failure and drops the
 * file. From then on failure_ steers everything: once set, writes are skipped, so the result of
 * Close covers the whole run.
 */
#include "export/citation/output_file.h"

#include "store/isam.h"

namespace tomo::citation {

using platform::DosError;

int FileFailure::Number() const {
  if (!failed()) return 0;
  // Tested before the write case, so a write to a drive that is not ready keeps its own number.
  if (error == DosError::kDriveNotReady) return store::err::kDriveNotReady;
  if (disk_full || call == store::FileCall::kWrite) return store::err::kWriteError;
  return store::FromDos(call, error);
}

std::string FileFailure::Text() const {
  if (!failed()) return "no error";
  if (disk_full) return "disk full";
  return "DOS error " + std::to_string(static_cast<int>(error));
}

OutputFile::~OutputFile() {
  if (file_) file_->Close();  // abandoned after a failure: the failure was reported already
}

bool OutputFile::Opened(DosError e, store::FileCall call) {
  if (e != DosError::kNone) {
    failure_ = {call, e, false};
    file_.reset();
    return false;
  }
  buffer_.reserve(kBufferBytes);
  return true;
}

// A file of an open database (a name typed as BOOKS.DAT into the export directory that holds
// the database) is never written: it is refused as access denied.
bool OutputFile::RefusedAsDatabaseFile(const std::string& path, store::FileCall call) {
  if (!store::IsFileOfOpenFileblock(path)) return false;
  Opened(DosError::kAccessDenied, call);
  return true;
}

bool OutputFile::Create(const std::string& path) {
  path_ = path;
  offset_ = start_ = 0;
  if (RefusedAsDatabaseFile(path, store::FileCall::kCreate)) return false;
  return Opened(platform::Files().Create(path, &file_), store::FileCall::kCreate);
}

bool OutputFile::CreateNew(const std::string& path) {
  path_ = path;
  offset_ = start_ = 0;
  if (RefusedAsDatabaseFile(path, store::FileCall::kCreate)) return false;
  return Opened(platform::Files().CreateNew(path, &file_), store::FileCall::kCreate);
}

bool OutputFile::OpenAppend(const std::string& path, bool* created) {
  path_ = path;
  *created = false;
  if (RefusedAsDatabaseFile(path, store::FileCall::kOpen)) return false;
  platform::FileSystem& fs = platform::Files();
  *created = !fs.Exists(path);
  if (*created) return Create(path);
  if (!Opened(fs.Open(path, platform::OpenMode::kReadWrite, &file_), store::FileCall::kOpen)) {
    return false;
  }
  // Appending to a file of 1000 bytes sets both offsets to 1000: the first flush lands at its end,
  // and bytes_written() starts at 0.
  const DosError e = file_->Size(&offset_);
  start_ = offset_;
  return Opened(e, store::FileCall::kOpen);
}

bool OutputFile::WriteOut(std::string_view bytes) {
  const platform::IoResult r = file_->WriteAt(offset_, bytes.data(), bytes.size());
  offset_ += r.transferred;
  if (!r.ok()) {
    // A short write carries no error code: 4096 bytes asked and 1000 transferred counts as a full
    // disk.
    failure_ = {store::FileCall::kWrite, r.error, false};
  } else if (r.transferred < bytes.size()) {
    failure_ = {store::FileCall::kWrite, DosError::kNone, true};
  }
  return ok();
}

bool OutputFile::FlushBuffer() {
  if (!file_ || !ok()) return false;
  if (buffer_.empty()) return true;
  WriteOut(buffer_);
  // Emptied even after a failed write, since nothing is retried.
  buffer_.clear();
  return ok();
}

tix::WriteStatus OutputFile::Write(std::string_view bytes) {
  if (!file_ && ok()) failure_ = {store::FileCall::kWrite, DosError::kInvalidHandle, false};
  if (!ok()) return Status();
  // With 262000 bytes buffered, 200 more would pass 262144, so the buffer goes out first and the
  // 200 start a new one.
  if (buffer_.size() + bytes.size() > kBufferBytes && !FlushBuffer()) return Status();
  // The buffer is empty by now, flushed above or never filled, so writing directly keeps the bytes
  // in order.
  if (bytes.size() >= kBufferBytes) {
    WriteOut(bytes);  // a large block goes out as it is, without a copy
  } else {
    buffer_.append(bytes);
  }
  return Status();
}

bool OutputFile::Close() {
  if (!file_) return ok();
  FlushBuffer();
  const DosError e = file_->Close();
  file_.reset();
  // An earlier write failure is kept over the one from closing.
  if (ok() && e != DosError::kNone) failure_ = {store::FileCall::kClose, e, false};
  return ok();
}

void OutputFile::Discard() {
  if (file_) file_->Close();
  file_.reset();
  buffer_.clear();
  if (!path_.empty()) platform::Files().Remove(path_);  // ignored: nothing was written to keep
}

}  // namespace tomo::citation
