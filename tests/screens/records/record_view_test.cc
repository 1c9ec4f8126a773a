// The record display and the printout: places, attributes, the exact bytes printed, and a
// printer that is not there or fails in the middle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/printer.h"
#include "screens/records/record_screens.h"
#include "tests/screens/records/screens_support.h"
#include "tests/support/fault_file_system.h"

namespace tomo::records {
namespace {

using testing::MakeRecord;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BibRecord FullRecord() {
  BibRecord r = MakeRecord("Smith", "A study", "fuzzy");
  r.SetText(Field::kAuthor2, "Jones");
  r.SetText(Field::kTitle2, "Part 2");
  r.SetText(Field::kPublisher1, "Press");
  r.SetText(Field::kLocation, "QA 76");
  r.SetText(Field::kSubject, "Logic");
  r.SetText(Field::kValue, "12.50");
  r.SetNote(1, "n1");
  r.SetNote(2, "n2");
  r.SetNote(10, "n10");
  return r;
}

class RecordViewTest : public testing::ScreensTest {
 protected:
  ui::Window& Browser() {
    return ctx().console().windows().Open(
        ui::WindowSpec::Framed(2, 2, 22, 78, ui::MakeAttr(15, 1), ui::MakeAttr(15, 1)));
  }
  const ui::Screen& screen() { return ctx().console().screen(); }
  // Screen text at (row, col), 1-based, of length n.
  std::string At(int row, int col, std::size_t n) { return screen().Line(row).substr(col - 1, n); }
};

TEST_F(RecordViewTest, ShowRecordPlacesLabelsAndTexts) {
  for (bool monochrome : {false, true}) {
    SCOPED_TRACE(monochrome);
    Start(1, "RDR", monochrome);
    ui::Window& w = Browser();
    ShowRecord(w, FullRecord(), RecordLookOf(ctx().s));
    // Interior row r is screen row r + 2; interior column c is screen column c + 2.
    const ui::Attr label = monochrome ? 31 : 23;
    EXPECT_EQ(At(3, 3, 12), " Auth:Smith ");
    EXPECT_EQ(At(4, 3, 12), "     :Jones ");
    EXPECT_EQ(At(5, 3, 14), "Title:A study ");
    EXPECT_EQ(At(7, 3, 10), "          ");  // Title3 empty: no label either
    EXPECT_EQ(At(10, 3, 12), " Locn:QA 76 ");
    EXPECT_EQ(At(10, 54, 13), " Date:05Mar93");
    EXPECT_EQ(At(11, 54, 11), "Value:12.50");
    EXPECT_EQ(At(12, 3, 12), " Keys:fuzzy ");
    EXPECT_EQ(At(13, 3, 9), " Note:n1 ");
    EXPECT_EQ(At(14, 3, 9), "      n2 ");
    EXPECT_EQ(At(22, 3, 10), "      n10 ");
    EXPECT_EQ(screen().At(3, 3).attr, label);
    EXPECT_EQ(screen().At(10, 54).attr, label);
    EXPECT_EQ(screen().At(10, 60).attr, label);
    EXPECT_EQ(screen().At(3, 9).attr, ui::MakeAttr(15, 1));  // texts in the window's colours
  }
  BibRecord bare = MakeRecord("Smith", "A study");
  Start(1, "RDR");
  ui::Window& w = Browser();
  ShowRecord(w, bare, RecordLookOf(ctx().s));
  EXPECT_EQ(At(11, 54, 12), "            ");  // no Value: no label
  EXPECT_EQ(At(10, 54, 6), " Date:");         // the date label always
  bare.SetDeleteMark(5);
  ShowRecord(w, bare, RecordLookOf(ctx().s));
  EXPECT_EQ(At(12, 9, 12), "Record empty");
  EXPECT_EQ(At(3, 3, 12), std::string(12, ' '));
}

TEST_F(RecordViewTest, ControlCharactersAreShownAsCellsAndBreakNothing) {
  Start(1, "RDR");
  ui::Window& w = Browser();
  const std::string hostile("\x07\x1B[2J\r\n\x08\x00x", 10);
  ShowRecord(w, MakeRecord(hostile, "Title"), RecordLookOf(ctx().s));
  for (std::size_t i = 0; i < hostile.size(); ++i)
    EXPECT_EQ(screen().At(3, 9 + static_cast<int>(i)).ch, static_cast<std::uint8_t>(hostile[i]));
  EXPECT_EQ(At(5, 3, 11), "Title:Title");  // the next rows are where they belong
  EXPECT_EQ(screen().At(3, 79).ch, 0xB3);  // the frame beside them is whole
}

TEST(Printout, TheBytesOfOnePrintout) {
  EXPECT_EQ(PrintoutText(MakeRecord("Smith", "")), "\r\nSmith\r\n\r\n\r\n");
  EXPECT_EQ(PrintoutText(FullRecord()),
            "\r\nSmith\r\n     Jones\r\n     A study\r\nPart 2\r\nPress\r\n\r\n"
            " Locn: QA 76\r\n Subj: Logic\r\n Keys: fuzzy\r\n Note: n1\r\n       n2\r\n"
            "       n10\r\n\r\n");
}

// A printer whose jobs note the terminal's bottom row (as last flushed) at every write and
// at the close: what the user sees while a print command runs.
class WatchedPrinter final : public platform::Printer {
 public:
  explicit WatchedPrinter(const ui::ScriptedDisplay& display) : display_(display) {}
  std::unique_ptr<platform::PrintJob> Open() override { return std::make_unique<Job>(*this); }
  std::vector<std::string> seen;

