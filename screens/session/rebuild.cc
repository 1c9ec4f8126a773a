/*
 * Asks for confirmation, then rebuilds the index of the current database while a bar chart follows
 * the walk. The work is driven by records::RebuildIndex through two callbacks: one passes progress
 * to the chart view, the other closes and reopens the database and hands back the new fileblock.
 * The view opens its window at the first step and keeps the next free column between steps.
 */
#include "screens/session/rebuild.h"

#include <optional>
#include <string>

#include "records/bib_fileblock.h"
#include "records/record_ops.h"
#include "screens/session/databases.h"
#include "session/menus.h"
#include "ui/colours.h"
#include "ui/progress.h"
#include "ui/window.h"

namespace tomo::session {
namespace {

// The start column plus this width gives the end column (14 + 50 = 64), so the three constants
// change together.
constexpr int kMaxChartWidth = 50;
constexpr int kChartStartCol = 14;  // after the 12-character labels from column 2
constexpr int kChartEndCol = 64;    // drawing stops before this column
constexpr std::uint8_t kLightShade = 176, kFullBlock = 219, kOddMark = 10, kEvenMark = 8;
constexpr const char* kLabels[4] = {"  Turbo     ", "Reindexing  ", "  Engine    ", "  Active    "};
constexpr const char* kScale = "                      20%       40%       60%       80%     100%";

void PutColumn(ui::Window& w, int col, std::uint8_t ch) {
  for (int row = 2; row <= 5; ++row) w.Write(row, col, std::string(1, static_cast<char>(ch)));
}

}  // namespace

// The division rounds down, so the bar can fill early: 120 slots give width 50 and step 119 / 50 =
// 2, and 119 records then ask for 59 blocks, of which Mark draws 50. The step is never 0, because
// the division is reached only from 51 slots on.
ChartGeometry RebuildChart(std::int32_t slots) {
  if (slots <= kMaxChartWidth) return {std::max(0, static_cast<int>(slots) - 1), 1};
  return {kMaxChartWidth, static_cast<int>((slots - 1) / kMaxChartWidth)};
}

void ReindexQuestion(Context& ctx) {
  {
    ui::WindowSpec spec = ui::WindowSpec::Framed(8, 15, 14, 51, ui::kWhiteOnBlue, ui::kWhiteOnBlue);
    spec.Title(ui::TitlePos::kTopCentre, " ReIndex ");
    session::CountedWindow w(ctx, spec);
    w->WriteCentred(3, "This function rebuilds the index.");
    w->WriteCentred(5, "You should not need to run this unless");
    w->WriteCentred(6, "you suspect corruption of the index");
    w->WriteCentred(9, "Continue with this option?");
    const int answer = AskBar(ctx.console(), Bar::kYesNo, 35, 19, ctx.s);
    // An ended console counts as No. On a yes, the end of this block destroys the question window
    // before the rebuild opens its chart.
    if (answer == kBarNo || ctx.console().ended()) return;
  }
  RebuildIndex(ctx);
}

// The chart window of the walk: opened when the walk begins (under the second lock), drawn
// at every step, sent to the terminal at a bounded rate while the walk runs.
class RebuildChartView {
 public:
  explicit RebuildChartView(Context& ctx) : ctx_(ctx), refresh_(ctx.console(), ctx.env.clock_ms) {}
  RebuildChartView(const RebuildChartView&) = delete;
  RebuildChartView& operator=(const RebuildChartView&) = delete;

  void Step(std::int32_t done, std::int32_t total) {
    // RebuildChart expects a slot count and takes one off itself, hence the one added to the
    // record total.
    if (!window_) Open(total + 1);
    if (done > 0) Mark(done);
    if (done == total) {
      Complete();
      refresh_.Now();
    } else {
      refresh_.Tick();
    }
  }

 private:
  void Open(std::int32_t slots) {
    chart_ = RebuildChart(slots);
    ui::WindowSpec spec = ui::WindowSpec::Framed(15, 3, 8, 75, ui::kWhiteOnBlue, ui::kWhiteOnBlue);
    spec.Title(ui::TitlePos::kTopCentre, " Index Rebuild Progress Chart ");
    window_.emplace(ctx_, spec);
    ui::Window& w = **window_;
    for (int i = 0; i < 4; ++i)
      w.Write(i + 2, 2,
              std::string(kLabels[i]) + std::string(chart_.width, static_cast<char>(kLightShade)));
    // The percentages stand at fixed columns, which fit only a bar of full width.
    if (chart_.width == kMaxChartWidth) w.Write(6, 2, kScale);
  }
  // Slot n: the flickering activity mark, and a block every S slots.
  void Mark(std::int32_t n) {
    ui::Window& w = **window_;
    // The mark flickers in the column of the next block and is overwritten by that block once n
    // reaches a multiple of the step.
    if (column_ < kChartEndCol) PutColumn(w, column_, n % 2 == 1 ? kOddMark : kEvenMark);
    if (n % chart_.step == 0) {
      if (column_ < kChartEndCol) PutColumn(w, column_, kFullBlock);
      ++column_;
    }
  }
  void Complete() {
    ui::Window& w = **window_;
    // Width plus 13 blanks the 12 label columns, the bar and one column more.
    for (int row = 2; row <= 5; ++row) w.Write(row, 2, std::string(chart_.width + 13, ' '));
    w.WriteCentred(3, " Turbo Indexing completed successfully");
    w.Write(6, kChartStartCol, std::string(chart_.width + 2, ' '));
    w.WriteCentred(5, " TOMO now flushing memory buffers...");
  }

  Context& ctx_;
  ui::ProgressRefresh refresh_;
  std::optional<CountedWindow> window_;
  ChartGeometry chart_{0, 1};
  int column_ = kChartStartCol;
};

void RebuildIndex(Context& ctx) {
  if (ctx.s.DbFile == nullptr) return;
  RebuildChartView view(ctx);
  const records::RebuildResult result = records::RebuildIndex(
      ctx.s.DbFile, ctx.lock_retry,
      [&view](std::int32_t done, std::int32_t total) { view.Step(done, total); },
      [&ctx](store::Fileblock*& fb) {
        // The close ends the fileblock the walk was working on, so fb is set to the newly opened
        // DbFile before control returns to the walk.
        OrderlyClose(ctx, 0);
        const bool opened = OpenDatabase(ctx);
        fb = ctx.s.DbFile;
        return opened;
      });
  // Emptying or writing out the keys failed: the index is not what it should be, and the
  // store's number says why.
  if (result.outcome == records::RecordOutcome::kStoreError && !result.reopen_failed)
    FatalError(ctx, "", result.error);
}

}  // namespace tomo::session
