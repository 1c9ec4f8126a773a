// One export run: the Export menu's outputs as one table (what each writes, which key or the
// data file it walks, whether the walk holds the fileblock lock, its default file), and the run
// itself over an open database into a byte sink or a file. The dialogs and tomotool report
// both end here, so a screen export and a scripted one write the same bytes.
//
// Locking: the author-title walks (all records in author-title order, TIX), the disk brief lists
// and the keyword list hold the fileblock lock for the whole walk, so no station changes the
// database meanwhile; the title-ordered export, the delimited and user-selected exports and the
// bibliography read without it, one consistent batch of records at a time.
//
// Failures: a store error ends the run with its number (never taken for the end of the data);
// a file that cannot be made or written (unwritable directory, full disk, a name refused as a
// link, a hard link or a database file) ends it with the file's store number and reason. A
// failed run leaves no file behind and is reported failed, never done; a bibliography without
// a match leaves no file either.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "export/citation/output_file.h"
#include "export/writers.h"
#include "store/isam.h"
#include "store/lock_retry.h"

namespace tomo::exports {

enum class ExportKind {
  kAuthorTitle,   // 1  all records, plain citations, author-title order
  kTitle,         // 2  all records, plain citations, title order
  kBibliography,  // 3  the bibliography generator's run
  kTitleList,     // 4  brief title list (disk)
  kAuthorList,    // 5  brief author list (disk)
  kKeywords,      // 6  keyword list with counts
  kDelimited,     // 7  quote/comma file, record-number order
  kTix,           // 8  all records as TIX, author-title order
  kAtl,           // 9  author-title-location lines
  kUserFields,    // 10 user-selected fields and sort
};

struct ExportKindInfo {
  ExportKind kind;
  std::string_view tool_name;     // tomotool report's KIND
  std::string_view default_file;  // in the export directory ("" : asked for)
  bool holds_lock;                // the walk runs under the fileblock lock
};
const ExportKindInfo& InfoOf(ExportKind kind);
std::optional<ExportKind> KindFromToolName(std::string_view name);
// "author, title, ..." for usage texts.
std::string ToolKindNames();

struct ExportRequest {
  ExportKind kind = ExportKind::kTix;
  std::string db_path;  // the keyword list's head names it
  // User-selected fields: the selection, the sort digit ('1' author-title, '2' title), layout.
  std::string selection = "12";
  char sort = '1';
  UserLayout layout = UserLayout::kA;
  BibliographyRequest bibliography;
  // Asked after the silent repeats of a locked fileblock lock or read; empty: give up.
  store::LockRetry::Ask ask;
  // Told when a run of silent repeats begins and ends (a screen's wait notice); may be empty.
  store::LockRetry::WaitNotice wait_notice;
};

struct ExportOutcome {
  ExportResult result;
  int error_number = 0;   // the store number of the failure (0 when ok)
  bool file_left = true;  // false: the file was removed (no matches, a failure) or never made
  citation::FileFailure file_failure;  // the file's own failure, when it had one
  bool ok() const { return error_number == 0; }
};

// Runs the export into sink (the fileblock open). The lock, when the kind holds it, is taken
// before the walk and released after it.
ExportOutcome RunExport(store::Fileblock* fileblock, const ExportRequest& request,
                        tix::ByteSink& sink);

// Runs the export into the file path: created, replacing a file of that name, or, with
// create_new, only when no such file exists (10140-class failure otherwise). The file is
// closed before the result is given; a bibliography without a match removes it, and so does
// every failed run (file_left false).
ExportOutcome ExportToFile(store::Fileblock* fileblock, const ExportRequest& request,
                           const std::string& path, bool create_new = false);

}  // namespace tomo::exports
