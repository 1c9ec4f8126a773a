// The Export menu's dialogs on the console: the confirmation and file-name prompt of the list
// exports, the brief lists on screen or disk, the user-selected-field dialog and the
// bibliography generator. Each dialog decides what to write (kind, file, options) and hands
// the run to ExportToFile (export/export_run.h); the screens draw, the writers write.
//
// File names typed here never leave the export directory: they are reduced to bare names
// (export/file_names.h). A file or store failure goes to the caller's fatal path with its
// number; nothing is reported as written that was not. A lock of another station that the
// user gave up on at "Try again?" ends the dialog with "Database is Locked" and no file.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "export/export_run.h"
#include "ui/console.h"

namespace tomo::exports {

struct ExportScreenContext {
  ui::Console* console = nullptr;
  int* open_windows = nullptr;  // the session's count of open windows (may be null)
  std::string export_dir;       // ends in "/"
  std::string db_path;          // the current database, for the keyword list's head
  store::Fileblock* db = nullptr;
  bool read_only = false;  // the bibliography's Labelled type cannot be chosen
  // Author, Title, Publisher, Location, Subject, Keywords as the field labels name them.
  std::array<std::string, 6> field_names = {"Author",   "Title",   "Publisher",
                                            "Location", "Subject", "Keywords"};
  // The yes/no bar at a screen position; true for Yes.
  std::function<bool(int col, int row)> ask_yes_no;
  // Ends the program with the fatal-error report; does not return.
  std::function<void(const std::string& message, int number)> fatal;
  // The "Try again?" question after the silent lock retries.
  std::function<bool()> ask_try_again;
  // Shows (true) and takes away (false) the notice that another station holds the database
  // while the silent lock retries run; may be empty.
  std::function<void(bool waiting)> lock_wait_notice;
};

// Choices 1, 2, 6, 7 and 8: "Ready to create", the file-name prompt, the run.
void ExportWithFileName(ExportScreenContext& ctx, ExportKind kind);
// Choices 4 and 5 (screen or disk) and 9 (disk).
void ExportBriefList(ExportScreenContext& ctx, ExportKind kind);
// Choice 10.
void UserFieldsDialog(ExportScreenContext& ctx);
// Choice 3.
void BibliographyGenerator(ExportScreenContext& ctx);

// ---- pure pieces, for the dialogs and their tests ---------------------------------------
// The "Ready to create " text of a file-name export.
std::string ConfirmText(ExportKind kind, const std::array<std::string, 6>& field_names);
// The status window's TOPIC: the first 18 characters of the text, "..." when it is longer.
std::string TopicText(std::string_view text);
inline constexpr std::size_t kTopicWidth = 18;
// The bibliography's file: the export directory + the typed name reduced to a bare name with
// its extension and upper-cased; Labelled: a name without "." (else "") + ".TIX". "" when the
// name is refused.
std::string BibliographyPath(std::string_view export_dir, std::string_view typed, bool labelled);

}  // namespace tomo::exports
