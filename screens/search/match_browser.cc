#include "screens/search/match_browser.h"

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "export/citation/append.h"
#include "records/record_ops.h"
#include "screens/records/screen_parts.h"
#include "screens/search/search_texts.h"
#include "ui/colours.h"
#include "ui/line_form.h"

namespace tomo::search {
namespace {

namespace tx = texts;

// Reads record `number` refreshing under a short read lock, under the lock-retry rule: false
// when the user gave up on another station's lock (the browsing ends there); any other
// failure is fatal.
bool ReadMatch(session::Context& ctx, store::RecNo number, records::BibRecord& record) {
  const records::ReadResult read =
      records::ReadRecord(ctx.s.DbFile, number, record, ctx.lock_retry, false);
  if (!read.ok && !read.lock_given_up) session::FatalError(ctx, "Reading record", read.error);
  return read.ok;
}

// The identities of the records in the matches' slots, read in one pass under one read lock
// as browsing begins. A lock another station keeps past the silent retries leaves them
// unknown (every match is then judged by the search's rule alone), as does any failed read:
// paging reads each match again and reports a failure there.
std::map<store::RecNo, MatchIdentity> FoundIdentities(session::Context& ctx,
                                                      const MatchSet& matches) {
  std::vector<store::RecNo> numbers;
  for (int i = 1; i <= matches.Browsable(); ++i) numbers.push_back(matches.At(i));
  if (numbers.empty()) return {};
  std::vector<records::BibRecord> read(numbers.size());
  session::StoreStatus status;
  do {
    store::RecordReadList(ctx.s.DbFile, numbers, read.data()->data());
    status = session::LastStoreStatus();
  } while (!status.ok && session::RetryOnLock(ctx, false, status));
  std::map<store::RecNo, MatchIdentity> found;
  if (!status.ok) return found;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (records::RecordIsLive(read[i])) found.emplace(numbers[i], IdentityOf(read[i]));
  return found;
}

int AskJump(session::Context& ctx, int current, int count) {
  const ui::Box& b = tx::kJumpWindow;
  session::CountedWindow w(ctx, ui::WindowSpec::Framed(b, ui::kWhiteOnRed, ui::kWhiteOnRed));
  w->Write(1, 2, tx::kJumpPrompt);
  std::string text;
  ui::FormReset(0x70, 0x1F, ' ', true);
  ui::FormAddField(tx::kJumpCol, tx::kJumpRow, tx::kJumpWidth, 3, &text, 'L');
  int last = 0;
  ui::FormRun(&last);
  return JumpTarget(text, current, count);
}

}  // namespace

int BrowsedCount(int count) {
  return count < kMatchLimit ? count : kMatchLimit;
}

std::optional<int> StepMatch(BrowseChoice choice, int current, int count) {
  if (choice == BrowseChoice::kForward && current < BrowsedCount(count)) return current + 1;
  if (choice == BrowseChoice::kBack && current >= 2) return current - 1;
  return std::nullopt;
}

int JumpTarget(std::string_view typed, int current, int count) {
  const std::size_t first = typed.find_first_not_of(' ');
  if (first == std::string_view::npos) return current;
  typed = typed.substr(first, typed.find_last_not_of(' ') - first + 1);
  int n = 0;
  const char* end = typed.data() + typed.size();
  const auto [ptr, ec] = std::from_chars(typed.data(), end, n);
  if (ec != std::errc() || ptr != end) return current;
  const int last = BrowsedCount(count);
  if (n > last) n = last;
  return n < 1 ? 1 : n;
}

std::string MatchFrameText(int current, int count) {
  return std::string(tx::kMatchFramePrefix) + std::to_string(current) +
         std::string(tx::kMatchFrameOf) + std::to_string(count) + " ";
}

void ErrorBeep(ui::Console& console) {
  console.Beep();
}

void MatchBrowser(session::Context& ctx, const RecordScreens& screens, ui::Window& work, int count,
                  int& current, bool& quit, records::BibRecord& record, store::RecNo number) {
  count = BrowsedCount(count);
  for (int row = 1; row <= work.interior_rows(); ++row) work.ClearRow(row);
  if (screens.show) screens.show(work, record, ctx.s);
  int choice = 0;
  while (choice < 1 || choice > static_cast<int>(BrowseChoice::kQuit)) {
    if (ctx.console().ended()) {
      quit = true;
      return;
    }
    choice = records::parts::RunBrowseCommandBar(ctx);
  }
  switch (static_cast<BrowseChoice>(choice)) {
    case BrowseChoice::kForward:
    case BrowseChoice::kBack:
      if (const auto next = StepMatch(static_cast<BrowseChoice>(choice), current, count))
        current = *next;
      else
        ErrorBeep(ctx.console());
      break;
    case BrowseChoice::kEdit:
      // The edit reads the slot again itself: a gone match's slot may hold another record.
      if (screens.edit && records::RecordIsLive(record)) screens.edit(ctx, record, number);
      break;
    case BrowseChoice::kDelete:
      if (screens.remove) screens.remove(ctx, record, number, &work);
      break;
    case BrowseChoice::kSave:
      records::parts::AppendShown(ctx, record, citation::kQueryFile, citation::kQueryStyle);
      break;
    case BrowseChoice::kTransfer:
      records::parts::AppendShown(ctx, record, citation::kTransferFile, citation::kTransferStyle);
      break;
    case BrowseChoice::kPrint:
      if (records::RecordIsLive(record) && screens.print) screens.print(ctx, record);
      break;
    case BrowseChoice::kJump:
      current = AskJump(ctx, current, count);
      break;
    case BrowseChoice::kQuit:
      quit = true;
      break;
  }
}

void BrowseMatches(session::Context& ctx, const RecordScreens& screens, ui::Window& work,
                   const MatchSet& matches, const MatchRule& rule) {
  int current = 1;
  bool quit = false;
  records::BibRecord record;
  // Which record each match's slot held when browsing began; after an edit here, what it filed.
  std::map<store::RecNo, MatchIdentity> found = FoundIdentities(ctx, matches);
  while (!quit) {
    const store::RecNo number = matches.At(current);
    if (!ReadMatch(ctx, number, record)) break;
    const auto known = found.find(number);
    const MatchState state =
        StateOfMatch(rule, known == found.end() ? nullptr : &known->second, record);
    if (state == MatchState::kGone)
      record = records::ErasedRecord();  // shown and acted on as erased
    work.SetTitle(ui::TitlePos::kBottomLeft,
                  std::string(state == MatchState::kEditedOut ? tx::kEditedOutMark : ""));
    const records::BibRecord before = record;
    work.SetTitle(ui::TitlePos::kBottomCentre, MatchFrameText(current, matches.count));
    MatchBrowser(ctx, screens, work, matches.count, current, quit, record, number);
    // Only an edit changes the shown record: it is then what the edit filed.
    if (records::RecordIsLive(record) && !records::RecordsEqual(before, record))
      found[number] = IdentityOf(record);
  }
  work.SetTitle(ui::TitlePos::kBottomLeft, "");
  session::ShowStatusLine(ctx);
}

}  // namespace tomo::search
