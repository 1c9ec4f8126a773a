/*
 * Moves whole blocks between memory and files and gives each outcome a store number. ReadFully and
 * WriteFully split a transfer into pieces and stop at the first failure; reads go through
 * ReadAtCurrent, which repeats short reads of remote files, and WriteZeros builds on WriteFully.
 * The remaining functions pass the result of one platform call through FromDos.
 */
#include "store/file_io.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/system.h"

namespace tomo::store {

using platform::Files;

platform::IoResult ReadAtCurrent(platform::File& file, std::uint64_t offset, void* buffer,
                                 std::size_t n, int waitMs) {
  platform::IoResult r = file.ReadAt(offset, buffer, n);
  if (!r.ok() || r.transferred == n || !file.Remote()) return r;
  // A network client may still take the file for shorter than another machine has made it
  // (an attribute cache of about a second, inside the client where no call reaches): drop what
  // can be dropped and ask again, with growing pauses, before the end of file counts.
  const std::int64_t end = platform::NowMs() + waitMs;
  // The pauses run 0, 1, 2, 4 and so on up to 64 ms and then stay there; the lower bound of 1 gets
  // the doubling off zero.
  for (int pause = 0;; pause = std::clamp(pause * 2, 1, 64)) {
    platform::SleepMs(pause);
    platform::DosError e = file.RefreshLength();
    if (e == platform::DosError::kNone) e = file.DropCache();
    if (e != platform::DosError::kNone) return {e, 0};
    r = file.ReadAt(offset, buffer, n);
    // The clock is checked after the read, so at least one repeat happens even with waitMs 0. On
    // timeout the short result goes back without an error, so the caller must compare transferred
    // with n.
    if (!r.ok() || r.transferred == n || platform::NowMs() >= end) return r;
  }
}

Status ReadFully(platform::File& file, std::uint64_t offset, void* buffer, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    // For n = 100000 the pieces are 65520 and 34480; n = 0 makes no call and succeeds.
    const std::size_t piece = std::min(kMaxTransfer, n - done);
    platform::IoResult r = ReadAtCurrent(file, offset + done, p + done, piece);
    if (!r.ok()) return FromDos(FileCall::kRead, r.error);
    if (r.transferred < piece) return err::kReadError;
    done += piece;
  }
  return kOk;
}

// Pieces written before a failure stay in the file; undoing them is left to the caller.
Status WriteFully(platform::File& file, std::uint64_t offset, const void* buffer, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t piece = std::min(kMaxTransfer, n - done);
    platform::IoResult r = file.WriteAt(offset + done, p + done, piece);
    if (!r.ok()) return FromDos(FileCall::kWrite, r.error);
    if (r.transferred < piece) return err::kWriteError;
    done += piece;
  }
  return kOk;
}

Status WriteZeros(platform::File& file, std::uint64_t offset, std::uint64_t n, std::size_t piece) {
  static const std::array<std::uint8_t, kMaxTransfer> kZeros{};
  // Keeps each write within kZeros. The caller's piece must be at least 1, or done would never
  // advance.
  piece = std::min(piece, kZeros.size());
  std::uint64_t done = 0;
  while (done < n) {
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(piece, n - done));
    if (Status s = WriteFully(file, offset + done, kZeros.data(), len); s != kOk) return s;
    done += len;
  }
  return kOk;
}

Status OpenFile(const std::string& path, std::unique_ptr<platform::File>* out) {
  return FromDos(FileCall::kOpen, Files().Open(path, platform::OpenMode::kReadWriteNoLink, out));
}

Status CreateFile(const std::string& path, std::unique_ptr<platform::File>* out) {
  return FromDos(FileCall::kCreate, Files().Create(path, out));
}

Status DeleteFile(const std::string& path) {
  return FromDos(FileCall::kDelete, Files().Remove(path));
}

Status CloseFile(std::unique_ptr<platform::File>& file) {
  if (!file) return kOk;
  Status s = FromDos(FileCall::kClose, file->Close());
  // The pointer is dropped even when Close failed, so the error is reported once and a second call
  // returns kOk.
  file.reset();
  return s;
}

Status SyncFile(platform::File& file) {
  // FileCall has no kind for a commit, so its errors are mapped like those of a write.
  return FromDos(FileCall::kWrite, file.Sync());
}

}  // namespace tomo::store
