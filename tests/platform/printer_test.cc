// The printer channel: a file appended to byte for byte, a command fed on its input, and the
// ways a printer is not ready or fails in the middle of a printout.
#include "platform/printer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::platform {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Print(Printer& printer, std::string_view a, std::string_view b) {
  std::unique_ptr<PrintJob> job = printer.Open();
  if (!job) return false;
  const bool written = job->Write(a) && job->Write(b);
  return job->Close() && written;
}

TEST(Printer, AFileIsAppendedToByteForByte) {
  tomo::testing::TempDir dir;
  const std::string path = dir / "printout.prn";
  std::unique_ptr<Printer> printer = PrinterFor(path);
  const std::string bytes("\r\nSmith\r\n\x82t\xE9\0\x1A\r\n", 15);
  ASSERT_TRUE(Print(*printer, bytes, "\r\n"));
  ASSERT_TRUE(Print(*printer, "second", ""));
  EXPECT_EQ(ReadWhole(path), bytes + "\r\nsecond");
}

TEST(Printer, ACommandIsFedThePrintoutOnItsInput) {
  tomo::testing::TempDir dir;
  const std::string path = dir / "piped";
  std::unique_ptr<Printer> printer = PrinterFor("|cat >> '" + path + "'");
  ASSERT_TRUE(Print(*printer, "line 1\r\n", "line 2\r\n"));
  EXPECT_EQ(ReadWhole(path), "line 1\r\nline 2\r\n");
}

TEST(Printer, NotReadyAndFailedPrintouts) {
  tomo::testing::TempDir dir;
  // A directory that does not exist: the channel cannot be opened.
  EXPECT_EQ(PrinterFor(dir / "no/such/dir/lpt1")->Open(), nullptr);
  // A command that fails, and one that goes away without reading (no SIGPIPE ends us).
  EXPECT_FALSE(Print(*PrinterFor("|exit 3"), "x", "y"));
  EXPECT_FALSE(Print(*PrinterFor("|exec 0<&-; sleep 0.2"), std::string(1 << 20, 'x'), "y"));
  // A disk that fills in the middle: the job fails from there on.
  const std::string path = dir / "full.prn";
  ScopedFaultFiles faults;
  Fault full;
  full.op = FileOp::kWrite;
  full.nth = 2;
  full.short_transfer = true;
  full.error = DosError::kNone;
  faults.fs().Arm(full);
  std::unique_ptr<PrintJob> job = PrinterFor(path)->Open();
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(job->Write("first\r\n"));
  EXPECT_FALSE(job->Write("second\r\n"));
  EXPECT_FALSE(job->Write("third\r\n"));
  EXPECT_FALSE(job->Close());
  EXPECT_EQ(ReadWhole(path), "first\r\nseco");  // half of the failed write
}

TEST(Printer, TheProcessWidePrinterCanBeReplaced) {
  tomo::testing::TempDir dir;
  std::unique_ptr<Printer> mine = PrinterFor(dir / "mine");
  SetPrinter(mine.get());
  EXPECT_EQ(&ThePrinter(), mine.get());
  SetPrinter(nullptr);
  EXPECT_NE(&ThePrinter(), mine.get());
}

}  // namespace
}  // namespace tomo::platform
