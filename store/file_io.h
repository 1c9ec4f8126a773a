// Whole transfers over the file seam, with the store's numbers for short and failed calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "store/errors.h"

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

// Opens or creates through platform::Files(); the DOS error is mapped for the call kind.
// OpenFile opens a file of a database: a symbolic link is refused (9908).
Status OpenFile(const std::string& path, std::unique_ptr<platform::File>* out);
Status CreateFile(const std::string& path, std::unique_ptr<platform::File>* out);
Status DeleteFile(const std::string& path);
// Closes and forgets the file (no-op when there is none).
Status CloseFile(std::unique_ptr<platform::File>& file);
// Commits the file's data to stable storage.
Status SyncFile(platform::File& file);

}  // namespace tomo::store
