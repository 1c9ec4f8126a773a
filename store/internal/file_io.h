// Whole transfers over the file seam, with the store's numbers for short and failed calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "store/errors.h"
#include "store/file_access.h"

namespace tomo::store {

// Largest piece of one read or write call: a DOS transfer stays below 64 KB (65,536 - 16).
constexpr std::size_t kMaxTransfer = 65536 - 16;
// Piece size used when a new file's first slot is written as zeros.
constexpr std::size_t kZeroFillPiece = 1536;

// How long a read of a remote file that ends early is repeated before the end of file counts.
constexpr int kRemoteLengthWaitMs = 3000;

// One read; on a remote file a read that ends early is repeated (dropping the cached copy)
// for up to kRemoteLengthWaitMs, since the client's idea of the length may be stale.
platform::IoResult ReadAtCurrent(platform::File& file, std::uint64_t offset, void* buffer,
                                 std::size_t n, int waitMs = kRemoteLengthWaitMs);
// Reads n bytes at offset in pieces; a short read is 10070, a DOS error its mapped number.
Status ReadFully(platform::File& file, std::uint64_t offset, void* buffer, std::size_t n);
// Writes n bytes at offset in pieces; a short write (disk full) is 10075.
Status WriteFully(platform::File& file, std::uint64_t offset, const void* buffer, std::size_t n);
// Writes n zero bytes at offset in pieces of kZeroFillPiece.
Status WriteZeros(platform::File& file, std::uint64_t offset, std::uint64_t n,
                  std::size_t piece = kZeroFillPiece);

// The store's own file calls on the files of a database (NAME.DAT, .IX, .DIA, .SAV, .MSG),
// through platform::Files(). Each runs with the shared group when the file lies in the shared
// directory (platform/privilege.h), and only then: what is opened keeps its access. A file
// made for a database gets the access of the database (NewFileAccess, store/file_access.h).
// path with its extension (after the last "." of its last part) replaced by ext, or with ext
// appended when it has none: ("a/BOOKS.IX", "DAT") -> "a/BOOKS.DAT".
std::string PathWithExtension(const std::string& path, const char* ext);
platform::DosError OpenDatabaseFile(const std::string& path, platform::OpenMode mode,
                                    std::unique_ptr<platform::File>* out);
// Makes a file that must not exist yet (O_EXCL), with NewFileAccess(path).
platform::DosError CreateDatabaseFile(const std::string& path,
                                      std::unique_ptr<platform::File>* out);
platform::DosError RenameDatabaseFile(const std::string& from, const std::string& to);

// The calls above with the store's numbers. A refusal of the operating system's permissions
// is 9907 ("Access denied"): never a lock conflict, and never mended by a rebuild.
// OpenFile opens read and write: a symbolic link is refused (9908).
Status OpenFile(const std::string& path, std::unique_ptr<platform::File>* out);
Status CreateNewFile(const std::string& path, std::unique_ptr<platform::File>* out);
Status DeleteFile(const std::string& path);
Status FromDosFileCall(FileCall call, platform::DosError e);
// Closes and forgets the file (no-op when there is none).
Status CloseFile(std::unique_ptr<platform::File>& file);
// Commits the file's data to stable storage.
Status SyncFile(platform::File& file);

}  // namespace tomo::store
