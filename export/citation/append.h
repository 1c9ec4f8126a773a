// Appending one record to a file of the user's export directory: the Save (QUERY.TXT, plain
// citation, no head) and the Transfer (TRANSFER.TIX, a TIX record; a new file gets the "**"
// head first) of the record browser and the match browser.
//
// The steps, each shown through the caller's AppendScreen (the module itself draws nothing):
//   1. A read-only session: Refuse(" Use of this function is not authorized "); nothing else.
//   2. ExportDirExists(export directory) false (it has shown its report): nothing else.
//   3. The file is opened for appending, or created (labelled style: with the head "**").
//   4. OpenWindow(kAppendWindow). A live record: Write(1, 2, "Writing to " + file), Pause(600),
//      then the record in the style. A deleted record: WriteCentred(1, " Record is empty "),
//      Pause(600), nothing written.
//   5. The file is closed, CloseWindow().
// A file that cannot be opened, created, written or closed (a full disk included, a name
// refused as a link, a hard link or a database file) ends in kFileError with the failure; the
// file is then as it was before (an existing one cut back to its old length, a new one
// removed) and the caller shows AppendFailureReport in the Error Report. A window that was
// opened is closed on every path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/citation/citation.h"
#include "export/citation/output_file.h"
#include "platform/file_system.h"
#include "records/bibrecord.h"

namespace tomo::citation {

inline constexpr std::string_view kQueryFile = "QUERY.TXT";        // Save: style "None"
inline constexpr std::string_view kTransferFile = "TRANSFER.TIX";  // Transfer: style "L"
inline constexpr std::string_view kQueryStyle = "None";
inline constexpr std::string_view kTransferStyle = "L";

struct AppendTexts {
  std::string_view not_authorized = " Use of this function is not authorized ";
  std::string_view writing_to = "Writing to ";
  std::string_view record_empty = " Record is empty ";
};
inline constexpr AppendTexts kAppendTexts{};

struct AppendWindowLayout {
  int top = 5, left = 15, height = 3, width = 60;  // framed
  int text_row = 1, text_col = 2;
  int pause_ms = 600;
};
inline constexpr AppendWindowLayout kAppendWindow{};

// The screen side of AppendRecordToFile, implemented by the calling screen (or a test).
class AppendScreen {
 public:
  virtual ~AppendScreen() = default;
  virtual void Refuse(std::string_view message) = 0;  // MessageBox
  // CheckExportDir: true when the directory exists; false after showing the error report.
  virtual bool ExportDirExists(std::string_view export_dir) = 0;
  virtual void OpenWindow(const AppendWindowLayout& layout) = 0;
  virtual void Write(int row, int col, std::string_view text) = 0;
  virtual void WriteCentred(int row, std::string_view text) = 0;
  virtual void Pause(int ms) = 0;
  virtual void CloseWindow() = 0;
};

struct AppendRequest {
  bool read_only = false;  // the session's ReadOnly
  std::string export_dir;  // the session's ExportDir (ends in "/")
  std::string file;        // export_dir + kQueryFile or kTransferFile
  std::string style;       // kQueryStyle or kTransferStyle
};

enum class AppendOutcome {
  kWritten,      // the record was appended
  kRecordEmpty,  // a deleted record: nothing appended
  kRefused,      // read-only session: nothing done
  kNoExportDir,  // the export directory is missing: nothing done
  kFileError,    // refused, or open, create, write or close failed: the caller reports it
};

struct AppendResult {
  AppendOutcome outcome = AppendOutcome::kWritten;
  platform::DosError error = platform::DosError::kNone;
  bool disk_full = false;  // a write transferred fewer bytes than asked
  bool created = false;    // the file did not exist before
  bool existed = false;    // the file was there before (kept as it was on a failure)
  // The store's number for the failure: 10075 for a full disk or a failed write, the mapped
  // DOS error of the open or create otherwise; 0 when no failure.
  int error_number = 0;
  FileFailure failure;  // the file's failure, with its reason
};

[[nodiscard]] AppendResult AppendRecordToFile(const records::BibRecord& r,
                                              const AppendRequest& request, AppendScreen& screen);

// The Error Report's lines for a failed append: the file, the reason, what became of it.
std::vector<std::string> AppendFailureReport(const AppendRequest& request,
                                             const AppendResult& result);

}  // namespace tomo::citation
