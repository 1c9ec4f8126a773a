// The file browser on real files, among them one of a few megabytes read through a file
// layer that records every read: paging, top and bottom, go to line, search, hexadecimal
// display, high-bit stripping, the scroll bar and the caller's key bindings.
#include "ui/browser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "ui/keys.h"

namespace tomo::ui {
namespace {

using testing::ScriptedConsole;

// Passes everything to the POSIX file layer and records the reads of opened files.
class ReadRecorder : public platform::FileSystem {
 public:
  // Sums over all files opened through one recorder: total adds up the bytes asked for, largest
  // keeps the biggest single request.
  struct Counts {
    std::uint64_t total = 0;
    std::size_t largest = 0;
  };
  // Writes into the recorder's counts through a pointer, so the recorder must outlive the file.
  // The browsers are locals of the test bodies and are gone before the fixture that holds the
  // recorder.
  class File : public platform::ForwardingFile {
   public:
    File(std::unique_ptr<platform::File> inner, Counts* counts)
        : ForwardingFile(std::move(inner)), counts_(counts) {}
    platform::IoResult ReadAt(std::uint64_t o, void* b, std::size_t n) override {
      // Counts the size asked for, not the size delivered, so a read cut short by the end of the
      // file still counts in full.
      counts_->total += n;
      counts_->largest = std::max(counts_->largest, n);
      return ForwardingFile::ReadAt(o, b, n);
    }

   private:
    Counts* counts_;
  };

  // The only call that wraps its file: reads of files made by Create, CreateNew or OpenForOutput
  // are not recorded. Within this class a plain File is the recording wrapper, so the interface is
  // spelled platform::File.
  platform::DosError Open(const std::string& p, platform::OpenMode m,
                          std::unique_ptr<platform::File>* out) override {
    std::unique_ptr<platform::File> f;
    platform::DosError e = posix().Open(p, m, &f);
    if (e == platform::DosError::kNone) *out = std::make_unique<File>(std::move(f), &counts);
    return e;
  }
  platform::DosError Create(const std::string& p, std::unique_ptr<platform::File>* out,
                            unsigned mode) override {
    return posix().Create(p, out, mode);
  }
  platform::DosError CreateNew(const std::string& p, std::unique_ptr<platform::File>* out,
                               unsigned mode) override {
    return posix().CreateNew(p, out, mode);
  }
  platform::DosError OpenForOutput(const std::string& p, bool must_be_new,
                                   std::unique_ptr<platform::File>* out,
                                   platform::OutputTarget* target, unsigned mode) override {
    return posix().OpenForOutput(p, must_be_new, out, target, mode);
  }
  platform::DosError Remove(const std::string& p) override { return posix().Remove(p); }
  platform::DosError Rename(const std::string& a, const std::string& b) override {
    return posix().Rename(a, b);
  }
  bool Exists(const std::string& p) override { return posix().Exists(p); }
  bool IsDirectory(const std::string& p) override { return posix().IsDirectory(p); }
  platform::DosError MakeDirectory(const std::string& p) override {
    return posix().MakeDirectory(p);
  }
  platform::DosError List(const std::string& d, std::vector<platform::DirEntry>* out) override {
    return posix().List(d, out);
  }
  std::string Resolve(const std::string& p) override { return posix().Resolve(p); }

  Counts counts;

 private:
  static platform::FileSystem& posix() { return platform::PosixFiles(); }
};

constexpr int kBigLines = 100000;  // 100,000 lines of 32 bytes: 3.2 MB
// 5 characters of "line ", 7 digits, 18 of text and CR LF make 32, so line n starts at offset (n -
// 1) * 32. The offsets expected below rest on this; changing the text in SetUpTestSuite means
// changing this number.
constexpr std::size_t kBigLineBytes = 32;

// The directory and the big file are made once for the suite, as no test changes them in place,
// while the recorder and the console are new for each test, so the counts start at zero.
class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tomo::testing::TempDir;
    std::FILE* f = std::fopen((*dir_ / "big.txt").c_str(), "wb");
    for (int i = 1; i <= kBigLines; ++i) std::fprintf(f, "line %07d of the big file..\r\n", i);
    std::fclose(f);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { platform::SetFiles(&recorder_); }
  // Takes the recorder out before it is destroyed with the fixture.
  void TearDown() override { platform::SetFiles(nullptr); }
  // Writes with a plain stream, past the recorder. The temporary stream closes at the end of its
  // statement, so the bytes are in the file before the path is returned.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(*dir_ / name, std::ios::binary) << bytes;
    return *dir_ / name;
  }
  static std::string Big() { return *dir_ / "big.txt"; }

