/*
 * Carries out the choices of the Search menu, from the typed query to the browsing of what was
 * found. RunSearchChoice sets the shared search title and sends the choice either to
 * IndexedSearch, which collects matches through a key index, or to ScanSearch, which tests records
 * one by one with ScanScreen as its observer. Both fill the one MatchSet in TheSearchState and
 * pass it to BrowseMatches, or show a closing screen when nothing matched. A Boolean scan may
 * write its matches to a file instead; that file must end in Close, Discard or Abandon on every
 * way out.
 */
#include "screens/search/search_screens.h"

#include <filesystem>
#include <optional>
#include <string>

#include "export/citation/citation.h"
#include "formats/tix/tix.h"
#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "screens/records/screen_parts.h"
#include "screens/search/search_texts.h"
#include "screens/security/login.h"
#include "search/search_core.h"
#include "search/text_need.h"
#include "session/menus.h"
#include "ui/colours.h"
#include "ui/line_form.h"
#include "ui/message.h"
#include "ui/progress.h"

namespace tomo::search {
namespace {

namespace tx = texts;
using session::Context;

constexpr int kFieldMode = 3;  // blanks at both ends removed, the buffer emptied first

using session::CountedWindow;

// A framed window of the search screens, counted in OpenWindows while it is open.
CountedWindow Framed(Context& ctx, const ui::Box& b, ui::Attr attr = ui::kWhiteOnBlue) {
  // The window is constructed directly in the caller's variable, so handing it back opens and
  // counts it once.
  return CountedWindow(ctx, ui::WindowSpec::Framed(b, attr, attr));
}

// Reads one field and returns its text; callers take an empty result as no query. Positions are
// screen positions with the column first, while the windows' Write takes interior positions with
// the row first. The form writes through a pointer to the local text, so it has to finish before
// the return.
std::string ReadField(int col, int row, int width) {
  std::string text;
  ui::FormReset(0x70, 0x1F, ' ', true);
  ui::FormAddField(col, row, width, kFieldMode, &text, 'L');
  int last = 0;
  ui::FormRun(&last);
  return text;
}

// Only lengthens: "ab" at width 5 becomes "ab" and three blanks, while a text already longer than
// width comes back uncut.
std::string Padded(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

// Writes on the last row of the screen, whatever its height. The padding wipes the tail of a
// longer text that stood there before.
void StatusLine(Context& ctx, std::string_view text, std::size_t width) {
  ui::Screen& screen = ctx.console().screen();
  screen.Write(screen.rows(), 1, Padded(text, width), session::StatusAttr(ctx.s));
}

// The query window of the searches that read one query.
std::string ReadQuery(Context& ctx, int width) {
  // The window lives until the return, after ReadField has its answer, so the prompt stays up
  // while the user types.
  CountedWindow w = Framed(ctx, tx::kQueryWindow);
  w->SetTitle(ui::TitlePos::kTopRight, " " + TheSearchState().title + " ");
  w->Write(1, 1, tx::kEnterQuery);
  return ReadField(tx::kQueryCol, tx::kQueryRow, width);
}

// " Press any key ..." on the status line, the wait for a key or a click (the key is taken, so
// it chooses nothing in the menu that follows), the status line again.
void PressAnyKey(Context& ctx) {
  StatusLine(
      ctx,
      ctx.s.MousePresent || ctx.console().mouse_present() ? tx::kPressKeyOrMouse : tx::kPressKey,
      tx::kPressKeyWidth);
  ui::WaitKey(ctx.console());
  // The wait also ends on a click, which leaves no key to take, hence the test before reading.
  if (ctx.console().KeyWaiting()) ctx.console().ReadKey();
  session::ShowStatusLine(ctx);
}

// The callback holds ctx by reference and must not outlive it. Here it is handed straight to a
// collecting or scanning call.
LockRetry SessionRetry(Context& ctx) {
  return [&ctx] { return session::RetryOnLock(ctx, true); };
}

// Drops the directory and the last extension only: "data/refs.old.db" gives "refs.old".
std::string DatabaseName(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

// What the scan shows while it runs: the graph, the count or the records written, the limit
// text; it writes the disk output and looks for a key that abandons a screen scan.
class ScanScreen final : public ScanObserver {
 public:
  // Keeps references to the window, the matches and the output, so all three must outlive the
  // scan; ScanSearch declares them before the observer.
  ScanScreen(Context& ctx, ui::Window& work, MatchSet& matches, ScanOutput& output)
      : ctx_(ctx), work_(work), matches_(matches), output_(output), refresh_(ctx.console()) {}

  // Called with the slot number j and the total; returning false stops the scan. The graph is
  // drawn on the first call, because the total is first known here.
  bool Slot(store::RecNo j, store::RecNo slots) override {
    if (!graph_ready_) DrawGraph(slots);
    if (graph_.shown && j % graph_.step == 0) {
      // The step is rounded down, so there can be more steps than cells: 120 slots on a graph of
      // 50 cells give step 2 and 60 steps. The test keeps the extra ones from running past the end
      // of the graph.
      if (next_cell_ < tx::kGraphEndCol)
        work_.Write(tx::kGraphRow, next_cell_, std::string(1, static_cast<char>(tx::kFullBlock)));
      ++next_cell_;
    }
    // With j - 1 the first slot is polled too, then every kKeyPollSlots slots. Output to disk is
    // not polled, so a key cannot leave a half-written file. The key is read so that it does not
    // reach the next menu.
    if (!output_.to_disk && (j - 1) % tx::kKeyPollSlots == 0 && ctx_.console().KeyWaiting()) {
      ctx_.console().ReadKey();
      abandoned_ = true;
      return false;
    }
    if (j % 64 == 0) refresh_.Tick();
    return true;
  }

  void ReadsEveryRecord() override {
    for (std::size_t i = 0; i < tx::kNoTextIndex.size(); ++i)
      work_.WriteCentred(tx::kNoTextIndexRow + static_cast<int>(i), tx::kNoTextIndex[i]);
  }

  // On screen the matches are kept as numbers; to disk each is written.
  bool WantsRecords() const override { return output_.to_disk; }

  bool Match(store::RecNo j, const records::BibRecord& r) override {
    // Counted for disk output as well, because the limit title below and the closing screen use
    // the count.
    matches_.AddScanMatch(j);
    if (!output_.to_disk) {
      // The count only grows, so each number covers the one before and nothing needs clearing.
      work_.Write(tx::kCountRow, tx::kCountCol, std::to_string(matches_.count));
    } else {
      ++output_.written;
      work_.WriteCentred(tx::kCountRow, std::string(tx::kOutputFile) + output_.path +
                                            std::string(tx::kRecordsWritten) +
                                            std::to_string(output_.written) +
                                            std::string(tx::kClose));
      if (output_.tix)
        tix::WriteTixRecord(output_.file, r);
      else
        citation::WriteCitation(output_.file, r, citation::CitationStyle::kPlain);
      if (!output_.file.ok()) return false;  // the caller's fatal path
    }
    // Passing the limit only changes the title; the scan goes on, and a disk output still receives
    // every further match.
    if (matches_.LimitExceeded())
      work_.SetTitle(ui::TitlePos::kTopCentre, std::string(tx::kLimitExceeded));
    return true;
  }

  bool abandoned() const { return abandoned_; }

 private:
  // Marks the graph as handled before deciding whether to show it, so a database too small for one
  // is not asked about again at each slot.
  void DrawGraph(store::RecNo slots) {
    graph_ready_ = true;
    graph_ = ProgressGraphFor(slots);
    if (!graph_.shown) return;
    work_.WriteCentred(tx::kGraphTitleRow, tx::kGraphTitle);
    work_.Write(tx::kGraphRow, tx::kGraphLeadCol,
                std::string(tx::kGraphLead, ' ') +
                    std::string(tx::kGraphCells, static_cast<char>(tx::kLightShade)));
    work_.Write(tx::kGraphScaleRow, tx::kGraphFirstCol, tx::kGraphScale);
  }

  Context& ctx_;
  ui::Window& work_;
  MatchSet& matches_;
  ScanOutput& output_;
  bool graph_ready_ = false;
  ProgressGraph graph_;
  int next_cell_ = tx::kGraphFirstCol;
  bool abandoned_ = false;
  ui::ProgressRefresh refresh_;  // the screen sent at a bounded rate while the scan runs
};

// A disk output that failed: removed, then the Error Report; the search ends there.
void OutputFailed(Context& ctx, ScanOutput& output) {
  // Taken before Abandon, so that the report tells what stopped the output and not how the removal
  // went.
  const citation::FileFailure failure = output.file.failure();
  output.file.Abandon();
  ui::ErrorReport(ctx.console(), citation::OutputFailureReport(output.path, failure, false),
                  &ctx.s.OpenWindows);
  session::ShowStatusLine(ctx);
}

// Creates the file and writes its head. On false the failure has already been reported and the
// file abandoned, so the caller only has to end the search.
bool CreateOutput(Context& ctx, const BooleanQuery& q, ScanOutput& output) {
  if (output.file.Create(output.path)) {
    if (output.tix) {
      tix::WriteTixHead(output.file);
    } else {
      for (const std::string& line : BooleanTextHead(q, ctx.s.CurrentDbPath))
        output.file.Write(line + "\r\n");
    }
  }
  // One test covers both a file that could not be created and a head that could not be written.
  if (output.file.ok()) return true;
  OutputFailed(ctx, output);
  return false;
}

}  // namespace

// ---- the decisions ----------------------------------------------------------------------------

SearchChoiceInfo SearchChoiceOf(int choice) {
  // Each kind uses only part of the result: kIndexed reads key_no, the others read target, and the
  // unused part is a filler. A choice not listed is treated as a scan of the full record.
  switch (choice) {
    case session::kSearchAuthor:
      return {SearchKind::kIndexed, records::kAuthorKeyNo, ScanTarget::kFull};
    case session::kSearchTitle:
      return {SearchKind::kIndexed, records::kTitleKeyNo, ScanTarget::kFull};
    case session::kSearchKeywords:
      return {SearchKind::kIndexed, records::kKeywordKeyNo, ScanTarget::kFull};
    case session::kSearchPublisher:
      return {SearchKind::kScan, 0, ScanTarget::kPublisher};
    case session::kSearchLocation:
      return {SearchKind::kScan, 0, ScanTarget::kLocation};
    case session::kSearchSubject:
      return {SearchKind::kScan, 0, ScanTarget::kSubject};
    case session::kSearchBoolean:
      return {SearchKind::kBoolean, 0, ScanTarget::kBoolean};
    default:
      return {SearchKind::kScan, 0, ScanTarget::kFull};
  }
}

std::string SearchTitleFor(int choice, const std::array<std::string, 6>& field_names) {
  std::string title;
  if (choice == session::kSearchBoolean) {
    title = "Boolean ";
  } else if (choice == session::kSearchFullRecord) {
    title = " Full [All Fields] ";
  } else if (choice >= session::kSearchAuthor && choice <= session::kSearchKeywords) {
    const bool indexed = SearchChoiceOf(choice).kind == SearchKind::kIndexed;
    // The subtraction turns menu choices, which count from 1, into indexes from 0: choice 1 takes
    // the first entry of kSearchFieldOrder, and that entry picks the field name.
    title = " " +
            records::KeyUpperCase(
                field_names[static_cast<std::size_t>(session::kSearchFieldOrder[choice - 1])]) +
            (indexed ? " Search [INDEXED] " : " Search ");
  }
  // Shorter titles pass through whole, and a choice that fits no branch gives an empty title.
  return title.substr(0, kSearchTitleLength);
}

// The step is a whole-number division, so kGraphMinSlots must not be smaller than kGraphCells.
// Otherwise the step could be 0, and Slot would divide by it.
ProgressGraph ProgressGraphFor(std::int32_t slots) {
  if (slots < tx::kGraphMinSlots) return {};
  return {true, slots / tx::kGraphCells};
}

// ---- the screens ------------------------------------------------------------------------------

void ShowQueryHelp(Context& ctx, bool indexed) {
  // Stays open while the query is typed; the Search menu's loop closes it.
  const ui::Box& b = tx::kHelpWindow;
  ui::Window& w =
      ctx.console().windows().Open(ui::WindowSpec::Framed(b, ui::kWhiteOnBlue, ui::kWhiteOnBlue));
  // Counted by hand, because a CountedWindow would close at the end of this function.
  ++ctx.s.OpenWindows;
  const auto& more = indexed ? tx::kHelpIndexed : tx::kHelpScan;
  w.WriteCentred(1, tx::kHelpFirst);
  w.WriteCentred(2, more[0]);
  w.WriteCentred(3, more[1]);
}

void RunSearchChoice(Context& ctx, const RecordScreens& screens, int choice) {
  const SearchChoiceInfo info = SearchChoiceOf(choice);
  // Set before any window opens: ReadQuery, ShowNearMatches and ScanSearch all take the title from
  // the shared state.
  TheSearchState().SetTitle(SearchTitleFor(choice, ctx.s.FieldNames));
  if (info.kind != SearchKind::kBoolean) ShowQueryHelp(ctx, info.kind == SearchKind::kIndexed);
  if (info.kind == SearchKind::kIndexed)
    IndexedSearch(ctx, screens, info.key_no);
  else
    ScanSearch(ctx, screens, info.target);
  // Reached after every kind of search, including one given up at the prompt, so the help window
  // does not pile up from search to search.
  session::CloseWindowsAboveTitle(ctx);
}

// Builds one operation for each choice from kSearchAuthor to kSearchFullRecord, which relies on
// those values being consecutive. Each operation holds its own copy of screens, so the table may
// outlive the argument.
std::map<int, session::Operation> SearchOperations(const RecordScreens& screens) {
  std::map<int, session::Operation> table;
  for (int choice = session::kSearchAuthor; choice <= session::kSearchFullRecord; ++choice)
    table[choice] = [screens, choice](Context& ctx) { RunSearchChoice(ctx, screens, choice); };
  return table;
}

// Reads the query, collects the matches from the index of key_no and browses them, or shows the
// neighbouring entries when there are none. An empty query ends the search before the work window
// opens.
void IndexedSearch(Context& ctx, const RecordScreens& screens, int key_no) {
  const int width =
      key_no == records::kKeywordKeyNo ? tx::kKeywordQueryWidth : tx::kIndexedQueryWidth;
  const std::string query = IndexedQuery(ReadQuery(ctx, width));
  if (query.empty()) return;
  CountedWindow work = Framed(ctx, tx::kWorkWindow);
  MatchSet& matches = TheSearchState().matches;
  work->WriteCentred(tx::kThusFarRow, tx::kMatchesThusFar);
  // A failed store call ends the collection as the end of the index would.
  ui::ProgressRefresh refresh(ctx.console());
  CollectIndexed(ctx.s.DbFile, key_no, query, matches, SessionRetry(ctx), [&](int count) {
    if (count >= tx::kRunningCountFrom) {
      // The number is centred, so its place shifts with its length; clearing the row first leaves
      // no old digits beside it.
      work->ClearRow(tx::kRunningCountRow);
      work->WriteCentred(tx::kRunningCountRow, std::to_string(count));
      refresh.Tick();
    }
  });
  work->Write(tx::kThusFarRow, 2, std::string(70, ' '));
  work->Write(tx::kRunningCountRow, 2, std::string(70, ' '));
  if (matches.count == 0) return ShowNearMatches(ctx, *work, key_no, query);
  // The rule is built from the same key and query as the collection, so the browser can tell
  // whether a record changed meanwhile still matches.
  BrowseMatches(ctx, screens, *work, matches, IndexedMatchRule(key_no, query));
}

void ShowNearMatches(Context& ctx, ui::Window& work, int key_no, const std::string& query) {
  session::ShowStatusLine(ctx);
  ui::Screen& screen = ctx.console().screen();
  screen.Write(tx::kSearchTypeRow, tx::kSearchTypeCol,
               std::string(tx::kSearchType) + TheSearchState().title +
                   std::string(tx::kSearchDatabase) + DatabaseName(ctx.s.CurrentDbPath),
               ctx.s.BackColour == 7 ? tx::kSearchTypeMono : tx::kSearchTypeColour);
  work.WriteCentred(tx::kNoEntryRow, tx::kNoEntry[0]);
  work.WriteCentred(tx::kNoEntryRow + 1, tx::kNoEntry[1]);
  const NearMatches near = FindNearMatches(ctx.s.DbFile, key_no, query);
  for (std::size_t i = 0; i < kNearMatchSlots; ++i) {
    const int offset = static_cast<int>(i);
    work.Write(tx::kBeforeRow + offset, tx::kSlotCol, near.before[i]);
    work.Write(tx::kAfterRow + offset, tx::kSlotCol, near.after[i]);
  }
  // Written on the screen and not through the work window, so these are screen positions. The
  // query shown is the one IndexedQuery returned, which may differ from what was typed.
  screen.Write(tx::kNoMatchForRow, tx::kNoMatchForCol, tx::kNoMatchFor, tx::kNoMatchForAttr);
  screen.Write(tx::kNoMatchForRow, tx::kNoMatchQueryCol, query, tx::kNoMatchForAttr);
  PressAnyKey(ctx);
}

// Asks for the connector, the terms, the part to search and the output. False means the search
// ends here. True means q and output are settled; if output.to_disk is then set, the file is
// already open with its head written.
bool BooleanDialog(Context& ctx, BooleanQuery& q, ScanOutput& output) {
  // Start from empty values: only the terms on the form are filled in below, so the others must be
  // empty already.
  q = BooleanQuery{};
  output.to_disk = output.tix = false;
  output.written = 0;
  CountedWindow w = Framed(ctx, tx::kBooleanWindow);
  w->SetTitle(ui::TitlePos::kTopCentre, std::string(tx::kBooleanTitle));
  for (std::size_t i = 0; i < tx::kBooleanIntro.size(); ++i)
    w->WriteCentred(tx::kBooleanIntroRow + static_cast<int>(i), tx::kBooleanIntro[i]);
  w->Write(tx::kConnectorRow, tx::kLabelCol, tx::kSelectConnector);
  const int c = session::AskBar(ctx.console(), session::Bar::kAndOrNot, tx::kConnectorBarCol,
                                tx::kConnectorBarRow, ctx.s);
  constexpr Connector kConnectors[] = {Connector::kAnd, Connector::kOr, Connector::kNot};
  if (c < 1 || c > 3) return false;  // Quit, Esc or the input ended
  // The array follows the order of the bar's items: answer 1 is And, 2 is Or, 3 is Not.
  q.connector = kConnectors[c - 1];
  const bool is_not = q.connector == Connector::kNot;
  w->ClearRow(tx::kConnectorRow);
  w->WriteCentred(tx::kConnectorRow, q.connector == Connector::kAnd  ? tx::kExplainAnd
                                     : q.connector == Connector::kOr ? tx::kExplainOr
                                                                     : tx::kExplainNot);
  // Not has its own set of labels and so its own number of fields. Neither set may have more than
  // kBooleanTerms labels, because the loops below index typed with the same number.
  const std::size_t fields = is_not ? tx::kNotLabels.size() : tx::kTermLabels.size();
  for (std::size_t i = 0; i < fields; ++i)
    w->Write(tx::kFirstTermRow + static_cast<int>(i), tx::kLabelCol,
             is_not ? tx::kNotLabels[i] : tx::kTermLabels[i]);
  w->WriteCentred(tx::kHintRow, tx::kTermsHint[0]);
  w->WriteCentred(tx::kHintRow + 1, tx::kTermsHint[1]);
  std::array<std::string, kBooleanTerms> typed;
  ui::FormReset(0x70, 0x1F, ' ', true);
  for (std::size_t i = 0; i < fields; ++i)
    ui::FormAddField(tx::kTermCol, tx::kFirstTermScreenRow + static_cast<int>(i), tx::kTermWidth,
                     kFieldMode, &typed[i], 'L');
  int last = 0;
  ui::FormRun(&last);
  for (std::size_t i = 0; i < fields; ++i) q.terms[i] = BooleanTerm(typed[i]);
  if (q.terms[0].empty()) return true;  // the whole record, on screen

  w->ClearRow(tx::kHintRow);
  w->ClearRow(tx::kHintRow + 1);
  w->WriteCentred(tx::kHintRow, tx::kSelectTarget);
  // Only the second item narrows the search; any other answer, such as leaving the bar, keeps the
  // full record. The output question below works likewise: only its second item chooses the disk.
  q.full_record = session::AskBar(ctx.console(), session::Bar::kFullKeys, tx::kTargetBarCol,
                                  tx::kTargetBarRow, ctx.s) != 2;
  for (int row = tx::kHintRow; row <= tx::kHintRow + 2; ++row) w->ClearRow(row);
  w->SetTitle(ui::TitlePos::kBottomCentre,
              std::string(q.full_record ? tx::kFullRecordFrame : tx::kDescriptorFrame));
  // A read-only session is not offered the disk and keeps the screen output set at the top.
  if (ctx.s.ReadOnly) return true;

  w->Write(tx::kOutputRow, tx::kLabelCol, tx::kSendTo);
  output.to_disk = session::AskBar(ctx.console(), session::Bar::kScreenDisk, tx::kOutputBarCol,
                                   tx::kOutputBarRow, ctx.s) == 2;
  if (!output.to_disk) return true;
  if (ctx.s.ExportDir.empty()) {
    // Nowhere to write: the matches are shown on screen instead.
    output.to_disk = false;
    records::parts::Tell(ctx, tx::kNoExportDir);
    return true;
  }
  // A directory that is gone is reported as the exports report it; the matches are shown on
  // screen (creating the file there would end the program).
  if (!security::CheckExportDir(ctx.console(), ctx.s.ExportDir, &ctx.s.OpenWindows)) {
    output.to_disk = false;
    return true;
  }
  w->ClearRow(tx::kHintRow);
  w->WriteCentred(tx::kHintRow, tx::kTixExplain[0]);
  w->WriteCentred(tx::kHintRow + 1, tx::kTixExplain[1]);
  w->ClearRow(tx::kOutputRow);
  w->Write(tx::kOutputRow, tx::kLabelCol, tx::kTixQuestion);
  output.tix = session::AskYesNo(ctx.console(), tx::kTixBarCol, tx::kTixBarRow, ctx.s);
  w->ClearRow(tx::kOutputRow);
  w->Write(tx::kOutputRow, tx::kLabelCol, output.tix ? tx::kTixName : tx::kTxtName);
  const std::string name = ReadField(tx::kNameCol, tx::kNameRow, tx::kNameWidth);
  output.path = BooleanOutputPath(ctx.s.ExportDir, name, output.tix, nullptr);
  // Without a usable name the whole search ends, whereas a missing export directory above only
  // turns the output to the screen.
  if (output.path.empty()) {
    output.to_disk = false;
    records::parts::Tell(ctx, tx::kNoFileName);
    return false;
  }
  // Matches what Slot does: it looks for no key while the output goes to disk.
  StatusLine(ctx, tx::kNoInterrupt, tx::kStatusHintWidth);
  return CreateOutput(ctx, q, output);
}

// Runs a scan for one field, the full record or a Boolean query. Exactly one of finder and matcher
// is filled before the scan starts, and the test picks whichever it is.
void ScanSearch(Context& ctx, const RecordScreens& screens, ScanTarget target) {
  SearchState& state = TheSearchState();
  ScanOutput output;
  std::string display;
  std::optional<TextFinder> finder;
  std::optional<BooleanMatcher> matcher;
  records::TextNeed need;  // what the text index may narrow the scan to
  if (target == ScanTarget::kBoolean) {
    BooleanQuery q;
    if (!BooleanDialog(ctx, q, output)) return;
    state.SetTitle(BooleanTitle(q));
    if (!BooleanRuns(q)) {
      // The dialog may already have created the file. Nothing has been written to it as a match,
      // so this call discards it.
      FinishScanOutput(ctx, output);
      return;
    }
    display = BooleanDisplayQuery(q);
    matcher.emplace(q);
    need = NeedOf(q);
  } else {
    const int width =
        target == ScanTarget::kLocation ? tx::kLocationQueryWidth : tx::kScanQueryWidth;
    display = ScanQuery(ReadQuery(ctx, width));
    if (display.empty()) return;
    finder.emplace(display);
    need = NeedOf(target, display);
  }
  // Captures by reference, so it is good only inside this function. It serves twice: for the scan
  // and, through ScanMatchRule, for the browser at the end.
  const RecordTest test = [&](const std::uint8_t* r) {
    return matcher ? matcher->Matches(r) : TargetHasText(target, *finder, r);
  };

  CountedWindow work = Framed(ctx, tx::kWorkWindow);
  MatchSet& matches = state.matches;
  // The set is shared between searches, so the last search's matches have to go before the scan
  // adds its own.
  matches.Clear();
  std::string shown_title = state.title;
  shown_title.erase(0, shown_title.find_first_not_of(' '));
  // Trims the title: " Full [All Fields] " loses its outer blanks. An empty title is harmless, as
  // npos + 1 wraps round to 0 and erases nothing.
  shown_title.erase(shown_title.find_last_not_of(' ') + 1);
  work->WriteCentred(tx::kScanTitleRow, shown_title + std::string(tx::kSearchSuffix));
  work->WriteCentred(tx::kScanQueryRow, std::string(tx::kForPrefix) + display);
  work->Write(tx::kCountRow, tx::kCountLabelCol, tx::kMatchesFound);
  if (!output.to_disk) StatusLine(ctx, tx::kAbortHint, tx::kStatusHintWidth);
  // Sends the screen now, since the observer refreshes it only at every 64th slot and a short scan
  // might not get that far.
  ctx.console().Flush();

  ScanScreen observer(ctx, *work, matches, output);
  const ScanOutcome outcome = ScanRecords(ctx.s.DbFile, test, need, observer, SessionRetry(ctx));
  // Checked before the outcome, because a failed write also stops the scan, through Match
  // returning false, and has to be reported as an output failure.
  if (output.to_disk && !output.file.ok()) return OutputFailed(ctx, output);
  if (outcome.end == ScanOutcome::End::kFailed) {
    // A scan that broke off leaves an incomplete file, which is dropped before either way out
    // below.
    if (output.to_disk) output.file.Discard();
    // The user gave up on another station's lock: the search ends, the program goes on.
    if (store::IsLockConflict(outcome.error)) return session::ShowStatusLine(ctx);
    session::FatalError(ctx, "Searching", outcome.error);
  }
  // A key ended the scan: the matches found so far are not browsed.
  if (observer.abandoned()) return session::ShowStatusLine(ctx);
  if (output.to_disk) {
    if (!FinishScanOutput(ctx, output)) return;
    // Comes here with matches too; the wait for a key then keeps the line with the file's path and
    // the number written on view.
    return ShowNoMatches(ctx, *work, matches.count, true, output.written);
  }
  if (matches.count == 0) return ShowNoMatches(ctx, *work, 0, false, 0);
  // The abort hint is over: no tail of it stays beside the browser's command bar.
  session::ShowStatusLine(ctx);
  BrowseMatches(ctx, screens, *work, matches, ScanMatchRule(test));
}

// Settles the output after a scan. True means there is nothing left to report; false means closing
// failed and OutputFailed has already told the user.
bool FinishScanOutput(Context& ctx, ScanOutput& output) {
  if (!output.to_disk) return true;
  // A file without a single match holds no more than its head, so it is discarded and not kept.
  if (output.written == 0) {
    output.file.Discard();
    return true;
  }
  if (output.file.Close()) return true;
  OutputFailed(ctx, output);
  return false;
}

// The message appears only when nothing was found or written, but the wait for a key happens in
// both cases.
void ShowNoMatches(Context& ctx, ui::Window& work, int count, bool to_disk, int written) {
  if (count == 0 || (to_disk && written == 0)) work.WriteCentred(tx::kNoMatchesRow, tx::kNoMatches);
  PressAnyKey(ctx);
}

}  // namespace tomo::search