 private:
  struct Job final : platform::PrintJob {
    explicit Job(WatchedPrinter& p) : printer(p) {}
    bool Write(std::string_view) override { return Note(); }
    bool Close() override { return Note(); }
    bool Note() {
      printer.seen.push_back(printer.display_.shown().Line(printer.display_.shown().rows()));
      return true;
    }
    WatchedPrinter& printer;
  };
  const ui::ScriptedDisplay& display_;
};

TEST_F(RecordViewTest, RowTwentyFiveSaysPrintingWhileThePrintoutGoesOut) {
  Start(1, "RDR");
  WatchedPrinter printer(keys());
  platform::SetPrinter(&printer);
  EXPECT_EQ(PrintRecord(ConsoleContextOf(ctx()), FullRecord()), PrintOutcome::kPrinted);
  platform::SetPrinter(nullptr);
  ASSERT_FALSE(printer.seen.empty());
  for (const std::string& row : printer.seen) EXPECT_EQ(row.find(" Printing..."), 0u) << row;
  const std::string after = keys().shown().Line(keys().shown().rows());
  EXPECT_EQ(after.find("Printing"), std::string::npos) << after;
}

TEST_F(RecordViewTest, PrintingGoesToThePrinterChannel) {
  tomo::testing::TempDir dir;
  const std::string path = dir / "LPT1.PRN";
  auto printer = platform::PrinterFor(path);
  platform::SetPrinter(printer.get());
  Start(1, "RDR");
  EXPECT_EQ(PrintRecord(ConsoleContextOf(ctx()), FullRecord()), PrintOutcome::kPrinted);
  EXPECT_EQ(PrintRecord(ConsoleContextOf(ctx()), MakeRecord("Jones", "Sets")),
            PrintOutcome::kPrinted);
  BibRecord deleted = FullRecord();
  deleted.SetDeleteMark(3);
  EXPECT_EQ(PrintRecord(ConsoleContextOf(ctx()), deleted), PrintOutcome::kNotLive);
  EXPECT_EQ(ReadWhole(path),
            PrintoutText(FullRecord()) + PrintoutText(MakeRecord("Jones", "Sets")));

  // A printer that is not there: the red window until a key, nothing printed.
  auto missing = platform::PrinterFor(dir / "no/such/LPT1");
  platform::SetPrinter(missing.get());
  std::string shown;
  Look(&shown);
  keys().Key('x');
  EXPECT_EQ(PrintRecord(ConsoleContextOf(ctx()), FullRecord()), PrintOutcome::kNotReady);
  EXPECT_NE(shown.find("Error!  Printer not ready."), std::string::npos);
  EXPECT_NE(shown.find("Press any key to continue"), std::string::npos);
  EXPECT_EQ(keys().queued(), 0u);

  // A printer lost in the middle of a record: the printout ends there, the session goes on.
  platform::SetPrinter(printer.get());
  {
    platform::ScopedFaultFiles faults;
    platform::Fault lost;
    lost.op = platform::FileOp::kWrite;
    lost.nth = 3;
    lost.persistent = true;
    lost.error = platform::DosError::kDriveNotReady;
    faults.fs().Arm(lost);
    shown.clear();
    Look(&shown);
    keys().Key(' ');
    EXPECT_EQ(PrintRecord(ConsoleContextOf(ctx()), FullRecord()), PrintOutcome::kFailed);
  }
  EXPECT_NE(shown.find("Error!  Printer not ready."), std::string::npos);
  EXPECT_EQ(ReadWhole(path), PrintoutText(FullRecord()) +
                                 PrintoutText(MakeRecord("Jones", "Sets")) + "\r\nSmith\r\n");
  platform::SetPrinter(nullptr);
  EXPECT_EQ(ctx().s.OpenWindows, 0);
}

}  // namespace
}  // namespace tomo::records