  static tomo::testing::TempDir* dir_;
  ReadRecorder recorder_;
  ScriptedConsole t_;
};
tomo::testing::TempDir* BrowserTest::dir_ = nullptr;

TEST_F(BrowserTest, LargeFileIsPagedNotLoaded) {
  FileBrowser b;
  ASSERT_EQ(b.Open(Big()), platform::DosError::kNone);
  EXPECT_EQ(b.file_size(), kBigLines * kBigLineBytes);
  EXPECT_EQ(b.VisibleRows()[0].substr(0, 12), "line 0000001");
  b.PageDown();
  // A page shows 24 rows but moves by 23, so the last row of the old page becomes the first of the
  // new one: 1 + 23 = 24.
  EXPECT_EQ(b.top_line(), 24);
  EXPECT_EQ(b.VisibleRows()[0].substr(0, 12), "line 0000024");
  // Checked before GoBottom, because total keeps growing with each later read.
  EXPECT_LE(recorder_.counts.total, 2 * BrowserSpec{}.window_bytes)
      << "the first pages need the first windows only";
  b.GoBottom();
  // The bottom page is full: its 24 rows run from 99,977 to 100,000. The page up below goes back
  // 23 more, to 99,954.
  EXPECT_EQ(b.top_line(), kBigLines - 23);
  EXPECT_EQ(b.VisibleRows()[23].substr(0, 12), "line 0100000");
  b.PageUp();
  EXPECT_EQ(b.top_line(), kBigLines - 46);
  b.GoTop();
  EXPECT_EQ(b.top_line(), 1);
  EXPECT_LE(recorder_.counts.largest, BrowserSpec{}.window_bytes) << "never more than a window";
}

TEST_F(BrowserTest, GoToLineAndSearch) {
  FileBrowser b;
  ASSERT_EQ(b.Open(Big()), platform::DosError::kNone);
  b.GoToLine(50000);
  EXPECT_EQ(b.top_line(), 50000);
  EXPECT_EQ(b.top_offset(), 49999u * kBigLineBytes);
  b.LineUp(2);
  EXPECT_EQ(b.VisibleRows()[0].substr(0, 12), "line 0049998");
  b.GoToLine(kBigLines + 50);
  // Unlike GoBottom, which keeps a full page, going to a line puts that line at the top, even the
  // last one.
  EXPECT_EQ(b.top_line(), kBigLines) << "beyond the end: the last line";
  b.GoTop();
  // The file has "line" in small letters, so this hit also shows that case is ignored. The failed
  // search after it must leave the view where it was.
  EXPECT_TRUE(b.Find("LINE 0000777"));
  EXPECT_EQ(b.top_line(), 777);
  EXPECT_FALSE(b.Find("not in the file"));
  EXPECT_EQ(b.top_line(), 777);
  EXPECT_LE(recorder_.counts.largest, BrowserSpec{}.window_bytes);
}

