/*
 * Appends single records to an export file with AppendRecordToFile and compares the file byte for
 * byte, along with the calls made on the screen. Most tests pass a RecordingScreen, which turns
 * each call into a line of text so that order and arguments can be compared as one list. The
 * fixture supplies a fresh directory and screen for each test, and armed faults stand in for
 * failing disks. The last test runs the same function against the real console screen, reading the
 * window while its pause runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/citation/append.h"
#include "formats/tix/tix.h"
#include "screens/export/append_screen.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"

namespace tomo::citation {
namespace {

using records::BibRecord;
using records::Field;

// The created text is the same for each record, so two records differ just in author and title. It
// shows up in the labelled TIX text but not in the plain citation.
BibRecord Titled(std::string_view author, std::string_view title) {
  BibRecord r;
  r.SetText(Field::kAuthor1, author);
  r.SetText(Field::kTitle1, title);
  r.SetText(Field::kCreated, "05Mar93");
  return r;
}

// Author and title stay filled in, so a "Record is empty" result can come only from the delete
// mark and not from blank fields.
BibRecord Deleted() {
  BibRecord r = Titled("Gone", "Erased");
  r.SetDeleteMark(-1);
  return r;
}

// Binary mode keeps "\r\n" as two bytes on platforms that translate line ends. A missing file
// reads as "", the same as an empty one, so tests for absence ask std::filesystem::exists instead.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records what AppendRecordToFile shows, one line per call.
class RecordingScreen final : public AppendScreen {
 public:
  // The answer ExportDirExists gives; a test sets it to false to act out a missing directory
  // without removing one.
  bool dir_exists = true;
  std::vector<std::string> calls;
  // Windows opened less windows closed. Zero after a call means that the path taken closed what it
  // opened.
  int open = 0;

  void Refuse(std::string_view m) override { calls.push_back("refuse:" + std::string(m)); }
  bool ExportDirExists(std::string_view d) override {
    calls.push_back("check:" + std::string(d));
    return dir_exists;
  }
  void OpenWindow(const AppendWindowLayout& l) override {
    ++open;
    calls.push_back("open:" + std::to_string(l.top) + "," + std::to_string(l.left) + "," +
                    std::to_string(l.height) + "," + std::to_string(l.width));
  }
  void Write(int row, int col, std::string_view t) override {
    calls.push_back("write:" + std::to_string(row) + "," + std::to_string(col) + ":" +
                    std::string(t));
  }
  void WriteCentred(int row, std::string_view t) override {
    calls.push_back("centre:" + std::to_string(row) + ":" + std::string(t));
  }
  // Notes the length and returns at once, so the tests don't sit through the 600 ms.
  void Pause(int ms) override { calls.push_back("pause:" + std::to_string(ms)); }
  void CloseWindow() override {
    --open;
    calls.push_back("close");
  }
};

// Builds the fault for one kind of file operation. The full disk cases pass kNone with
// short_transfer set: no error code is given, and the incomplete transfer alone has to be noticed.
platform::Fault Failing(platform::FileOp op, platform::DosError e, bool short_transfer = false) {
  platform::Fault f;
  f.op = op;
  f.persistent = true;
  f.error = e;
  f.short_transfer = short_transfer;
  return f;
}

struct AppendFixture : ::testing::Test {
  testing::TempDir dir;
  RecordingScreen screen;
  // The directory ends in "/" because the file name is joined to it directly, and the same string
  // is what the screen's directory check is expected to receive.
  AppendRequest Request(std::string_view file, std::string_view style) {
    AppendRequest r;
    r.export_dir = dir.path() + "/";
    r.file = r.export_dir + std::string(file);
    r.style = std::string(style);
    return r;
  }
};

// The expected text grows with each record: "**\r\n" once, then one TIX record per call. Comparing
// the whole file at the end catches a second head as well as a lost or reordered record.
TEST_F(AppendFixture, TransferWritesTheHeadOnlyIntoANewFile) {
  const AppendRequest req = Request(kTransferFile, kTransferStyle);
  const BibRecord records[] = {Titled("A", "One"), Titled("B", "Two"), Titled("C", "Three")};
  std::string want = "**\r\n";
  for (const BibRecord& r : records) {
    const AppendResult res = AppendRecordToFile(r, req, screen);
    EXPECT_EQ(res.outcome, AppendOutcome::kWritten);
    want += tix::TixRecordText(r);
  }
  EXPECT_EQ(ReadFile(req.file), want);

  // A later transfer appends to the existing file: no second head.
  const BibRecord more = Titled("D", "Four");
  const AppendResult res = AppendRecordToFile(more, req, screen);
  // The result tells a file that was already there from a new one; here the three earlier calls
  // have made it.
  EXPECT_FALSE(res.created);
  EXPECT_EQ(ReadFile(req.file), want + tix::TixRecordText(more));
  EXPECT_EQ(screen.open, 0);
}

TEST_F(AppendFixture, SaveAppendsPlainCitationsWithoutAHead) {
  const AppendRequest req = Request(kQueryFile, kQueryStyle);
  const BibRecord a = Titled("Smith, J.", "A study");
  const BibRecord b = Titled("Jones, K", "Birds");
  ASSERT_EQ(AppendRecordToFile(a, req, screen).outcome, AppendOutcome::kWritten);
  ASSERT_EQ(AppendRecordToFile(b, req, screen).outcome, AppendOutcome::kWritten);
  // Each citation opens with a line end and closes with an empty line, so two of them stand two
  // empty lines apart. The title is indented by five blanks.
  EXPECT_EQ(ReadFile(req.file),
            "\r\nSmith, J.\r\n     A study\r\n\r\n"
            "\r\nJones, K\r\n     Birds\r\n\r\n");
}

TEST_F(AppendFixture, WhatTheScreenShows) {
  const AppendRequest req = Request(kQueryFile, kQueryStyle);
  ASSERT_EQ(AppendRecordToFile(Titled("A", "T"), req, screen).outcome, AppendOutcome::kWritten);
  // The directory is checked before the window opens, and the window closes after the pause. The
  // four numbers are top 5, left 15, height 3 and width 60; the text goes to row 1, column 2
  // inside it.
  const std::vector<std::string> written = {"check:" + req.export_dir, "open:5,15,3,60",
                                            "write:1,2:Writing to " + req.file, "pause:600",
                                            "close"};
  EXPECT_EQ(screen.calls, written);

  screen.calls.clear();
  const AppendResult res = AppendRecordToFile(Deleted(), req, screen);
  EXPECT_EQ(res.outcome, AppendOutcome::kRecordEmpty);
  // A deleted record still opens the window and pauses, but a centred message takes the place of
  // the path.
  const std::vector<std::string> empty = {"check:" + req.export_dir, "open:5,15,3,60",
                                          "centre:1: Record is empty ", "pause:600", "close"};
  EXPECT_EQ(screen.calls, empty);
  EXPECT_EQ(ReadFile(req.file), "\r\nA\r\n     T\r\n\r\n");  // nothing of the deleted record
}

TEST_F(AppendFixture, RefusalsWriteNothingAndCreateNoFile) {
  struct Case {
    const char* name;
    bool read_only;
    bool dir_exists;
    AppendOutcome want;
    std::vector<std::string> calls;
  };
  const AppendRequest base = Request(kTransferFile, kTransferStyle);
  // The read-only case expects no "check:" line, which fixes the order: the session is tested
  // before the directory. Neither case may open a window.
  const Case cases[] = {
      {"read-only session",
       true,
       true,
       AppendOutcome::kRefused,
       {"refuse: Use of this function is not authorized "}},
      {"missing export directory",
       false,
       false,
       AppendOutcome::kNoExportDir,
       {"check:" + base.export_dir}},
  };
  for (const Case& c : cases) {
    // A new screen for each case keeps the calls of one out of the list of the next.
    RecordingScreen s;
    s.dir_exists = c.dir_exists;
    AppendRequest req = base;
    req.read_only = c.read_only;
    EXPECT_EQ(AppendRecordToFile(Titled("A", "T"), req, s).outcome, c.want) << c.name;
    EXPECT_EQ(s.calls, c.calls) << c.name;
    EXPECT_FALSE(std::filesystem::exists(req.file)) << c.name;
  }
}

// A file that fails is reported with its number and reason, and left as it was before: an
// existing TRANSFER.TIX keeps its bytes, a new one is not left behind half written.
TEST_F(AppendFixture, FileFailuresAreReportedWithTheirNumberAndTheFileIsAsBefore) {
  struct Case {
    const char* name;
    platform::Fault fault;
    bool existing;  // the file exists before (opened, not created)
    int want_number;
  };
  // The number follows the error as well as the operation. A short write and a general failure on
  // writing both give 10075, while a drive that isn't ready gives 10110 although it too fails on a
  // write. Access denied gives 10140, whether the file is being created or opened.
  const Case cases[] = {
      {"full disk", Failing(platform::FileOp::kWrite, platform::DosError::kNone, true), false,
       10075},
      {"full disk, appending", Failing(platform::FileOp::kWrite, platform::DosError::kNone, true),
       true, 10075},
      {"write error", Failing(platform::FileOp::kWrite, platform::DosError::kGeneralFailure), true,
       10075},
      {"unwritable directory",
       Failing(platform::FileOp::kCreate, platform::DosError::kAccessDenied), false, 10140},
      {"open refused", Failing(platform::FileOp::kOpen, platform::DosError::kAccessDenied), true,
       10140},
      {"drive not ready", Failing(platform::FileOp::kWrite, platform::DosError::kDriveNotReady),
       false, 10110},
  };
  for (const Case& c : cases) {
    testing::TempDir d;
    AppendRequest req;
    req.export_dir = d.path() + "/";
    req.file = req.export_dir + "TRANSFER.TIX";
    req.style = "L";
    // The temporary stream closes at the end of the statement, before the fault is armed, so the
    // head is in place when the append starts.
    if (c.existing) std::ofstream(req.file, std::ios::binary) << "**\r\n";
    RecordingScreen s;
    platform::ScopedFaultFiles faults;
    faults.fs().Arm(c.fault);
    const AppendResult res = AppendRecordToFile(Titled("A", "T"), req, s);
    // Taken off before the checks, so that nothing later in this pass runs into the fault.
    faults.fs().Disarm();
    EXPECT_EQ(res.outcome, AppendOutcome::kFileError) << c.name;
    EXPECT_EQ(res.error_number, c.want_number) << c.name;
    EXPECT_EQ(s.open, 0) << c.name;  // the window is closed on the failure path too
    if (c.existing) {
      EXPECT_EQ(ReadFile(req.file), "**\r\n") << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(req.file)) << c.name;
    }
    const std::vector<std::string> report = AppendFailureReport(req, res);
    // An ASSERT, since the lines below index into the report.
    ASSERT_EQ(report.size(), 4u) << c.name;
    EXPECT_EQ(report[0], "Can not write " + platform::FitPathLeft(req.file, 44)) << c.name;
    EXPECT_EQ(report[1], "Reason: " + res.failure.Text()) << c.name;
    // The closing line depends on whether the file existed: an old one is said to be as before, a
    // new one to be gone.
    EXPECT_EQ(report[3], c.existing ? "The file is as it was before; the database is unchanged."
                                    : "Nothing of it was kept; the database is unchanged.")
        << c.name;
  }
}

// A planted name never carries a saved or transferred record into another file: a link, or
// a second name of a file, in the export directory; the files they reach keep their bytes.
TEST_F(AppendFixture, PlantedNamesAreRefusedAndTheFilesTheyReachKeepTheirBytes) {
  const std::string secret = dir / "TOMOSEC.DAT";
  std::ofstream(secret, std::ios::binary) << "users";
  struct Case {
    const char* name;
    bool hard;
    std::string_view refusal;
  };
  const Case cases[] = {{"symbolic link", false, "it is a link to another file"},
                        {"hard link", true, "the file has other names (hard links)"}};
  for (const Case& c : cases) {
    const AppendRequest req = Request(kTransferFile, kTransferStyle);
    // The second case needs the name free again. Removing a symbolic link takes away the link and
    // not the file it points to; on the first pass there is nothing to remove, which is no error.
    std::filesystem::remove(req.file);
    if (c.hard) {
      std::filesystem::create_hard_link(secret, req.file);
    } else {
      std::filesystem::create_symlink(secret, req.file);
    }
    const AppendResult res = AppendRecordToFile(Titled("A", "T"), req, screen);
    EXPECT_EQ(res.outcome, AppendOutcome::kFileError) << c.name;
    EXPECT_EQ(res.failure.Text(), c.refusal) << c.name;
    EXPECT_EQ(ReadFile(secret), "users") << c.name;
  }
}

// The counter starts at 1, as if one window were already open, so the test sees the screen add its
// own and take it away again. The callback stands in for the pause and is the one moment when the
// window can be read.
TEST(AppendScreen, OnTheConsole) {
  testing::TempDir dir;
  ui::testing::ScriptedConsole sc;
  int open_windows = 1;
  std::vector<std::string> shown;  // the screen row of the window while the pause runs
  ConsoleAppendScreen screen(sc.console, &open_windows, [&](int ms) {
    // The window covers rows 5 to 7, so row 6 holds the text; 58 is the width of 60 less the two
    // border columns.
    shown.push_back(std::to_string(ms) + "|" + sc.console.screen().Line(6).substr(15, 58));
    EXPECT_EQ(open_windows, 2);
  });
  AppendRequest req;
  req.export_dir = dir.path() + "/";
  req.file = req.export_dir + "QUERY.TXT";
  req.style = "None";
  ASSERT_EQ(AppendRecordToFile(Titled("A", "T"), req, screen).outcome, AppendOutcome::kWritten);
  ASSERT_EQ(AppendRecordToFile(Deleted(), req, screen).outcome, AppendOutcome::kRecordEmpty);
  // One pause for each append, the empty record included; the indexing below relies on both being
  // there.
  ASSERT_EQ(shown.size(), 2u);
  // The leading blank comes from writing at column 2, one past the first inner column. The rest of
  // the row is padded to 58.
  std::string writing = " Writing to " + req.file;
  writing.resize(58, ' ');
  EXPECT_EQ(shown[0].substr(0, 4), "600|");
  EXPECT_EQ(shown[0].substr(4), writing);
  // The message with its own blanks is 17 long, leaving 58 - 17 = 41 columns: 20 go to the left
  // and the odd one to the right, making 21.
  EXPECT_EQ(shown[1].substr(4), std::string(20, ' ') + " Record is empty " + std::string(21, ' '));
  EXPECT_EQ(open_windows, 1);
  EXPECT_EQ(sc.console.windows().Count(), 0u);

  // Read only: the message box, its key taken by nobody else.
  sc.display.Key(13);
  req.read_only = true;
  ASSERT_EQ(AppendRecordToFile(Titled("A", "T"), req, screen).outcome, AppendOutcome::kRefused);
  EXPECT_EQ(open_windows, 1);
}

}  // namespace
}  // namespace tomo::citation
