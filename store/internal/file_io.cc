/*
 * Turns the platform layer's single reads and writes into transfers that either complete or return
 * an error, and makes, opens, renames and deletes the database's files. Reads pass through
 * ReadAtCurrent, which waits out a stale remote length; zero filling passes through WriteFully.
 * Creation first lets NewFileAccess choose mode and group from a sibling file or the directory,
 * then applies them. The path calls return a DosError, which thin wrappers turn into a Status. No
 * changing state is kept here between calls.
 */
#include "store/internal/file_io.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include <fstream>

#include "platform/privilege.h"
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
  // The pauses run 0, 1, 2, 4 up to 64 ms, so the first repeat comes at once. The deadline is
  // tested only after a read, so even waitMs 0 gets one repeat.
  for (int pause = 0;; pause = std::clamp(pause * 2, 1, 64)) {
    platform::SleepMs(pause);
    platform::DosError e = file.RefreshLength();
    if (e == platform::DosError::kNone) e = file.DropCache();
    if (e != platform::DosError::kNone) return {e, 0};
    // Reads the whole range again from offset, not just the missing tail. At the deadline the
    // short count is returned as a success, and the caller must compare it with n.
    r = file.ReadAt(offset, buffer, n);
    if (!r.ok() || r.transferred == n || platform::NowMs() >= end) return r;
  }
}

// For 100,000 bytes the pieces are 65,520 and 34,480, each with its own remote wait. After an
// error the buffer may be partly filled; n of 0 succeeds without a read.
Status ReadFully(platform::File& file, std::uint64_t offset, void* buffer, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < n) {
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

// piece must be at least 1, or done would never advance. With the default, 4,000 bytes go out as
// 1,536, 1,536 and 928.
Status WriteZeros(platform::File& file, std::uint64_t offset, std::uint64_t n, std::size_t piece) {
  static const std::array<std::uint8_t, kMaxTransfer> kZeros{};
  piece = std::min(piece, kZeros.size());
  std::uint64_t done = 0;
  while (done < n) {
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(piece, n - done));
    if (Status s = WriteFully(file, offset + done, kZeros.data(), len); s != kOk) return s;
    done += len;
  }
  return kOk;
}

namespace {

constexpr unsigned kNoOthers = 0770;
constexpr unsigned kNoExecute = 0666;
constexpr unsigned kSecurityBits = 0660;

// The process's umask, without changing it (umask(2) can only be read by setting it).
unsigned CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
  }
  // Used when no "Umask:" line could be read, for example where /proc is not mounted.
  return 022;
}

bool IsSecurityFile(const std::string& path) {
  std::string base = platform::BaseName(path);
  // Upper-casing makes the match ignore case; the cast keeps toupper defined for bytes above 127.
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return base.rfind("TOMOSEC.", 0) == 0;
}

}  // namespace

std::string PathWithExtension(const std::string& path, const char* ext) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot in a directory name is no extension: "a.b/BOOKS" becomes "a.b/BOOKS.DAT".
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ext ? path.substr(0, dot) : path) + "." + ext;
}

platform::FileAccess NewFileAccess(const std::string& path) {
  platform::FileAccess access;
  bool found = false;
  for (const char* model : {"DAT", "SAV"}) {
    const std::string p = PathWithExtension(path, model);
    // A path is never its own model, so a new DAT file looks to SAV next.
    if (p != path && Files().AccessOf(p, &access) == platform::DosError::kNone) {
      access.mode &= kNoExecute;
      found = true;
      break;
    }
  }
  const std::string dir = platform::DirName(path);
  if (!found) {
    if (Files().AccessOf(dir, &access) != platform::DosError::kNone) {
      access.mode = 0777;
      access.group = static_cast<unsigned>(::getegid());
    }
    // A new security database: read and write for its owner and group, as a shared one needs.
    const unsigned bits = IsSecurityFile(path) ? kSecurityBits : access.mode & kNoExecute;
    // Directory 0775 with umask 022 gives 0644. With set-group-id (2775) only the umask's owner
    // bits count, so the group keeps write: 0660.
    const unsigned mask = CurrentUmask();
    // A set-group-id directory: its group shares what is made in it, and only its group.
    access.mode = (access.mode & S_ISGID) ? bits & ~(mask & 0700) & kNoOthers : bits & ~mask;
  }
  // Applies to modes copied from a model too, so a sibling open to others does not pass that on.
  if (IsSecurityFile(path) || platform::IsSharedDirectory(dir)) access.mode &= kNoOthers;
  return access;
}

platform::DosError OpenDatabaseFile(const std::string& path, platform::OpenMode mode,
                                    std::unique_ptr<platform::File>* out) {
  platform::SharedFileAccess group(path);
  return Files().Open(path, mode, out);
}

platform::DosError CreateDatabaseFile(const std::string& path,
                                      std::unique_ptr<platform::File>* out) {
  const platform::FileAccess access = NewFileAccess(path);
  platform::SharedFileAccess group(path);
  const platform::DosError e = Files().CreateNew(path, out, access.mode);
  // Best effort: a maker outside the database's group keeps its own group, but the bits hold.
  if (e == platform::DosError::kNone) (*out)->SetAccess(access);
  return e;
}

platform::DosError RemoveDatabaseFile(const std::string& path) {
  platform::SharedFileAccess group(path);
  return Files().Remove(path);
}

platform::DosError RenameDatabaseFile(const std::string& from, const std::string& to) {
  // The guard follows the target path, not the source, and lasts until the rename returns.
  platform::SharedFileAccess group(to);
  return Files().Rename(from, to);
}

Status FromDosFileCall(FileCall call, platform::DosError e) {
  // Tested before FromDos, so a permission refusal keeps its own number whatever the call was.
  return e == platform::DosError::kAccessDenied ? err::kAccessDenied : FromDos(call, e);
}

Status OpenFile(const std::string& path, std::unique_ptr<platform::File>* out) {
  return FromDosFileCall(FileCall::kOpen,
                         OpenDatabaseFile(path, platform::OpenMode::kReadWriteNoLink, out));
}

Status CreateNewFile(const std::string& path, std::unique_ptr<platform::File>* out) {
  return FromDosFileCall(FileCall::kCreate, CreateDatabaseFile(path, out));
}

Status DeleteFile(const std::string& path) {
  return FromDosFileCall(FileCall::kDelete, RemoveDatabaseFile(path));
}

Status CloseFile(std::unique_ptr<platform::File>& file) {
  if (!file) return kOk;
  Status s = FromDos(FileCall::kClose, file->Close());
  // The handle is dropped even when Close fails, so that error is reported once and a second call
  // returns kOk.
  file.reset();
  return s;
}

Status SyncFile(platform::File& file) {
  return FromDos(FileCall::kWrite, file.Sync());
}

}  // namespace tomo::store