TEST_F(BrowserTest, KeysThroughRunHexToggleAndBindings) {
  FileBrowser b;
  ASSERT_EQ(b.Open(Big()), platform::DosError::kNone);
  b.AddBinding(key::kEsc, 1);
  b.AddBinding(key::kF10, 2);
  b.AddBinding(key::kCloseCommand, 3);
  // The keys are queued before Run, which handles them until one with a binding comes up and then
  // returns that binding's number. Each queue must therefore end in a bound key.
  t_.display.Key(key::kDown).Key(key::kDown).Key(key::Alt('h')).Key(key::kF10);
  EXPECT_EQ(b.Run(t_.console), 2);
  EXPECT_TRUE(b.hex());
  // Two lines down is offset 2 * 32 = 64, already a multiple of 16, so the switch to hexadecimal
  // does not move it.
  EXPECT_EQ(b.top_offset(), 64u) << "third line start, aligned to 16";
  const Screen& s = t_.console.screen();
  EXPECT_EQ(s.Line(2).substr(0, 60),
            "00000040  6C 69 6E 65 20 30 30 30  30 30 30 33 20 6F 66 20  ");
  EXPECT_EQ(s.Line(2).substr(60, 16), "line 0000003 of ");
  t_.display.Key(key::kPgDn).Key(key::Alt('H')).Key(key::kEsc);
  EXPECT_EQ(b.Run(t_.console), 1);
  EXPECT_FALSE(b.hex());
  EXPECT_EQ(b.top_offset(), (64u + 23 * 16) / kBigLineBytes * kBigLineBytes)
      << "back to the start of the line under the hex top";
  EXPECT_EQ(b.top_line(), static_cast<std::int64_t>(b.top_offset() / kBigLineBytes) + 1);
  t_.display.Click(5, 5, MouseButton::kRight);
  EXPECT_EQ(b.Run(t_.console), 3) << "right button is the close command";
  // Enter ends the prompt, so the Esc after it reaches the browser and its binding ends Run.
  t_.display.Key(key::Ctrl('Q')).Key('f').Type("line 0012345").Key(key::kEnter).Key(key::kEsc);
  EXPECT_EQ(b.Run(t_.console), 1);
  EXPECT_EQ(b.top_line(), 12345);
  t_.display.Key(key::Ctrl('Q')).Key('G').Type("99").Key(key::kEnter).Key(key::kEsc);
  EXPECT_EQ(b.Run(t_.console), 1);
  EXPECT_EQ(b.top_line(), 99);
  t_.display.Key(key::kCtrlPgDn).Key(key::kEsc);
  b.Run(t_.console);
  EXPECT_EQ(b.top_line(), kBigLines - 23);
  // The scroll bar is column 80, beside file rows 2 to 25.
  EXPECT_EQ(t_.console.screen().At(25, 80).ch, FileBrowser::kThumb) << "thumb at the bottom";
  EXPECT_EQ(t_.console.screen().At(2, 80).ch, FileBrowser::kTrack);
  t_.display.Key(key::kCtrlPgUp).Key(key::kEsc);
  b.Run(t_.console);
  EXPECT_EQ(t_.console.screen().At(2, 80).ch, FileBrowser::kThumb) << "thumb at the top";
}

TEST_F(BrowserTest, StripHighBitTabsAndCarriageReturns) {
  FileBrowser b;
  // The literal is split because a "c" straight after \xE2 would be read as another hex digit.
  ASSERT_EQ(b.Open(Write("hi.txt",
                         "\xC1\xE2"
                         "c\tx\r\nnext\n")),
            platform::DosError::kNone);
  // The tab after three characters fills up to column 8, where the x stands, and the carriage
  // return shows as a blank.
  EXPECT_EQ(b.VisibleRows()[0].substr(0, 10),
            "\xC1\xE2"
            "c     x ");
  b.AddBinding(key::kEsc, 1);
  t_.display.Key(key::Ctrl('Q')).Key('H').Key(key::kEsc);
  b.Run(t_.console);
  EXPECT_TRUE(b.strip_high_bit());
  // Without the high bit C1 becomes 41, "A", and E2 becomes 62, "b".
  EXPECT_EQ(b.VisibleRows()[0].substr(0, 3), "Abc");
  EXPECT_EQ(b.VisibleRows()[1].substr(0, 5), "next ");
  // Rows past the end are blank over 79 columns; the 80th belongs to the scroll bar.
  EXPECT_EQ(b.VisibleRows()[2], std::string(79, ' '));
}

