// The file and lock seam of the system: every file the store, the programs and the tools touch
// goes through a FileSystem. The POSIX implementation maps Linux onto the DOS model the rest of
// the system is written against:
//
//   * Results are DOS error codes (DosError), never errno. errno is translated in exactly one
//     place (posix_file_system.cc).
//   * A short read (end of file) is a successful call that transfers fewer bytes; a full disk is
//     a successful write that transfers fewer bytes, as on DOS. Callers compare the count.
//   * EIO is the critical error "drive not ready" (DosError::kDriveNotReady).
//   * Paths use '/'. A path whose exact spelling does not exist is resolved component by
//     component without regard to ASCII case (exact match first, then the first case-blind match
//     in byte order); a file is created with the spelling given unless a case-blind match exists.
//   * Locks are byte-range locks that belong to the open file (Linux open-file-description
//     locks), so two opens of one file conflict even in one process. Regions may lie beyond the
//     end of the file. They are exclusive and taken without waiting, except LockShared and
//     LockWithin: a file waits for a lock in the kernel (on a network client: its server
//     wakes the waiter when the holder on any machine lets go), bounded by a timer whose
//     signal (SIGRTMIN + 5, given an empty handler on first use unless it has one already)
//     interrupts the wait; every other call retries when a signal interrupts it.
//   * A file on a network file system (NFS, SMB, FUSE clients such as GlusterFS, ...) is
//     Remote(): this machine may keep stale copies of its data and size from before another
//     machine's change. DropCache() makes the next reads ask the server (on a FUSE client that
//     takes a round trip: the client daemon keeps copies of its own), DropPages() drops only
//     the kernel's pages, RefreshLength() makes the next size query ask, as far as the client
//     allows; Sync() also pushes writes the client holds back to the server.
//     The environment variable TOMO_REMOTE_FILES=1 treats every file as remote (for file
//     systems not recognised, and for tests), =0 none.
//   * ViewForRead() is optional: a local POSIX file maps itself read-only and shared, so a view
//     shows this machine's page cache, which every local writer's change reaches at once. A
//     remote file never gives one (its client may hold pages that DropCache() cannot reach in a
//     mapping), nor do the test doubles; callers then read with ReadAt. The view is handed to
//     a reader that runs under a SIGBUS guard (bus_fault.h): a file shortened by another
//     program while the reader runs ends the read as cut, never the process. ReleaseView()
//     gives up the mapped pages of bytes a caller has finished with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tomo::platform {

// DOS error codes as the store's error mapping knows them.
enum class DosError : int {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kOutOfMemory = 8,
  kInvalidAccess = 12,
  kNotSameDevice = 17,
  kDriveNotReady = 21,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kLockViolation = 33,
  kFileExists = 80,
};

struct IoResult {
  DosError error = DosError::kNone;
  std::size_t transferred = 0;  // bytes moved before the call ended (also on error)
  bool ok() const { return error == DosError::kNone; }
};

// kReadWriteNoLink: read and write, and a symbolic link as the last component of the path is
// refused with kInvalidAccess (the files of a database, which a link could redirect onto any
// file the user may write).
enum class OpenMode { kReadOnly, kReadWrite, kReadWriteNoLink };

// What File::ViewForRead did: ran the reader over the whole view, gave no view (nothing ran),
// or ran it over a view whose file was cut short under it.
enum class ViewRead { kDone, kNoView, kCut };
using ViewReader = void (*)(const std::uint8_t* view, void* context);

// The Unix access of a file: its permission bits and its group.
struct FileAccess {
  unsigned mode = 0;  // the permission bits (07777)
  unsigned group = 0;
};

