// The Search menu's screens (library tomo_search_screens): the help window, the indexed
// searches with their running count and near matches, the scans of the Publisher, Location,
// Subject and Full-record searches with the progress graph, the boolean dialog with its
// screen or disk output, and the closing notice. They run the UI-free core of
// search/search_core.h and page the matches with the match browser (screens/search/match_browser.h).
//
// Each search is an operation on the session: it opens its windows (counted in OpenWindows),
// runs to its end and leaves the closing of its windows to the Search menu's loop. A store
// failure other than a lock conflict is fatal; lock conflicts follow the session's retry rule.
//
// The scan: slots 1 .. RecordSlots - 1 in record-number order, each exactly once, deleted
// records skipped, records added behind the end not seen. On screen it is abandoned by a key,
// looked for at the first slot and every 256 slots after it; the key is taken, so it does not
// choose a Search menu item. Writing to disk it cannot be interrupted.
//
// Boolean output to disk: the file is the export directory + the typed name reduced to a bare
// name, its extension forced to TIX or TXT, upper-cased, the whole path kept. When the export
// directory is empty there is nowhere to write: the user is told so and the matches are
// browsed on screen instead. A file that cannot be created or written is removed and the
// program ends through the fatal path; a file that received no record is removed.
#pragma once

#include <array>
#include <map>
#include <string>

#include "export/citation/output_file.h"
#include "screens/search/match_browser.h"
#include "search/boolean.h"
#include "search/record_test.h"
#include "session/session.h"
#include "ui/window.h"

namespace tomo::search {

// The Search menu's items that search (1 Author .. 8 Full record; 9 is Quit).
enum class SearchKind { kIndexed, kScan, kBoolean };
struct SearchChoiceInfo {
  SearchKind kind;
  int key_no;         // indexed: 1, 2 or 3
  ScanTarget target;  // scans
};
SearchChoiceInfo SearchChoiceOf(int choice);

// SearchTitle of a choice: " " + the field name upper-cased + " Search [INDEXED] " (Author,
// Title, Keywords) or " Search " (Publisher, Location, Subject); "Boolean " and
// " Full [All Fields] " for the others. At most 29 characters.
std::string SearchTitleFor(int choice, const std::array<std::string, 6>& field_names);

// The progress graph: step (slots div 50) and whether it is shown (51 slots or more).
struct ProgressGraph {
  bool shown = false;
  std::int32_t step = 0;
};
ProgressGraph ProgressGraphFor(std::int32_t slots);

// The help window at row 13 (it stays while the query is typed).
void ShowQueryHelp(session::Context& ctx, bool indexed);

// One search of the menu: the title, the help (not for Boolean), the search.
void RunSearchChoice(session::Context& ctx, const RecordScreens& screens, int choice);
// The operations of the Search menu's items 1 to 8 over these record screens.
std::map<int, session::Operation> SearchOperations(const RecordScreens& screens);

// The indexed search on key 1, 2 or 3; near matches when nothing begins with the query.
void IndexedSearch(session::Context& ctx, const RecordScreens& screens, int key_no);
// The near-match screen in the open work window.
void ShowNearMatches(session::Context& ctx, ui::Window& work, int key_no, const std::string& query);

// The output of a boolean search sent to disk.
struct ScanOutput {
  bool to_disk = false;
  bool tix = false;
  std::string path;
  citation::OutputFile file;
  int written = 0;  // RecordsWritten
};

// The boolean dialog: connector, terms, target and output; a disk output is created and its
// head written before it returns. False when nothing is to be searched (Quit, the input ended,
// or a name that leaves no file name).
bool BooleanDialog(session::Context& ctx, BooleanQuery& query, ScanOutput& output);
// The scan of a target; for kBoolean after the dialog.
void ScanSearch(session::Context& ctx, const RecordScreens& screens, ScanTarget target);
// Closes the disk output; a file that received no record is removed. A failure to write or
// close removes the file and shows the Error Report (false).
bool FinishScanOutput(session::Context& ctx, ScanOutput& output);
// "No matching records were found in the database" when there was none, then the "press any
// key" line, the wait and the status line.
void ShowNoMatches(session::Context& ctx, ui::Window& work, int count, bool to_disk, int written);

}  // namespace tomo::search
