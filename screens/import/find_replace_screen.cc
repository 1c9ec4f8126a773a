// Maintenance item G on screen: the warning, the field question, the find and replacement
// forms, the case question, then one pass over every slot with a review of each line found
// (unless automatic), and the closing summary. The window is at row 2, column 3, 22
// rows by 75, white on blue with a grey frame.
//
// Writing: an accepted Author1, Title1, Keywords, Location or Subject line is written at
// once; the other changed lines of a record when its last line has been looked at (or at
// Quit). Every write is ChangeRecord's: the record is read again under the lock and the
// accepted lines are replaced in that fresh copy, so another station's edit made since the
// review is kept; a line it no longer holds the find text in is skipped and counted apart.
#include <string>
#include <vector>

#include "import/find_replace.h"
#include "records/record_ops.h"
#include "screens/import/screen_parts.h"
#include "screens/import/screens.h"
#include "session/menus.h"
#include "ui/colours.h"
#include "ui/line_form.h"
#include "ui/message.h"

namespace tomo::import {
namespace {

using records::Field;

constexpr ui::Attr kBody = ui::kWhiteOnBlue;
constexpr ui::Attr kFrame = ui::kGreyOnBlue;
constexpr ui::Attr kSearching = ui::MakeAttr(3, 1) | 0x80;  // 19 on 1: cyan, blinking
constexpr ui::Attr kShownText = 0x30;
constexpr ui::Attr kReviewText = 0x1B;
constexpr std::uint8_t kLine = 0xC4;
constexpr int kFieldChoices = 8;  // six named fields, Note, Quit

// The field names of the field question's first six choices, by FieldNames index.
constexpr int kFieldNameIndex[6] = {0, 1, 5, 4, 2, 3};

constexpr const char* kWarning[] = {
    "This function allows you to change the text in ANY field of a record.",
    "The change you make will appear in ALL affected records.",
    "While you will have a chance to review ANY change before it is made,",
    "you should still exercise caution when using this function.",
    "If you turn off CASE sensitivity, only text that EXACTLY matches",
    "the field you want to modify will be subject to changes.",
    "Indexes are dynamically updated as changes are made."};
constexpr int kWarningRows[] = {2, 3, 5, 6, 8, 9, 12};

constexpr const char* kLoopWarning[] = {
    "IMPORTANT: If the 'replace' text also contains the 'find' text, an",
    "endless-loop of change will be set in motion. To avoid, if feasible,",
    "put spaces before and after both the find and replace strings."};

enum class Review { kYes, kNo, kQuit };

struct Run {
  session::Context& ctx;
  ui::Window& w;
  ReplaceSpec spec;
  std::string field_name;  // upper-cased
  bool automatic = false;
  int changes = 0;
  int skipped = 0;  // accepted lines not made: lock given up, or the line changed meanwhile
};

void Blank(ui::Window& w, int from, int to, int col, int width) {
  for (int row = from; row <= to; ++row) w.Write(row, col, std::string(width, ' '));
}

// The find and replacement texts keep the blanks typed around them (mode 1): the screen tells
// the user to put blanks before and after both texts so that only whole words change.
std::string ReadLine(int col, int row) {
  std::string text;
  ui::FormReset(0x70, 0x1F, ' ', true);
  ui::FormAddField(col, row, 40, 1, &text, 'L');
  int last = 0;
  ui::FormRun(&last);
  return text;
}

bool ChangesWrittenAtOnce(Field f) {
  return f == Field::kAuthor1 || f == Field::kTitle1 || f == Field::kKeywords ||
         f == Field::kLocation || f == Field::kSubject;
}

// The record's accepted lines, applied to its stored copy under the lock.
void WritePending(Run& run, store::RecNo n, std::vector<ReplaceLine>& pending) {
  if (pending.empty()) return;
  store::LockRetry& retry = run.ctx.lock_retry;
  int applied = 0;
  const records::RecordResult r = records::ChangeRecord(
      run.ctx.s.DbFile, n,
      [&](records::BibRecord& fresh) {
        applied = ApplyLines(fresh, pending, run.spec);
        return applied > 0;
      },
      retry);
  if (r.outcome == records::RecordOutcome::kStoreError)
    session::FatalError(run.ctx, "Writing record", r.error);
  const int wanted = static_cast<int>(pending.size());
  const int made = r.ok() ? applied : 0;
  run.changes -= wanted - made;
  run.skipped += wanted - made;
  pending.clear();
}

Review AskReview(Run& run, store::RecNo n, const std::string& old_text,
                 const std::string& new_text) {
  if (run.automatic) return Review::kYes;
  ui::Window& w = run.w;
  ui::Console& console = run.ctx.console();
  // Both rows are cleared for every line (the title's too): what was there before (the
  // matching-mode line on row 8 at the first review) must not show past a shorter text.
  w.Write(5, 2, std::string(72, ' '));
  w.Write(8, 2, std::string(72, ' '));
  w.Write(5, 2, old_text);
  w.Write(8, 2, new_text);
  console.HideMouse();
  Blank(w, 10, 14, 2, 72);
  const int bottom = w.spec().top + w.spec().height - 1;
  const int right = w.spec().left + w.spec().width - 1;
  w.screen().Write(bottom, w.spec().left + 1, std::string(16, static_cast<char>(kLine)), kFrame);
  w.screen().Write(bottom, right - 18, std::string(18, static_cast<char>(kLine)), kFrame);
  w.screen().Write(4, 5, "Record: " + std::to_string(n), kReviewText);
  w.screen().Write(6, 5, run.field_name + " now: ", kReviewText);
  w.screen().Write(9, 5, "would be: ", kReviewText);
  w.Write(12, 2, "Make this change? ");
  const int answer = session::AskBar(console, session::Bar::kYesNoAutoQuit, 25, 14, run.ctx.s);
  if (answer == 3) {
    run.automatic = true;
    Blank(w, 2, 12, 2, 72);
    w.WriteCentred(12, "TOMO/NET now making changes automatically...");
    return Review::kYes;
  }
  Blank(w, 2, 12, 1, 70);
  if (answer == 1) return Review::kYes;
  if (answer == 2) return Review::kNo;
  return Review::kQuit;  // Quit, Esc or the end of the input
}

// One record: false when the user chose Quit.
bool ReplaceInRecord(Run& run, store::RecNo n) {
  records::BibRecord record;
  store::LockRetry& retry = run.ctx.lock_retry;
  if (!store::WithLockRetry(
          retry, [&] { store::RecordRead(run.ctx.s.DbFile, n, record.data(), false); })) {
    if (store::IsLockConflict(store::IsamError())) return true;  // given up: the run goes on
    session::FatalError(run.ctx, "Reading record", store::IsamError());
  }
  if (!records::RecordIsLive(record)) return true;
  std::vector<ReplaceLine> pending;
  for (const ReplaceLine& line : LinesOf(run.spec.field)) {
    const auto changed = ProposedLine(record, line, run.spec);
    if (!changed) continue;
    const Review answer = AskReview(run, n, OldLine(record, line), *changed);
    if (answer == Review::kQuit) {
      WritePending(run, n, pending);
      return false;
    }
    if (answer == Review::kNo) continue;
    ++run.changes;
    pending.push_back(line);
    if (ChangesWrittenAtOnce(line.field)) WritePending(run, n, pending);
  }
  WritePending(run, n, pending);
  return true;
}

void Summary(Run& run) {
  ui::Window& w = run.w;
  Blank(w, 2, 19, 1, 70);
  const int bottom = w.spec().top + w.spec().height - 1;
  const int right = w.spec().left + w.spec().width - 1;
  w.screen().Write(bottom, right - 24, std::string(24, static_cast<char>(kLine)), kFrame);
  w.screen().Write(bottom, w.spec().left + 1, std::string(24, static_cast<char>(kLine)), kFrame);
  w.WriteCentred(5, "Find / Replace complete");
  w.WriteCentred(8, "Search conducted on " + run.field_name + " field.");
  w.WriteCentred(9, "Search made for: " + run.spec.find);
  w.WriteCentred(11, run.spec.ignore_case ? "Case was ignored during find and replace."
                                          : "Case-sensitive matching was used.");
  if (run.changes > 0) {
    w.WriteCentred(14, std::to_string(run.changes) + " change(s) made.");
  } else {
    w.WriteCentred(13, "No matches found, no changes made.");
  }
  if (run.skipped > 0)
    w.WriteCentred(16, std::to_string(run.skipped) +
                           " change(s) not made: record locked or changed meanwhile.");
  w.WriteCentred(19, run.changes > 0 ? "Press any key... " : "press any key");
  ui::WaitKey(run.ctx.console());
}

// The steps before the pass; false when the user ended the function.
bool AskSpec(session::Context& ctx, ui::Window& w, ReplaceSpec& spec, std::string& name) {
  ui::Console& console = ctx.console();
  for (int i = 0; i < 7; ++i) w.WriteCentred(kWarningRows[i], kWarning[i]);
  w.Write(18, 22, "Continue (y/n)? ");
  if (!session::AskYesNo(console, 43, 20, ctx.s)) return false;
  Blank(w, 9, 19, 2, 70);
  w.WriteCentred(12, "Select field to change (press highlighted letter or click choice)");
  const int choice = ui::RunChoiceBar(console, session::AskFieldSpec(ctx.s));
  if (choice < 1 || choice >= kFieldChoices) return false;
  spec.field = static_cast<ReplaceField>(choice - 1);
  name = records::KeyUpperCase(choice <= 6 ? ctx.s.FieldNames[kFieldNameIndex[choice - 1]]
                                           : std::string("note"));
  Blank(w, 9, 19, 2, 70);
  for (int i = 0; i < 3; ++i) w.Write(11 + i, 2, kLoopWarning[i]);
  w.Write(15, 2, name + " field has been selected.");
  w.Write(17, 2, "Find >> ");
  spec.find = ReadLine(12, 19);
  // A find text of blanks only is no text, as an empty one.
  if (spec.find.find_first_not_of(' ') == std::string::npos || console.ended()) return false;
  w.Write(18, 2, "Replace with >> ");
  spec.replacement = ReadLine(20, 20);
  Blank(w, 9, 19, 2, 70);
  w.Write(12, 4, "Change proposed for the " + name + " field:");
  w.Write(14, 4, "Change --> ");
  w.screen().Write(16, 20, spec.find, kShownText);
  w.Write(15, 4, " to    ==> ");
  w.screen().Write(17, 20, spec.replacement, kShownText);
  w.Write(17, 4, "Ignore case?");
  spec.ignore_case = session::AskYesNo(console, 22, 19, ctx.s);
  w.Write(17, 4, std::string(20, ' '));
  w.Write(17, 4, "Begin change?");
  return session::AskYesNo(console, 22, 19, ctx.s);
}

}  // namespace

void GlobalFindReplace(session::Context& ctx) {
  ui::Console& console = ctx.console();
  console.HideMouse();
  session::CountedWindow w(ctx, ui::WindowSpec::Framed(2, 3, 22, 75, kBody, kFrame));
  Run run{ctx, *w, {}, {}};
  if (!AskSpec(ctx, *w, run.spec, run.field_name)) return;
  Blank(*w, 2, 17, 2, 72);
  w->WriteCentred(8, run.spec.ignore_case ? "[case-insensitive matching in effect]"
                                          : "[case sensitive matching in effect]");
  w->WriteCentred(10, "Searching " + run.field_name + " to find ");
  w->WriteCentred(11, run.spec.find);
  w->WriteCentred(12, " and replace it with ");
  w->WriteCentred(13, run.spec.replacement);
  PacedFlush flush(console);
  // The slot count waits for another station's lock like every read: a count given up on
  // must not pass for an empty database ("No matches found").
  std::int32_t slots = 0;
  if (!store::WithLockRetry(ctx.lock_retry, [&] { slots = store::RecordSlots(ctx.s.DbFile); })) {
    if (store::IsLockConflict(store::IsamError()))
      return ui::MessageBox(console, "Database is Locked");
    session::FatalError(ctx, "Reading records", store::IsamError());
  }
  bool quit = false;
  for (store::RecNo n = 1; n < slots && !quit; ++n) {
    BorderText(*w, ui::TitlePos::kBottomLeft, " Searching ", kSearching);
    BorderText(*w, ui::TitlePos::kBottomRight, " Rec: " + std::to_string(n), kFrame);
    flush();
    quit = !ReplaceInRecord(run, n);
  }
  if (!quit) Summary(run);
}

}  // namespace tomo::import
