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

// The bytes a text reader looks at to tell the file's encoding.
inline constexpr std::size_t kEncodingHead = 512;

// "UTF-16LE" or "UTF-16BE" when the first bytes of a file are UTF-16 text: a byte-order mark
// (FF FE, FE FF), or without one, text whose every other byte is NUL (ASCII in UTF-16: nine
// in ten of the byte pairs have a NUL on one side and none on the other); empty otherwise.
// A code page 437 or UTF-8 file holds such NULs only when it is no text at all.
std::string_view Utf16Encoding(std::string_view head);

// A source that gives the first kEncodingHead bytes of another (read at the first call of
// head()) and then the rest of it, so the head can be looked at before the reader starts.
class HeadSource final : public ByteSource {
 public:
  explicit HeadSource(ByteSource& inner) : inner_(inner) {}
  // The first bytes (fewer at the end of the data or at a read error, which Read reports).
  std::string_view head();
  platform::IoResult Read(void* buffer, std::size_t n) override;

 private:
  ByteSource& inner_;
  std::string head_;
  std::size_t served_ = 0;
  bool read_ = false;
  platform::IoResult head_result_;
};

}  // namespace tomo::tix
