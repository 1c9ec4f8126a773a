/*
 * Turns the bytes of one export into a file on disk and any failure into a number and words for a
 * report. The three ways of opening share one private routine that resets all state; after that,
 * bytes collect in a buffer and go out at a running offset. The first failure is kept and stops
 * further writing, so a caller may check only at the end. The caller then closes, and on failure
 * undoes the file, which needs the path and the open result kept from the opening.
 */
#include "export/citation/output_file.h"

#include "store/isam.h"

namespace tomo::citation {

using platform::DosError;

int FileFailure::Number() const {
  if (!failed()) return 0;
  // Tested before the write case, so a write to a drive that is not ready gives kDriveNotReady and
  // not kWriteError.
  if (error == DosError::kDriveNotReady) return store::err::kDriveNotReady;
  if (disk_full || call == store::FileCall::kWrite) return store::err::kWriteError;
  return store::FromDos(call, error);
}

namespace {

struct ErrorWords {
  DosError error;
  std::string_view text;
};
constexpr ErrorWords kErrorWords[] = {
    {DosError::kAccessDenied, "access denied: the directory or the file may not be written"},
    {DosError::kPathNotFound, "the directory does not exist"},
    {DosError::kFileNotFound, "the directory does not exist"},
    {DosError::kFileExists, "a file of that name exists"},
    {DosError::kDriveNotReady, "the drive is not ready (input/output error)"},
    {DosError::kTooManyOpenFiles, "too many open files"},
    {DosError::kOutOfMemory, "not enough memory"},
};

}  // namespace

std::string FileFailure::Text() const {
  if (!failed()) return "no error";
  if (disk_full) return "the disk is full";
  // A refused open stores an error code beside the refusal; the refusal goes first because the
  // table below would give only the general words for that code.
  if (refusal != platform::OutputRefusal::kNone) {
    return std::string(platform::RefusalText(refusal));
  }
  for (const ErrorWords& w : kErrorWords) {
    if (w.error == error) return std::string(w.text);
  }
  return "DOS error " + std::to_string(static_cast<int>(error));
}

namespace {

struct ReportTexts {
  std::string_view cannot_write = "Can not write ";
  std::string_view reason = "Reason: ";
  std::string_view nothing_kept = "Nothing of it was kept; the database is unchanged.";
  std::string_view as_before = "The file is as it was before; the database is unchanged.";
  std::size_t width = 58;  // inside the Error Report
};
constexpr ReportTexts kReport{};

}  // namespace

std::vector<std::string> OutputFailureReport(const std::string& path, const FileFailure& failure,
                                             bool appended) {
  // The prefix takes 14 of the 58 columns, which leaves 44 for the path.
  const std::size_t room = kReport.width - kReport.cannot_write.size();
  return {std::string(kReport.cannot_write) + platform::FitPathLeft(path, room),
          std::string(kReport.reason) + failure.Text(), "",
          std::string(appended ? kReport.as_before : kReport.nothing_kept)};
}

OutputFile::~OutputFile() {
  // Bytes still in the buffer are not written here; only Close() flushes them.
  if (file_) file_->Close();  // abandoned after a failure: the failure was reported already
}

bool OutputFile::Open(const std::string& path, platform::OutputOpen how, store::FileCall call) {
  path_ = path;
  existed_ = false;
  offset_ = start_ = 0;
  buffer_.clear();
  failure_ = {};
  file_.reset();
  opened_ = platform::OpenUserOutput(path, how, &file_);
  if (!opened_.ok()) {
    failure_ = {call, opened_.error, false, opened_.refusal};
    file_.reset();
    return false;
  }
  offset_ = start_ = opened_.start;
  buffer_.reserve(kBufferBytes);
  return true;
}

bool OutputFile::Create(const std::string& path) {
  return Open(path, platform::OutputOpen::kReplace, store::FileCall::kCreate);
}

bool OutputFile::CreateNew(const std::string& path) {
  return Open(path, platform::OutputOpen::kNew, store::FileCall::kCreate);
}

bool OutputFile::OpenAppend(const std::string& path, bool* created) {
  // Looked up before opening, because a failed open must still say whether it was opening or
  // creating; Number() maps the error by that call.
  const bool existed = platform::Files().Exists(path);
  const store::FileCall call = existed ? store::FileCall::kOpen : store::FileCall::kCreate;
  const bool opened = Open(path, platform::OutputOpen::kAppend, call);
  // Set after Open(), which clears it. On success the open's own result replaces the earlier
  // lookup.
  existed_ = opened ? !opened_.created : existed;
  *created = opened && opened_.created;
  return opened;
}

bool OutputFile::WriteOut(std::string_view bytes) {
  const platform::IoResult r = file_->WriteAt(offset_, bytes.data(), bytes.size());
  // Advances by what arrived, even on failure, so bytes_written() does not count the missing part
  // of a short write.
  offset_ += r.transferred;
  if (!r.ok()) {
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
  buffer_.clear();
  return ok();
}

tix::WriteStatus OutputFile::Write(std::string_view bytes) {
  if (!file_ && ok()) failure_ = {store::FileCall::kWrite, DosError::kInvalidHandle, false};
  if (!ok()) return Status();
  // Flushing first keeps the bytes in order: with 200 KiB held, a 100 KiB block sends out the 200
  // and is then buffered. A block of kBufferBytes or more always finds the buffer empty below.
  if (buffer_.size() + bytes.size() > kBufferBytes && !FlushBuffer()) return Status();
  if (bytes.size() >= kBufferBytes) {
    WriteOut(bytes);  // a large block goes out as it is, without a copy
  } else {
    buffer_.append(bytes);
  }
  return Status();
}

bool OutputFile::Close() {
  // A repeated call, or one after a failed open, just returns the result already known.
  if (!file_) return ok();
  // A file whose bytes did not all arrive stays open, for Abandon to undo by its handle.
  if (!FlushBuffer() && file_) return false;
  const DosError e = file_->Close();
  file_.reset();
  if (ok() && e != DosError::kNone) failure_ = {store::FileCall::kClose, e, false};
  return ok();
}

void OutputFile::Abandon() {
  buffer_.clear();
  // A failed or refused open skips the undo, so a file that was already there is left alone. After
  // a failed close file_ is null, but path_ and opened_ still allow the undo.
  if (opened_.ok() && !path_.empty()) platform::UndoUserOutput(path_, opened_, &file_);
  if (file_) file_->Close();
  file_.reset();
  opened_ = {};
}

void OutputFile::Discard() {
  if (file_) file_->Close();
  file_.reset();
  buffer_.clear();
  if (!path_.empty()) platform::Files().Remove(path_);  // ignored: nothing was written to keep
}

}  // namespace tomo::citation