TEST_F(BrowserTest, MissingAndEmptyFiles) {
  FileBrowser b;
  EXPECT_NE(b.Open(*dir_ / "absent.txt"), platform::DosError::kNone);
  // With no file open Run returns 0 at once; no key is queued for it here.
  EXPECT_EQ(b.Run(t_.console), 0);
  EXPECT_FALSE(b.ShowedSomething());
  ASSERT_EQ(b.Open(Write("empty.txt", "")), platform::DosError::kNone);
  // With no bytes to move over, every movement, in text or hexadecimal, must stay at offset 0.
  b.PageDown();
  b.GoBottom();
  b.ToggleHex();
  b.LineDown();
  EXPECT_EQ(b.top_offset(), 0u);
  b.AddBinding(key::kEsc, 7);
  t_.display.Key(key::kEsc);
  EXPECT_EQ(b.Run(t_.console), 7);
  EXPECT_TRUE(b.ShowedSomething());
}

TEST_F(BrowserTest, WriteToANewFileNeverOverwrites) {
  FileBrowser b;
  ASSERT_EQ(b.Open(Big()), platform::DosError::kNone);
  std::string copy = *dir_ / "copy.txt";
  b.AddBinding(key::kEsc, 1);
  t_.display.Key(key::Ctrl('K')).Key('w').Type(copy).Key(key::kEnter).Key(key::kEsc);
  EXPECT_EQ(b.Run(t_.console), 1);
  // Opened at the end, so tellg gives the size of the copy.
  std::ifstream in(copy, std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<std::uint64_t>(in.tellg()), b.file_size());
  EXPECT_LE(recorder_.counts.largest, BrowserSpec{}.window_bytes);
  std::string keep = Write("keep.txt", "precious");
  EXPECT_EQ(b.WriteTo(keep), platform::DosError::kFileExists);
  std::ifstream k(keep);
  std::string content;
  k >> content;
  EXPECT_EQ(content, "precious");
}

// The block write is a user output: a dangling link is not followed into a new file, and a
// name of a database file (the data, index or coordination file) is never written; a write
// the disk cannot take leaves no part of the block behind.
TEST_F(BrowserTest, WriteToRefusesPlantedNamesAndLeavesNothingOfAFailedWrite) {
  FileBrowser b;
  ASSERT_EQ(b.Open(Big()), platform::DosError::kNone);
  const std::string made = *dir_ / "made.txt";
  const std::string dangling = *dir_ / "dangling.txt";
  std::filesystem::create_symlink(made, dangling);
  EXPECT_EQ(b.WriteTo(dangling), platform::DosError::kAccessDenied);
  // Both halves matter: the link's target was not created, and the link itself was neither
  // replaced nor removed.
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  for (const char* name : {"ANON.DAT", "anon.ix", "Anon.Dia"}) {
    EXPECT_EQ(b.WriteTo(*dir_ / name), platform::DosError::kAccessDenied) << name;
    EXPECT_FALSE(std::filesystem::exists(*dir_ / name)) << name;
  }
  {
    // Stacked on the recorder and installed only now, so the browser's open file is unaffected and
    // just the output file meets the fault.
    platform::FaultFileSystem faults(recorder_);
    platform::SetFiles(&faults);
    // Each write takes half its bytes and reports no error, so WriteTo can notice the full disk
    // only by comparing the count.
    faults.Arm(platform::FullDiskFault("full.txt"));
    EXPECT_NE(b.WriteTo(*dir_ / "full.txt"), platform::DosError::kNone);
    // Put back before faults goes out of scope, or the installed pointer would dangle.
    platform::SetFiles(&recorder_);
  }
  EXPECT_FALSE(std::filesystem::exists(*dir_ / "full.txt"));
}

TEST_F(BrowserTest, FileWithoutFinalLineEnd) {
  FileBrowser b;
  ASSERT_EQ(b.Open(Write("nofinal.txt", "a\nb\nc")), platform::DosError::kNone);
  b.LineDown(10);
  EXPECT_EQ(b.top_line(), 3);
  EXPECT_EQ(b.VisibleRows()[0].substr(0, 1), "c");
  b.GoBottom();
  EXPECT_EQ(b.top_line(), 1);
}

}  // namespace
}  // namespace tomo::ui