// One open file. Not copyable; closing happens in Close() or the destructor.
class File {
 public:
  virtual ~File() = default;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to n bytes at offset; transferred < n without error means end of file.
  virtual IoResult ReadAt(std::uint64_t offset, void* buffer, std::size_t n) = 0;
  // Writes n bytes at offset; transferred < n without error means the disk is full.
  virtual IoResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) = 0;
  virtual DosError Size(std::uint64_t* size) = 0;
  virtual DosError Truncate(std::uint64_t size) = 0;
  // Commits the file's data to stable storage (DOS commit).
  virtual DosError Sync() = 0;
  // Exclusive lock of [offset, offset+length) without waiting: kLockViolation when another
  // open file holds an overlapping lock.
  virtual DosError Lock(std::uint64_t offset, std::uint64_t length) = 0;
  virtual DosError Unlock(std::uint64_t offset, std::uint64_t length) = 0;
  // Whether [offset, offset+length) could be locked now (kLockViolation when another open file
  // holds an overlapping lock), without taking it.
  virtual DosError TestLock(std::uint64_t offset, std::uint64_t length) {
    const DosError e = Lock(offset, length);
    if (e == DosError::kNone) Unlock(offset, length);
    return e;
  }
  // Shared lock of [offset, offset+length) without waiting: other shared locks of the region
  // are allowed beside it, an exclusive one conflicts (kLockViolation). TestLock reports a
  // region with shared locks as held. Files that know one kind of lock only take it exclusive.
  virtual DosError LockShared(std::uint64_t offset, std::uint64_t length) {
    return Lock(offset, length);
  }
  // Whether LockWithin waits in this machine's kernel, which wakes the waiter when the
  // conflicting lock goes at no cost (local files). A remote file's LockWithin may wait too,
  // each wait and wake a round trip to its server.
  virtual bool WaitsForLocks() const { return false; }
  // Takes the lock (shared or exclusive), waiting up to timeoutMs for the conflicting locks to
  // go; kLockViolation when it was not obtained by then. A file that cannot wait tries once.
  virtual DosError LockWithin(std::uint64_t offset, std::uint64_t length, bool shared,
                              int timeoutMs) {
    (void)timeoutMs;
    return shared ? LockShared(offset, length) : Lock(offset, length);
  }
  // Whether the file lies on a network file system whose client may cache stale data and sizes.
  virtual bool Remote() const { return false; }
  // Drops this machine's cached copy of the file's data, all of it (a no-op for a local file).
  virtual DosError DropCache() { return DosError::kNone; }
  // Drops only the kernel's pages of the file, without a round trip: a read may then still be
  // served from a client daemon's copy up to its cache time old (GlusterFS as it comes: a
  // second). For reads that may lag that much, never for what a change is built on.
  virtual DosError DropPages() { return DropCache(); }
  // Asks the server for the file's length instead of the client's cached one (no-op locally).
  virtual DosError RefreshLength() { return DosError::kNone; }
  // Whether `path` still names this open file (not deleted, nor replaced by another file since
  // it was opened). Files that cannot tell say true.
  virtual bool StillNamedBy(const std::string& path) {
    (void)path;
    return true;
  }
  // Runs read(view, context) with view pointing at the file's bytes [offset, offset + n) to
  // read in place, without a call per read. kNoView, without running read, when this file
  // cannot give them (remote, a test double, a range not wholly inside the file now, a failed
  // map): the caller reads with ReadAt. kCut when the file was shortened below offset + n
  // while read ran (by a program outside the locks): read was left at the first byte that was
  // gone and what it copied is incomplete, as after a read beyond the end. The view is valid
  // only inside read. Pre: read owns nothing that needs releasing (see RunCatchingBusFault).
  virtual ViewRead ViewForRead(std::uint64_t offset, std::size_t n, ViewReader read,
                               void* context) {
    (void)offset;
    (void)n;
    (void)read;
    (void)context;
    return ViewRead::kNoView;
  }
  // As ViewForRead, for many small reads of bytes the caller knows the file to hold (the
  // pages of an index): the file's length is asked only when [offset, offset + n) lies beyond
  // the length last asked, and the mapping, once made, stays. So a file another program cut
  // short under it may still show zeros up to the end of the page the cut fell in; pages
  // wholly beyond the cut end the read as kCut, as in ViewForRead. A file without this
  // cheaper view gives its ViewForRead.
  virtual ViewRead ViewForReadKnown(std::uint64_t offset, std::size_t n, ViewReader read,
                                    void* context) {
    return ViewForRead(offset, n, read, context);
  }
  // The caller is done with the bytes [offset, offset + n) of its views for now: the pages
  // wholly inside may leave this process's mapping (a long sequential pass then holds only the
  // pages it is reading); a later view maps them again.
  virtual void ReleaseView(std::uint64_t offset, std::size_t n) {
    (void)offset;
    (void)n;
  }
  // Gives the file the group and then the permission bits of access (fchown, fchmod): a file
  // made for a database keeps the database's access whatever the maker's group and umask.
  // Files that have no such access say kNone.
  virtual DosError SetAccess(const FileAccess& access) {
    (void)access;
    return DosError::kNone;
  }
  virtual DosError Close() = 0;
};

