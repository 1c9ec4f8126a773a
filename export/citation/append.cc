/*
 * Appends one record to an export file while the caller's screen shows what is happening. The
 * session and directory checks come before the file is opened, so a refusal there touches no file.
 * From then on an open or close that fails goes through Failed, which copies the failure out and
 * undoes the file, and WindowGuard pairs the opening of the window with its closing.
 */
#include "export/citation/append.h"

#include "export/citation/output_file.h"
#include "formats/tix/tix.h"

namespace tomo::citation {
namespace {

// Closes the caller's window on every path once it is open.
class WindowGuard {
 public:
  WindowGuard(AppendScreen& screen, const AppendWindowLayout& layout) : screen_(screen) {
    screen_.OpenWindow(layout);
  }
  ~WindowGuard() { screen_.CloseWindow(); }
  WindowGuard(const WindowGuard&) = delete;
  WindowGuard& operator=(const WindowGuard&) = delete;

 private:
  AppendScreen& screen_;
};

// The file failed: undone (its old length back, or removed when this made it) and reported.
AppendResult Failed(OutputFile& file, bool created) {
  AppendResult r;
  r.outcome = AppendOutcome::kFileError;
  r.error = file.failure().error;
  r.disk_full = file.failure().disk_full;
  r.created = created;
  r.error_number = file.failure().Number();
  r.failure = file.failure();
  r.existed = file.appending_to_existing();
  // Comes last, so that the fields above are read from the file before it is undone.
  file.Abandon();
  return r;
}

}  // namespace

AppendResult AppendRecordToFile(const records::BibRecord& r, const AppendRequest& request,
                                AppendScreen& screen) {
  AppendResult result;
  if (request.read_only) {
    screen.Refuse(kAppendTexts.not_authorized);
    result.outcome = AppendOutcome::kRefused;
    return result;
  }
  if (!screen.ExportDirExists(request.export_dir)) {
    result.outcome = AppendOutcome::kNoExportDir;
    return result;
  }
  const CitationStyle style = StyleFromText(request.style);
  OutputFile file;
  bool created = false;
  if (!file.OpenAppend(request.file, &created)) return Failed(file, created);
  result.created = created;
  // Only a file this call made gets the head; a later append must not repeat it between records.
  if (created && style == CitationStyle::kLabelled) tix::WriteTixHead(file);

  {
    WindowGuard window(screen, kAppendWindow);
    if (records::RecordIsLive(r)) {
      std::string line(kAppendTexts.writing_to);
      line += request.file;
      screen.Write(kAppendWindow.text_row, kAppendWindow.text_col, line);
      screen.Pause(kAppendWindow.pause_ms);
      std::string text;
      AppendCitation(text, r, style);
      file.Write(text);
      result.outcome = AppendOutcome::kWritten;
    } else {
      screen.WriteCentred(kAppendWindow.text_row, kAppendTexts.record_empty);
      screen.Pause(kAppendWindow.pause_ms);
      result.outcome = AppendOutcome::kRecordEmpty;
    }
    // Close has the last word: when it fails, the outcome set above is dropped for kFileError.
    // Failed runs, Abandon included, before the guard closes the window on leaving the block.
    if (!file.Close()) return Failed(file, created);
  }
  return result;
}

std::vector<std::string> AppendFailureReport(const AppendRequest& request,
                                             const AppendResult& result) {
  return OutputFailureReport(request.file, result.failure, result.existed);
}

}  // namespace tomo::citation
