// The value total: what a Value field counts for, and the walk over a real database.
#include "import/value_total.h"

#include <gtest/gtest.h>

#include "tests/import/import_support.h"

namespace tomo::import {
namespace {

using testing::Rec;

TEST(ValueTotal, AValueCountsWhenTheWholeTextIsADecimalNumber) {
  const struct {
    const char* field;
    std::optional<double> value;
  } cases[] = {
      {"12.50", 12.5},
      {"$3.25", 3.25},
      {"$$1", 1.0},
      {"-2", -2.0},
      {"+.5", 0.5},
      {"1.", 1.0},
      {"1e2", 100.0},
      {"9.95  ", 9.95},
      {" 7", 7.0},
      {"", std::nullopt},
      {"1,000", std::nullopt},
      {"12a", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"--1", std::nullopt},
      {"$", std::nullopt},
  };
  // Comparing optionals keeps "no value" apart from zero: if ValueOf gave 0.0 for "" or "1,000",
  // this would fail. One unusable character voids the whole text, so "12a" gives nothing rather
  // than 12, and "1e" fails because its exponent has no digits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ValueOf(c.field), c.value);
  }
}

// Six is a minimum width, not a limit: 15.75 gets one leading space, while 1234567.89 takes ten
// characters and is not cut.
TEST(ValueTotal, TheTotalHasTwoDecimalsRightAlignedInSix) {
  EXPECT_EQ(FormatTotal(0), "  0.00");
  EXPECT_EQ(FormatTotal(15.75), " 15.75");
  EXPECT_EQ(FormatTotal(1234567.891), "1234567.89");
  // Eleven significant digits survive a long sum.
  double total = 0;
  // 100000 times 999.99 is exactly 99999000, but 999.99 has no exact binary form, so the error
  // built up over the additions has to stay below half a cent.
  for (int i = 0; i < 100000; ++i) total += 999.99;
  EXPECT_EQ(FormatTotal(total), "99999000.00");
}

TEST(ValueTotal, LiveRecordsAreCountedAndTheirNumbersAdded) {
  session::testing::Installation inst;
  inst.AddDatabase("BOOKS");
  const std::string name = inst / "BOOKS";
  testing::Fill(name, {Rec("A", "a", "12.50"), Rec("B", "b", "$3.25"), Rec("C", "c", ""),
                       Rec("D", "d", "1,000"), Rec("E", "e", "500")});
  // Erased before the walk, record 5 may add neither to the count nor its 500 to the sum. Records
  // 3 and 4 have no usable number yet still count, giving 4 records and 12.50 + 3.25 = 15.75.
  testing::EraseRecordNo(name, 5);
  testing::OpenDb db(name);
  store::LockRetry retry;
  std::vector<std::pair<store::RecNo, double>> shown;
  const ValueTotal t = TotalValues(db.fb, retry, [&](store::RecNo n, const std::string&, double s) {
    shown.emplace_back(n, s);
  });
  EXPECT_EQ(t.error, 0);
  EXPECT_EQ(t.records, 4);
  EXPECT_DOUBLE_EQ(t.total, 15.75);
  // Each record is shown with the total before its own value.
  EXPECT_EQ(shown, (std::vector<std::pair<store::RecNo, double>>{
                       {1, 0.0}, {2, 12.5}, {3, 15.75}, {4, 15.75}}));
}

}  // namespace
}  // namespace tomo::import
