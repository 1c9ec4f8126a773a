// The one way to open a file that a program writes for its user: the exports, the records
// saved and transferred from the browsers, bibliographies, a search's disk output, the viewer's
// block write and tomotool's output files.
//
// Such a file lies where the user can plant names, so the open guards what the name may reach:
//   * a symbolic link as the last component is never followed (dangling or not);
//   * a file with further names (a hard link to it elsewhere) is not written;
//   * a name of a database file (.DAT, .IX, .DIA, in any case) is not written: a user output
//     must never replace a data, index or coordination file, of the open database or another;
//   * only plain files are written (not devices or pipes).
// A refusal leaves the file as it was: it is checked before a byte changes. A failed output is
// undone with UndoUserOutput: a file the output made or replaced is removed, a file it appended
// to is cut back to its old length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tomo::platform {

enum class OutputOpen {
  kReplace,  // made, or an existing file emptied first
  kNew,      // made only when no file of that name exists (kFileExists otherwise)
  kAppend,   // written after the end of an existing file, made when missing
};

// Why an output was refused before anything was written.
enum class OutputRefusal { kNone, kLink, kOtherNames, kNotPlainFile, kDatabaseFile };

struct OutputOpened {
  DosError error = DosError::kNone;  // kAccessDenied for every refusal
  OutputRefusal refusal = OutputRefusal::kNone;
  bool created = false;     // the file did not exist before
  bool appending = false;   // opened with kAppend
  std::uint64_t start = 0;  // where writing begins: the old length when appending, else 0
  bool ok() const { return error == DosError::kNone; }
};

// True when the last component of path ends in .DAT, .IX or .DIA (any case).
bool IsDatabaseFileName(std::string_view path);

// Opens path for writing through Files(); *out holds the file when the result is ok().
OutputOpened OpenUserOutput(const std::string& path, OutputOpen how, std::unique_ptr<File>* out);

// Undoes an output opened by OpenUserOutput: closes *file (when still open); a file it made
// or replaced is removed, only while path still names that file; an appended one is cut back
// to opened.start. Best effort: the caller reports the failure that led here, not this.
void UndoUserOutput(const std::string& path, const OutputOpened& opened,
                    std::unique_ptr<File>* file);

// The refusal in words, for a report line ("it is a link to another file"); "" for kNone.
std::string_view RefusalText(OutputRefusal refusal);

}  // namespace tomo::platform
