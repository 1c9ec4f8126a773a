// The match browser: the matches of a search paged one record at a time in the work window,
// with the browse bar (Forward, Back, Edit, Delete, Save, Transfer, Print, Jump, Quit).
//
// The caller's loop (BrowseMatches) owns the current match number and the quit flag: before
// every step it reads the record of the current match again (refreshing under a short read
// lock, so other stations' changes show), labels the frame " Match n of N " and calls
// MatchBrowser, which shows the record and carries out one choice. As browsing begins it notes
// which record each match's slot holds (MatchIdentity). A match edited meanwhile so that the
// search would no longer find it is still that record: shown as it is now, marked
// " No longer a match " at the bottom left of the frame, and every command works on it. A slot
// that holds no record, or a record that is neither the one found nor a match (an unrelated
// record in a reused slot), is shown and acted on as an erased one: " Record is empty ",
// nothing saved, edited, deleted or printed. A count above 1000 (a scan
// that exceeded the limit) is browsed as 1000. Forward at the last match and Back at the first
// sound ErrorBeep and stay.
//
// The record screens (display, edit, delete, print) belong to the record subsystem; the
// browser reaches them through RecordScreens, which the program's wiring fills in.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "records/bibrecord.h"
#include "search/match_set.h"
#include "search/search_core.h"
#include "session/session.h"
#include "store/isam.h"
#include "ui/window.h"

namespace tomo::search {

// The record screens the browser calls, with the record subsystem's signatures.
struct RecordScreens {
  // ShowRecord: draws the record into the work window's interior (not cleared first).
  std::function<void(ui::Window&, const records::BibRecord&, const session::Session&)> show;
  // EditRecord of the shown record, number `number` (ownership and concurrency checks inside).
  std::function<void(session::Context&, records::BibRecord& shown, store::RecNo number)> edit;
  // DeleteRecord of the shown record; the work window is cleared and says so when it deleted.
  std::function<void(session::Context&, const records::BibRecord& shown, store::RecNo number,
                     ui::Window* work)>
      remove;
  // PrintRecord of a live record.
  std::function<void(session::Context&, const records::BibRecord&)> print;
};

// The browse bar's choices, in the order of its items.
enum class BrowseChoice {
  kForward = 1,
  kBack,
  kEdit,
  kDelete,
  kSave,
  kTransfer,
  kPrint,
  kJump,
  kQuit
};

// ---- the decisions ----------------------------------------------------------------------------

// The number of matches the browser offers: count, at most 1000.
int BrowsedCount(int count);
// Forward and Back: the next current number, or nullopt at the end (ErrorBeep, unchanged).
std::optional<int> StepMatch(BrowseChoice choice, int current, int count);
// The jump answer: a whole number (blanks around it allowed) clamped to 1 .. count; any other
// text leaves current as it was.
int JumpTarget(std::string_view typed, int current, int count);
// The frame text " Match n of N ".
std::string MatchFrameText(int current, int count);

// ---- the screens ------------------------------------------------------------------------------

// Three short tones on the PC; the terminal bell here.
void ErrorBeep(ui::Console& console);

// One step of the browser: the record (already read by the caller, number `number`) shown in
// work, the bar offered until it gives a choice, the choice carried out. current and quit
// belong to the caller; count is the search's match count.
void MatchBrowser(session::Context& ctx, const RecordScreens& screens, ui::Window& work, int count,
                  int& current, bool& quit, records::BibRecord& record, store::RecNo number);

// The caller's loop over matches from match 1 until Quit (or the input ends), then the status
// line. A record that cannot be read is fatal ("Reading record"), a lock conflict is retried.
void BrowseMatches(session::Context& ctx, const RecordScreens& screens, ui::Window& work,
                   const MatchSet& matches, const MatchRule& rule);

}  // namespace tomo::search
