// POSIX implementation of the file seam: errno to DOS codes, case-blind path resolution and
// open-file-description byte-range locks.
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/bus_fault.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace tomo::platform {
namespace {

// The one translation of errno into DOS codes.
DosError FromErrno(int e) {
  switch (e) {
    case 0:
      return DosError::kNone;
    case ENOENT:
      return DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return DosError::kAccessDenied;
    case EBADF:
      return DosError::kInvalidHandle;
    case ENOMEM:
      return DosError::kOutOfMemory;
    case EINVAL:
      return DosError::kInvalidAccess;
    case EXDEV:
      return DosError::kNotSameDevice;
    case EIO:
      return DosError::kDriveNotReady;
    case EAGAIN:
      return DosError::kLockViolation;
    case EEXIST:
    case ENOTEMPTY:
      return DosError::kFileExists;
    default:
      return DosError::kGeneralFailure;
  }
}

bool LExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool AsciiEqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// First case-blind match of name in dir (byte order), or "" when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (AsciiEqualNoCase(n, name) && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

std::string ResolveCaseBlind(const std::string& path) {
  if (path.empty() || LExists(path)) return path;
  std::vector<std::string> parts;
  std::size_t i = 0;
  const bool absolute = path[0] == '/';
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  std::string cur = absolute ? "/" : "";
  bool lost = false;  // once a component is missing, the rest is kept as given
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    std::string next = cur.empty() ? part : (cur.back() == '/' ? cur + part : cur + "/" + part);
    if (!lost && part != "." && part != ".." && !LExists(next)) {
      std::string m = FindNoCase(cur.empty() ? "." : cur, part);
      if (!m.empty()) {
        next = cur.empty() ? m : (cur.back() == '/' ? cur + m : cur + "/" + m);
      } else {
        lost = true;
      }
    }
    cur = next;
  }
  if (!path.empty() && path.back() == '/' && (cur.empty() || cur.back() != '/')) cur += '/';
  return cur;
}

// ---- bounded lock waits -------------------------------------------------------------------
//
// F_OFD_SETLKW waits in the kernel until the conflicting locks go, with no timeout of its own.
// A per-wait POSIX timer sends SIGRTMIN + 5 to the waiting thread at the deadline and every
// millisecond after it (a signal sent just before the wait began is followed by another), and
// the signal's empty handler, installed without SA_RESTART, makes the wait end with EINTR.

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

int LockWakeSignal() {
  return SIGRTMIN + 5;
}

extern "C" void OnLockWake(int) {}

// Installs the handler once; false when the signal already serves someone else.
bool LockWakeSignalReady() {
  static const bool ready = [] {
    struct sigaction old;
    std::memset(&old, 0, sizeof old);
    if (::sigaction(LockWakeSignal(), nullptr, &old) != 0) return false;
    if ((old.sa_flags & SA_SIGINFO) != 0 ||
        (old.sa_handler != SIG_DFL && old.sa_handler != OnLockWake)) {
      return false;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnLockWake;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(LockWakeSignal(), &sa, nullptr) == 0;
  }();
  return ready;
}

// The timer of one wait; armed() false when none could be made (the caller then polls).
class WakeTimer {
 public:
  explicit WakeTimer(int timeoutMs) {
    if (!LockWakeSignalReady()) return;
    sigset_t blocked;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 ||
        sigismember(&blocked, LockWakeSignal())) {
      return;  // a blocked signal would never end the wait
    }
    struct sigevent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = LockWakeSignal();
    ev.sigev_notify_thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
    if (::timer_create(CLOCK_MONOTONIC, &ev, &id_) != 0) return;
    struct itimerspec t;
    std::memset(&t, 0, sizeof t);
    const int ms = std::max(timeoutMs, 1);
    t.it_value.tv_sec = ms / 1000;
    t.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    t.it_interval.tv_nsec = 1000000L;
    if (::timer_settime(id_, 0, &t, nullptr) != 0) {
      ::timer_delete(id_);
      return;
    }
    armed_ = true;
  }
  ~WakeTimer() {
    if (armed_) ::timer_delete(id_);
  }
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;
  bool armed() const { return armed_; }

 private:
  timer_t id_{};
  bool armed_ = false;
};

// Magic numbers (statfs f_type) of file systems whose files another machine may change.
constexpr long kRemoteMagics[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE (GlusterFS, sshfs, ...)
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x01021997,  // 9P
    0x73757245,  // Coda
    0x564C,      // NCP
    0x0BD00BD0,  // Lustre
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
};

// TOMO_REMOTE_FILES: "1" every file is remote, "0" none, otherwise the file system decides.
int RemoteOverride() {
  static const int value = [] {
    const char* v = std::getenv("TOMO_REMOTE_FILES");
    if (v && v[0] == '1' && !v[1]) return 1;
    if (v && v[0] == '0' && !v[1]) return 0;
    return -1;
  }();
  return value;
}

constexpr long kFuseMagic = 0x65735546;

long FileSystemType(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
}

bool IsRemote(long type) {
  if (const int o = RemoteOverride(); o >= 0) return o == 1;
  return std::find(std::begin(kRemoteMagics), std::end(kRemoteMagics), type) !=
         std::end(kRemoteMagics);
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : PosixFile(fd, FileSystemType(fd)) {}
  PosixFile(int fd, long type)
      : fd_(fd), remote_(IsRemote(type)), daemon_cache_(remote_ && type == kFuseMagic) {}
  ~PosixFile() override { Close(); }

  IoResult ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    IoResult r;
    if (fd_ < 0) return {DosError::kInvalidHandle, 0};
    auto* p = static_cast<char*>(buffer);
    while (r.transferred < n) {
      ssize_t got = ::pread(fd_, p + r.transferred, n - r.transferred,
                            static_cast<off_t>(offset + r.transferred));
      if (got < 0) {
        if (errno == EINTR) continue;
        r.error = FromErrno(errno);
        return r;
      }
      if (got == 0) break;  // end of file: a short read
      r.transferred += static_cast<std::size_t>(got);
    }
    return r;
  }

  IoResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) override {
    IoResult r;
    if (fd_ < 0) return {DosError::kInvalidHandle, 0};
    const auto* p = static_cast<const char*>(buffer);
    while (r.transferred < n) {
      ssize_t put = ::pwrite(fd_, p + r.transferred, n - r.transferred,
                             static_cast<off_t>(offset + r.transferred));
      if (put < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // short write
        r.error = FromErrno(errno);
        return r;
      }
      if (put == 0) break;
      r.transferred += static_cast<std::size_t>(put);
    }
    return r;
  }

  DosError Size(std::uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return FromErrno(errno);
    *size = static_cast<std::uint64_t>(st.st_size);
    return DosError::kNone;
  }

  DosError Truncate(std::uint64_t size) override {
    known_length_ = std::min(known_length_, size);
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return FromErrno(errno);
    return DosError::kNone;
  }

  DosError Sync() override {
    if (::fsync(fd_) != 0) return FromErrno(errno);
    return DosError::kNone;
  }

  bool Remote() const override { return remote_; }

  // The kernel's pages go with fadvise. A FUSE client keeps copies of its own beyond them: a
  // GlusterFS client as it comes (quick-read) holds the whole content of every file up to 64 KB
  // as it was at the last lookup of its name, and serves reads from it for a second, whatever
  // other machines wrote since (a fresh database is that small, and so is NAME.DIA). No read,
  // stat, lock or fadvise reaches that copy; a change of the file through this client does, and
  // an fallocate that keeps the size over the file's first byte is one that alters no byte.
  // It is a round trip, made only where the client daemon may cache; a file system that
  // refuses it has no such copy to drop.
  DosError DropCache() override {
    if (const DosError e = DropPages(); e != DosError::kNone || !daemon_cache_) return e;
    while (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, 1) != 0) {
      if (errno == EINTR) continue;
      if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EBADF || errno == EPERM ||
          errno == EACCES || errno == EROFS) {
        daemon_cache_ = false;  // opened for reading, or a client without the call
        break;
      }
      return FromErrno(errno);
    }
    return DosError::kNone;
  }

  DosError DropPages() override {
    if (!remote_) return DosError::kNone;
    if (const int e = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); e != 0) return FromErrno(e);
    return DosError::kNone;
  }

  bool StillNamedBy(const std::string& path) override {
    struct stat own, named;
    if (::fstat(fd_, &own) != 0 || ::lstat(ResolveCaseBlind(path).c_str(), &named) != 0) {
      return false;
    }
    return own.st_dev == named.st_dev && own.st_ino == named.st_ino;
  }

  // A forced statx: FUSE and NFS then ask the server instead of their attribute cache.
  DosError RefreshLength() override {
    if (!remote_) return DosError::kNone;
    struct statx sx;
    if (::statx(fd_, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0) {
      return FromErrno(errno);
    }
    return DosError::kNone;
  }

  DosError Lock(std::uint64_t offset, std::uint64_t length) override {
    return SetLock(F_WRLCK, offset, length);
  }
  DosError LockShared(std::uint64_t offset, std::uint64_t length) override {
    return SetLock(F_RDLCK, offset, length);
  }
  bool WaitsForLocks() const override { return !remote_ && LockWakeSignalReady(); }

  DosError LockWithin(std::uint64_t offset, std::uint64_t length, bool shared,
                      int timeoutMs) override {
    const short type = shared ? F_RDLCK : F_WRLCK;
    const DosError first = SetLock(type, offset, length);
    if (first != DosError::kLockViolation || timeoutMs <= 0) return first;
    const std::int64_t deadline = NowMs() + timeoutMs;
    // A network client passes the wait on to its server, which wakes the waiter when the
    // holder (on any machine) lets go; where it cannot wait the caller polls.
    WakeTimer timer(timeoutMs);
    if (timer.armed()) {
      struct flock fl = Region(type, offset, length);
      while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
        if (errno != EINTR) return remote_ ? first : FromErrno(errno);
        if (NowMs() >= deadline) return SetLock(type, offset, length);  // a last attempt
      }
      return DosError::kNone;
    }
    DosError e = first;  // no timer: poll, 50 us doubling up to 2 ms
    for (int pause = 50; e == DosError::kLockViolation && NowMs() < deadline;
         pause = std::min(2 * pause, 2000)) {
      SleepUs(pause);
      e = SetLock(type, offset, length);
    }
    return e;
  }
  DosError Unlock(std::uint64_t offset, std::uint64_t length) override {
    return SetLock(F_UNLCK, offset, length);
  }

  DosError TestLock(std::uint64_t offset, std::uint64_t length) override {
    struct flock fl = Region(F_WRLCK, offset, length);
    while (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) {
      if (errno != EINTR) return FromErrno(errno);
    }
    return fl.l_type == F_UNLCK ? DosError::kNone : DosError::kLockViolation;
  }

  // One mapping of the whole file and some room beyond (a growing file is not mapped anew for
  // every slot added); a read past the mapping maps the file anew. The length is asked at each
  // call, so a view never starts out past the end; a page the file loses while the reader runs
  // faults with SIGBUS, which the guard turns into kCut.
  ViewRead ViewForRead(std::uint64_t offset, std::size_t n, ViewReader read,
                       void* context) override {
    if (fd_ < 0 || remote_ || !mappable_ || n == 0) return ViewRead::kNoView;
    if (offset > UINT64_MAX - n) return ViewRead::kNoView;
    const std::uint64_t end = offset + n;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || end > static_cast<std::uint64_t>(st.st_size)) {
      return ViewRead::kNoView;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (end > map_length_ && !Map(size + std::max<std::uint64_t>(size / 4, kMapRoom))) {
      return ViewRead::kNoView;
    }
    return RunReader(offset, read, context);
  }

  // Runs read over the mapping from offset under the bus-fault guard.
  ViewRead RunReader(std::uint64_t offset, ViewReader read, void* context) {
    struct Call {
      ViewReader read;
      const std::uint8_t* view;
      void* context;
    } call{read, map_ + offset, context};
    const bool whole = RunCatchingBusFault(
        map_, map_length_,
        [](void* c) {
          const Call& call = *static_cast<const Call*>(c);
          call.read(call.view, call.context);
        },
        &call);
    return whole ? ViewRead::kDone : ViewRead::kCut;
  }

  ViewRead ViewForReadKnown(std::uint64_t offset, std::size_t n, ViewReader read,
                            void* context) override {
    if (fd_ < 0 || remote_ || !mappable_ || n == 0) return ViewRead::kNoView;
    if (offset > UINT64_MAX - n) return ViewRead::kNoView;
    const std::uint64_t end = offset + n;
    if (end > known_length_) {
      struct stat st;
      if (::fstat(fd_, &st) != 0) return ViewRead::kNoView;
      known_length_ = static_cast<std::uint64_t>(st.st_size);
      if (end > known_length_) return ViewRead::kNoView;
    }
    if (end > map_length_ &&
        !Map(known_length_ + std::max<std::uint64_t>(known_length_ / 4, kMapRoom))) {
      return ViewRead::kNoView;
    }
    return RunReader(offset, read, context);
  }

  void ReleaseView(std::uint64_t offset, std::size_t n) override {
    if (map_ == nullptr || offset >= map_length_) return;
    const std::uint64_t page = PageSize();
    const std::uint64_t from = (offset + page - 1) / page * page;
    const std::uint64_t to =
        (offset + std::min<std::uint64_t>(n, map_length_ - offset)) / page * page;
    // A read-only shared mapping: the pages stay in the page cache, only the mapping goes.
    if (to > from) ::madvise(const_cast<std::uint8_t*>(map_) + from, to - from, MADV_DONTNEED);
  }

  DosError SetAccess(const FileAccess& access) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return FromErrno(errno);
    if (st.st_gid != access.group && ::fchown(fd_, static_cast<uid_t>(-1), access.group) != 0)
      return FromErrno(errno);
    if ((st.st_mode & 07777) != access.mode && ::fchmod(fd_, access.mode) != 0)
      return FromErrno(errno);
    return DosError::kNone;
  }

  DosError Close() override {
    Unmap();
    if (fd_ < 0) return DosError::kNone;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? DosError::kNone : FromErrno(errno);
  }

 private:
  static struct flock Region(short type, std::uint64_t offset, std::uint64_t length) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for open-file-description locks
    return fl;
  }

  DosError SetLock(short type, std::uint64_t offset, std::uint64_t length) {
    struct flock fl = Region(type, offset, length);
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EACCES) return DosError::kLockViolation;
      return FromErrno(errno);
    }
    return DosError::kNone;
  }

  static constexpr std::uint64_t kMapRoom = 1 << 20;
  static std::uint64_t PageSize() {
    static const auto size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
  }

  // A mapping that grows keeps the pages already mapped (mremap): a view read often, as an
  // index's pages, does not fault them all in again.
  bool Map(std::uint64_t length) {
    if (length > SIZE_MAX) return false;
    if (map_ != nullptr) {
      void* moved = ::mremap(const_cast<std::uint8_t*>(map_), map_length_,
                             static_cast<std::size_t>(length), MREMAP_MAYMOVE);
      if (moved != MAP_FAILED) {
        map_ = static_cast<const std::uint8_t*>(moved);
        map_length_ = static_cast<std::size_t>(length);
        return true;
      }
    }
    Unmap();
    void* p = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
      mappable_ = false;  // this file system cannot map: reads go by call from now on
      return false;
    }
    map_ = static_cast<const std::uint8_t*>(p);
    map_length_ = static_cast<std::size_t>(length);
    return true;
  }
  void Unmap() {
    if (map_ != nullptr) ::munmap(const_cast<std::uint8_t*>(map_), map_length_);
    map_ = nullptr;
    map_length_ = 0;
  }

  int fd_;
  bool remote_;
  bool daemon_cache_;  // a FUSE client: DropCache also reaches the client daemon's copy
  bool mappable_ = true;
  const std::uint8_t* map_ = nullptr;
  std::size_t map_length_ = 0;
  std::uint64_t known_length_ = 0;  // the length ViewForReadKnown last asked
};

