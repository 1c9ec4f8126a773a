// Byte sinks and sources for the text formats: the writers append to a ByteSink, the readers
// pull blocks from a ByteSource, so the same code serves files and in-memory text. Bytes pass
// through unchanged (code page 437, no translation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tomo::tix {

// The outcome of one write: a DOS error, or all bytes written, or a short write (disk full).
struct WriteStatus {
  platform::DosError error = platform::DosError::kNone;
  bool disk_full = false;
  bool ok() const { return error == platform::DosError::kNone && !disk_full; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends bytes; on failure the sink may hold a prefix of them.
  virtual WriteStatus Write(std::string_view bytes) = 0;
};

// Appends to a caller-owned string; never fails.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  WriteStatus Write(std::string_view bytes) override;

 private:
  std::string& out_;
};

// Appends to the end of an open file (a new file, or an existing one such as TRANSFER.TIX).
// The end is found at the first write; the file stays owned by the caller.
class FileAppendSink final : public ByteSink {
 public:
  explicit FileAppendSink(platform::File& file) : file_(file) {}
  WriteStatus Write(std::string_view bytes) override;

 private:
  platform::File& file_;
  std::uint64_t offset_ = 0;
  bool positioned_ = false;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads the next up to n bytes; transferred 0 without error is the end of the data.
  virtual platform::IoResult Read(void* buffer, std::size_t n) = 0;
};

// Reads a caller-owned string (which must outlive the source).
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  platform::IoResult Read(void* buffer, std::size_t n) override;

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Reads an open file from its start, one ReadAt per call; the file stays owned by the caller.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(platform::File& file) : file_(file) {}
  platform::IoResult Read(void* buffer, std::size_t n) override;

 private:
  platform::File& file_;
  std::uint64_t offset_ = 0;
};

}  // namespace tomo::tix
