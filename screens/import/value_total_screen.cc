// Maintenance item V: the window at row 15, column 10, 7 rows by 60, white on blue; during
// the walk row 4 shows each live record's number, its Value as stored and the total before
// it; at the end the database, the count and the total, and a key wait.
#include <string>

#include "import/value_total.h"
#include "screens/import/screen_parts.h"
#include "screens/import/screens.h"
#include "ui/colours.h"
#include "ui/message.h"

namespace tomo::import {
namespace {

constexpr ui::Attr kBody = ui::kWhiteOnBlue;
constexpr ui::Attr kBorderText = ui::kGreyOnBlue;
constexpr int kNumberCol = 10, kValueCol = 25, kTotalCol = 45;

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

void ComputeValueTotal(const ValueTotalContext& ctx) {
  ui::Console& console = ctx.console;
  ui::CountedWindow w(console.windows(), ctx.open_windows,
                      ui::WindowSpec::Framed(15, 10, 7, 60, kBody, kBody));
  w->WriteCentred(2, "Computing total for value field of all records");
  w->Write(3, kNumberCol, "Record");
  w->Write(3, kValueCol, "Value");
  w->Write(3, kTotalCol, "Total");
  PacedFlush flush(console);
  // Each figure is written over what the previous record left, padded to the next column.
  const ValueTotal result =
      TotalValues(ctx.db, ctx.retry, [&](store::RecNo n, const std::string& value, double total) {
        w->Write(4, kNumberCol, Padded(std::to_string(n), kValueCol - kNumberCol));
        w->Write(4, kValueCol, Padded(value, kTotalCol - kValueCol));
        w->Write(4, kTotalCol, Padded(FormatTotal(total), 14));
        flush();
      });
  if (store::IsLockConflict(result.error)) return ui::MessageBox(console, "Database is Locked");
  if (result.error != 0) return ctx.fatal("Reading records", result.error);
  for (int row = 2; row <= 4; ++row) w->Write(row, 2, std::string(57, ' '));
  BorderText(*w, ui::TitlePos::kTopCentre, " Total of Value field for database ", kBorderText);
  w->Write(2, 2, "      Database examined: " + ctx.db_path);
  w->Write(3, 2, "Number of valid records: " + std::to_string(result.records));
  w->Write(4, 2, "Total value (all items): $" + FormatTotal(result.total));
  BorderText(*w, ui::TitlePos::kBottomCentre, " press any key to continue ", kBorderText);
  ui::WaitKey(console);
}

}  // namespace tomo::import