class PosixFileSystem final : public FileSystem {
 public:
  DosError Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    const std::string p = ResolveCaseBlind(path);
    const bool no_link = mode == OpenMode::kReadWriteNoLink;
    int fd = ::open(p.c_str(), (mode == OpenMode::kReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC |
                                   (no_link ? O_NOFOLLOW : 0));
    if (fd < 0 && no_link && errno == ELOOP) return DosError::kInvalidAccess;
    if (fd < 0) return OpenError(p);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return DosError::kAccessDenied;
    }
    *out = std::make_unique<PosixFile>(fd);
    return DosError::kNone;
  }

  DosError Create(const std::string& path, std::unique_ptr<File>* out, unsigned mode) override {
    const std::string p = ResolveCaseBlind(path);
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
      DosError e = FromErrno(errno);
      return e == DosError::kFileNotFound ? DosError::kPathNotFound : e;
    }
    *out = std::make_unique<PosixFile>(fd);
    return DosError::kNone;
  }

  DosError CreateNew(const std::string& path, std::unique_ptr<File>* out, unsigned mode) override {
    const std::string p = ResolveCaseBlind(path);
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      DosError e = FromErrno(errno);
      return e == DosError::kFileNotFound ? DosError::kPathNotFound : e;
    }
    *out = std::make_unique<PosixFile>(fd);
    return DosError::kNone;
  }

  DosError OpenForOutput(const std::string& path, bool must_be_new, std::unique_ptr<File>* out,
                         OutputTarget* target, unsigned mode) override {
    *target = {};
    const std::string p = ResolveCaseBlind(path);
    constexpr int kWrite = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    // O_EXCL refuses any name that exists, a link included, so created is certain; an existing
    // file is then opened by name without O_CREAT, never through a final link.
    int fd = ::open(p.c_str(), kWrite | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      target->created = true;
    } else if (errno == EEXIST) {
      struct stat st;
      target->link = ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      if (target->link) return DosError::kAccessDenied;
      if (must_be_new) return DosError::kFileExists;
      fd = ::open(p.c_str(), kWrite);
    }
    if (fd < 0) {
      if (errno == ELOOP) {
        target->link = true;
        return DosError::kAccessDenied;
      }
      if (errno == EISDIR) {
        target->plain = false;
        return DosError::kAccessDenied;
      }
      const DosError e = FromErrno(errno);
      return e == DosError::kFileNotFound ? DosError::kPathNotFound : e;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const DosError e = FromErrno(errno);
      ::close(fd);
      return e;
    }
    target->plain = S_ISREG(st.st_mode);
    target->other_names = st.st_nlink > 1;
    target->size = static_cast<std::uint64_t>(st.st_size);
    *out = std::make_unique<PosixFile>(fd);
    return DosError::kNone;
  }

  DosError Remove(const std::string& path) override {
    const std::string p = ResolveCaseBlind(path);
    if (::unlink(p.c_str()) != 0) return OpenError(p);
    return DosError::kNone;
  }

  DosError Rename(const std::string& from, const std::string& to) override {
    const std::string f = ResolveCaseBlind(from);
    const std::string t = ResolveCaseBlind(to);
    if (!LExists(f)) return OpenError(f);
    if (LExists(t)) return DosError::kAccessDenied;  // DOS rename never replaces a file
    if (::rename(f.c_str(), t.c_str()) != 0) return FromErrno(errno);
    return DosError::kNone;
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(ResolveCaseBlind(path).c_str(), &st) == 0;
  }

  bool IsDirectory(const std::string& path) override {
    struct stat st;
    return ::stat(ResolveCaseBlind(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  DosError MakeDirectory(const std::string& path) override {
    if (::mkdir(ResolveCaseBlind(path).c_str(), 0777) != 0) return FromErrno(errno);
    return DosError::kNone;
  }

  DosError List(const std::string& dir, std::vector<DirEntry>* out) override {
    out->clear();
    const std::string d = ResolveCaseBlind(dir.empty() ? "." : dir);
    DIR* h = ::opendir(d.c_str());
    if (!h) return errno == ENOENT ? DosError::kPathNotFound : FromErrno(errno);
    while (dirent* e = ::readdir(h)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      DirEntry de;
      de.name = n;
      struct stat st;
      if (::stat(JoinPath(d, n).c_str(), &st) == 0) {
        de.is_directory = S_ISDIR(st.st_mode);
        de.size = static_cast<std::uint64_t>(st.st_size);
        de.mtime = st.st_mtime;
      }
      out->push_back(std::move(de));
    }
    ::closedir(h);
    std::sort(out->begin(), out->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return DosError::kNone;
  }

  std::string Resolve(const std::string& path) override { return ResolveCaseBlind(path); }

  DosError AccessOf(const std::string& path, FileAccess* out) override {
    const std::string p = ResolveCaseBlind(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return OpenError(p);
    out->mode = st.st_mode & 07777;
    out->group = st.st_gid;
    return DosError::kNone;
  }

 private:
  // ENOENT is "file not found" when the directory exists, "path not found" otherwise.
  static DosError OpenError(const std::string& p) {
    int e = errno;
    if (e == ENOENT) {
      struct stat st;
      const std::string dir = DirName(p);
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DosError::kPathNotFound;
      return DosError::kFileNotFound;
    }
    return FromErrno(e);
  }
};

FileSystem* g_override = nullptr;

}  // namespace

FileSystem& PosixFiles() {
  static PosixFileSystem fs;
  return fs;
}

FileSystem& Files() {
  return g_override ? *g_override : PosixFiles();
}

void SetFiles(FileSystem* fs) {
  g_override = fs;
}

std::string DirName(const std::string& path) {
  std::size_t k = path.find_last_of('/');
  if (k == std::string::npos) return ".";
  if (k == 0) return "/";
  return path.substr(0, k);
}

std::string BaseName(const std::string& path) {
  std::size_t k = path.find_last_of('/');
  return k == std::string::npos ? path : path.substr(k + 1);
}

std::string FitPathLeft(const std::string& path, std::size_t width) {
  if (path.size() <= width) return path;
  constexpr std::string_view kCut = "...";
  if (width <= kCut.size()) return path.substr(path.size() - width);
  return std::string(kCut) + path.substr(path.size() - (width - kCut.size()));
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace tomo::platform
