// An output text file of the exports: created (replacing a file of that name), created only
// when new, or opened for appending, always through platform::OpenUserOutput (no final link
// followed, no file with other names, no database file); written through a buffer; closed
// explicitly. The first failure (a refusal, open, create, write, a short write of a full disk,
// close) is kept with the store number and the reason a report shows, and every later write
// is skipped, so a writer tests once at its end and never reports a short file as done. A
// failed file is undone with Abandon(): nothing the run wrote stays behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/tix/byte_io.h"
#include "platform/file_system.h"
#include "platform/user_output.h"
#include "store/errors.h"

namespace tomo::citation {

struct FileFailure {
  store::FileCall call = store::FileCall::kWrite;
  platform::DosError error = platform::DosError::kNone;
  bool disk_full = false;
  platform::OutputRefusal refusal = platform::OutputRefusal::kNone;  // refused before writing
  bool failed() const { return disk_full || error != platform::DosError::kNone; }
  // The store number: 10075 for a failed or short write, the mapped DOS error otherwise
  // ("drive not ready" 10110 on every call); 0 without a failure.
  int Number() const;
  // Why, in words for a report line or a tool: "the disk is full", "it is a link to another
  // file", "the directory does not exist", ... ("DOS error N" where there are no words).
  std::string Text() const;
};

// The Error Report's lines for an output that failed and was undone: the file, the reason,
// what became of the file (appended: it is as it was before; otherwise nothing was kept).
std::vector<std::string> OutputFailureReport(const std::string& path, const FileFailure& failure,
                                             bool appended);

class OutputFile final : public tix::ByteSink {
 public:
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  OutputFile() = default;
  ~OutputFile() override;  // an unclosed file is closed, its failures ignored
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates path, replacing any file of that name. False on failure (see failure()).
  bool Create(const std::string& path);
  // Creates path only when no file of that name exists (kFileExists otherwise).
  bool CreateNew(const std::string& path);
  // Opens path for appending at its end, creating it when missing; *created tells which.
  bool OpenAppend(const std::string& path, bool* created);

  // Buffers bytes; writes out whenever the buffer is full. After a failure nothing more is
  // written and the failure is returned again.
  tix::WriteStatus Write(std::string_view bytes) override;
  // Writes out the buffer, then closes. True when every byte reached the file.
  bool Close();
  // Closes and removes the file (a bibliography without matches).
  void Discard();
  // Undoes a failed file: one made or replaced is removed, one appended to gets its old
  // length back. Nothing is left open.
  void Abandon();

  bool ok() const { return !failure_.failed(); }
  const FileFailure& failure() const { return failure_; }
  const std::string& path() const { return path_; }
  // Opened for appending to a file that was there already (also when that open failed).
  bool appending_to_existing() const { return existed_; }
  // Bytes given to Write since the file was opened (buffered ones included).
  std::uint64_t bytes_written() const { return offset_ + buffer_.size() - start_; }

 private:
  bool Open(const std::string& path, platform::OutputOpen how, store::FileCall call);
  bool FlushBuffer();
  bool WriteOut(std::string_view bytes);
  tix::WriteStatus Status() const { return {failure_.error, failure_.disk_full}; }

  std::unique_ptr<platform::File> file_;
  platform::OutputOpened opened_;
  std::string path_;
  bool existed_ = false;
  std::string buffer_;
  std::uint64_t offset_ = 0;  // where the buffer goes in the file
  std::uint64_t start_ = 0;   // the file's size when it was opened
  FileFailure failure_;
};

}  // namespace tomo::citation
