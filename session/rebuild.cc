/*
 * Empties a database's key indexes and fills them again from its records, drawing a progress chart
 * meanwhile. ReindexQuestion asks first and hands over to RebuildIndex, which locks the file,
 * clears the keys, closes and reopens the database, locks it again and walks the record slots
 * once. RebuildChart sizes the bars from the slot count before the walk. The second lock is held
 * until the last flush is done, because the index is incomplete until then.
 */
#include "session/rebuild.h"

#include <string>

#include "records/bib_fileblock.h"
#include "records/record_keys.h"
#include "session/databases.h"
#include "session/menus.h"
#include "ui/window.h"

namespace tomo::session {
namespace {

constexpr ui::Attr kWhiteOnBlue = ui::MakeAttr(15, 1);
constexpr int kMaxChartWidth = 50;
constexpr int kChartStartCol = 14;  // after the 12-character labels from column 2
constexpr int kChartEndCol = 64;    // drawing stops before this column
constexpr std::uint8_t kLightShade = 176, kFullBlock = 219, kOddMark = 10, kEvenMark = 8;
constexpr const char* kLabels[4] = {"  Turbo     ", "Reindexing  ", "  Engine    ", "  Active    "};
constexpr const char* kScale = "                      20%       40%       60%       80%     100%";

// Takes the fileblock lock under the retry rule; false when the user gave up.
bool LockCurrent(Context& ctx) {
  StoreStatus status;
  do {
    store::FileblockLock(ctx.s.DbFile);
    status = LastStoreStatus();
    if (status.ok) return true;
  } while (RetryOnLock(ctx, true, status));
  return false;
}

void PutColumn(ui::Window& w, int col, std::uint8_t ch) {
  for (int row = 2; row <= 5; ++row) w.Write(row, col, std::string(1, static_cast<char>(ch)));
}

}  // namespace

// Slot 0 holds no record, so the walk has slots - 1 steps. 21 slots give width 20 and step 1; 5001
// slots give width 50 and step 100, one column per 100 records. Step is at least 1, which the
// modulo in RebuildIndex needs.
ChartGeometry RebuildChart(std::int32_t slots) {
  if (slots <= kMaxChartWidth) return {std::max(0, static_cast<int>(slots) - 1), 1};
  return {kMaxChartWidth, static_cast<int>((slots - 1) / kMaxChartWidth)};
}

void ReindexQuestion(Context& ctx) {
  {
    ui::WindowSpec spec = ui::WindowSpec::Framed(8, 15, 14, 51, kWhiteOnBlue, kWhiteOnBlue);
    spec.Title(ui::TitlePos::kTopCentre, " ReIndex ");
    ui::ScopedWindow w(ctx.console().windows(), spec);
    ++ctx.s.OpenWindows;
    w->WriteCentred(3, "This function rebuilds the index.");
    w->WriteCentred(5, "You should not need to run this unless");
    w->WriteCentred(6, "you suspect corruption of the index");
    w->WriteCentred(9, "Continue with this option?");
    const int answer = AskBar(ctx.console(), Bar::kYesNo, 35, 19, ctx.s);
    --ctx.s.OpenWindows;
    if (answer == 2 || ctx.console().ended()) return;
  }
  RebuildIndex(ctx);
}

void RebuildIndex(Context& ctx) {
  if (ctx.s.DbFile == nullptr || !LockCurrent(ctx)) return;
  store::FileblockFlushAll();
  for (int key = 1; key <= records::kBibKeyCount; ++key) store::KeyIndexClear(ctx.s.DbFile, key);
  store::FileblockFlushAll();
  // OrderlyClose sets DbFile to null or throws, so the database must be opened and locked afresh
  // before the records are walked.
  OrderlyClose(ctx, 0);
  if (!OpenDatabase(ctx) || !LockCurrent(ctx)) return;

  const std::int32_t slots = store::RecordSlots(ctx.s.DbFile);
  const ChartGeometry chart = RebuildChart(slots);
  ui::WindowSpec spec = ui::WindowSpec::Framed(15, 3, 8, 75, kWhiteOnBlue, kWhiteOnBlue);
  spec.Title(ui::TitlePos::kTopCentre, " Index Rebuild Progress Chart ");
  {
    ui::ScopedWindow w(ctx.console().windows(), spec);
    ++ctx.s.OpenWindows;
    for (int i = 0; i < 4; ++i)
      w->Write(i + 2, 2,
               std::string(kLabels[i]) + std::string(chart.width, static_cast<char>(kLightShade)));
    // The percentages line up only with bars of the full 50 columns.
    if (chart.width == kMaxChartWidth) w->Write(6, 2, kScale);
    int column = kChartStartCol;
    records::BibRecord record;
    for (store::RecNo n = 1; n < slots; ++n) {
      // The step is rounded down, so the bars can fill early: 100 slots give step 1, and the chart
      // is full after record 50 while the walk goes on to 99. The bound keeps later columns from
      // being drawn.
      if (column < kChartEndCol) PutColumn(*w, column, n % 2 == 1 ? kOddMark : kEvenMark);
      if (n % chart.step == 0) {
        if (column < kChartEndCol) PutColumn(*w, column, kFullBlock);
        ++column;
      }
      // A slot that cannot be read or holds no live record gets no keys, and the walk goes on.
      store::RecordRead(ctx.s.DbFile, n, record.data(), false);
      if (store::IsamSucceeded() && records::RecordIsLive(record))
        records::InsertRecordKeys(ctx.s.DbFile, n, record);
    }
    for (int row = 2; row <= 5; ++row) w->Write(row, 2, std::string(chart.width + 13, ' '));
    w->WriteCentred(3, " Turbo Indexing completed successfully");
    w->Write(6, kChartStartCol, std::string(chart.width + 2, ' '));
    w->WriteCentred(5, " TOMO now flushing memory buffers...");
    ctx.console().Flush();
    --ctx.s.OpenWindows;
  }
  store::FileblockFlushAll();
  store::FileblockUnlock(ctx.s.DbFile);
}

}  // namespace tomo::session