// ViewForRead with a callable: read(view).
template <typename Read>
ViewRead ViewForRead(File& file, std::uint64_t offset, std::size_t n, Read& read) {
  return file.ViewForRead(
      offset, n,
      [](const std::uint8_t* view, void* context) { (*static_cast<Read*>(context))(view); }, &read);
}

// ViewForReadKnown with a callable: read(view).
template <typename Read>
ViewRead ViewForReadKnown(File& file, std::uint64_t offset, std::size_t n, Read& read) {
  return file.ViewForReadKnown(
      offset, n, [](const std::uint8_t* view, void* c) { (*static_cast<Read*>(c))(view); }, &read);
}

// What FileSystem::OpenForOutput found at a path.
struct OutputTarget {
  bool created = false;      // there was no file: it was made
  bool link = false;         // the last component is a symbolic link: nothing was opened
  bool other_names = false;  // the file has further names (hard links)
  bool plain = true;         // a regular file (not a device, a pipe, ...)
  std::uint64_t size = 0;    // its length when opened
};

struct DirEntry {
  std::string name;
  bool is_directory = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file.
  virtual DosError Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) = 0;
  // Creates (or truncates) a file for reading and writing; mode is the Unix permission mode
  // before the umask (0666 for ordinary files, 0660 for files that hold secrets).
  virtual DosError Create(const std::string& path, std::unique_ptr<File>* out,
                          unsigned mode = 0666) = 0;
  // Creates a file that must not exist yet (kFileExists when it does, a symbolic link of that
  // name included); for files that several stations may make at once, where truncating
  // another's file would lose its contents.
  virtual DosError CreateNew(const std::string& path, std::unique_ptr<File>* out,
                             unsigned mode = 0666) = 0;
  // Opens path for writing what a program writes for its user, making it when missing
  // (must_be_new: only then, kFileExists otherwise). A symbolic link as the last component is
  // never followed, dangling or not: target->link and kAccessDenied; a directory of that name
  // is kAccessDenied with target->plain false. Never truncates: the
  // caller decides from *target (other names, not a plain file) before it writes.
  virtual DosError OpenForOutput(const std::string& path, bool must_be_new,
                                 std::unique_ptr<File>* out, OutputTarget* target,
                                 unsigned mode = 0666) = 0;
  virtual DosError Remove(const std::string& path) = 0;
  virtual DosError Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  virtual DosError MakeDirectory(const std::string& path) = 0;
  // Lists a directory (without "." and ".."), sorted by name.
  virtual DosError List(const std::string& dir, std::vector<DirEntry>* out) = 0;
  // The spelling under which path exists (or would be created), after case-blind resolution.
  virtual std::string Resolve(const std::string& path) = 0;
  // The access of the file or directory path names (following links); kFileNotFound for a
  // file system that has none to give.
  virtual DosError AccessOf(const std::string& path, FileAccess* out) {
    (void)path;
    (void)out;
    return DosError::kFileNotFound;
  }
};

// The process-wide file system: the POSIX one unless a test installed another.
FileSystem& Files();
// Installs fs as the process-wide file system (nullptr restores the POSIX one). For tests.
void SetFiles(FileSystem* fs);
// The POSIX implementation itself.
FileSystem& PosixFiles();

// Path helpers ('/' separated).
std::string DirName(const std::string& path);   // "a/b/c" -> "a/b", "c" -> "."
std::string BaseName(const std::string& path);  // "a/b/c" -> "c"
std::string JoinPath(const std::string& dir, const std::string& name);
// A path cut to at most width characters for a screen text: a longer one keeps its end
// behind "..." ("/srv/tomo/users/ann/" -> ".../users/ann/"), so a cut never looks like the
// name of another directory. Widths below 4 keep only the end.
std::string FitPathLeft(const std::string& path, std::size_t width);

}  // namespace tomo::platform
