#include "export/export_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "export/citation/output_file.h"
#include "tests/export/export_db.h"
#include "tests/support/fault_file_system.h"

namespace tomo::exports {
namespace {

using records::Field;
using testing::Rec;

// Three letters for i < 17576, so no digit of a number shows up in the names.
std::string Letters(int i) {
  return {static_cast<char>('A' + i / 676), static_cast<char>('A' + i / 26 % 26),
          static_cast<char>('A' + i % 26)};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ExportRunTest : ::testing::Test {
  testing::ExportDb db;
  void SetUp() override {
    for (int i = 0; i < 300; ++i) {
      db.Add(Rec({{Field::kAuthor1, "Author " + Letters(1000 - i)},
                  {Field::kTitle1, "Title " + Letters(i)},
                  {Field::kKeywords, "BIRDS CATS"},
                  {Field::kCreated, i % 2 ? "05Mar93" : "05Mar94"}}));
    }
  }
  std::string Path(const char* name) const { return db.dir().path() + "/" + name; }
  ExportRequest Of(ExportKind kind) const {
    ExportRequest r;
    r.kind = kind;
    r.db_path = db.name();
    return r;
  }
};

TEST_F(ExportRunTest, EveryKindWritesALineOrCitationPerRecord) {
  struct Case {
    ExportKind kind;
    std::size_t lines;  // CR LF count
  };
  const Case cases[] = {
      {ExportKind::kTitleList, 2 + 300},  // header, empty line, one line each
      {ExportKind::kAuthorList, 2 + 300},
      {ExportKind::kAtl, 2 + 300},
      {ExportKind::kDelimited, 300},
      {ExportKind::kTix, 1 + 5 * 300},     // head; A1 T1 KW CD and "**" each
      {ExportKind::kKeywords, 4 + 1 + 1},  // head, one line of two keywords, the last empty line
  };
  for (const Case& c : cases) {
    const std::string path = Path(InfoOf(c.kind).default_file.data());
    const ExportOutcome out = ExportToFile(db.fb(), Of(c.kind), path);
    EXPECT_TRUE(out.ok()) << InfoOf(c.kind).tool_name << " " << out.error_number;
    const std::string text = ReadFile(path);
    std::size_t lines = 0;
    for (std::size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    EXPECT_EQ(lines, c.lines) << InfoOf(c.kind).tool_name;
  }
  EXPECT_NE(ReadFile(Path("KEYWORD.TXT")).find("BIRDS [300]" + std::string(40, ' ') + "CATS [300]"),
            std::string::npos);
}

TEST_F(ExportRunTest, ABibliographyWithoutMatchesLeavesNoFileAndNeverOverwrites) {
  ExportRequest r = Of(ExportKind::kBibliography);
  r.bibliography.field = '2';
  r.bibliography.text = "no such title";
  const std::string path = Path("BIB.TXT");
  ExportOutcome out = ExportToFile(db.fb(), r, path, /*create_new=*/true);
  EXPECT_TRUE(out.ok());
  EXPECT_FALSE(out.file_left);
  EXPECT_FALSE(std::filesystem::exists(path));

  r.bibliography.field = '8';
  r.bibliography.text = "93";
  out = ExportToFile(db.fb(), r, path, true);
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.result.records, 150);
  const std::string first = ReadFile(path);
  out = ExportToFile(db.fb(), r, path, true);  // the file exists now: refused, left alone
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(ReadFile(path), first);
}

// An export file named as a file of the open database (in any case, as names are found) is
// refused before anything is written: the database stays whole. Appending is refused too.
TEST_F(ExportRunTest, AFileOfTheOpenDatabaseIsNeverWritten) {
  const std::string dat = Path("BOOKS.DAT"), ix = Path("BOOKS.IX");
  store::FileblockFlushAll();
  const std::string dat_bytes = ReadFile(dat), ix_bytes = ReadFile(ix);
  for (const char* name : {"BOOKS.DAT", "books.dat", "BOOKS.IX", "Books.Ix", "BOOKS.DIA"}) {
    SCOPED_TRACE(name);
    for (const bool create_new : {false, true}) {
      const ExportOutcome out = ExportToFile(db.fb(), Of(ExportKind::kTix), Path(name), create_new);
      EXPECT_FALSE(out.ok());
      EXPECT_EQ(out.error_number, store::err::kUndefinedDos);
    }
    citation::OutputFile file;
    bool created = true;
    EXPECT_FALSE(file.OpenAppend(Path(name), &created));
    EXPECT_FALSE(created);
  }
  EXPECT_EQ(ReadFile(dat), dat_bytes);
  EXPECT_EQ(ReadFile(ix), ix_bytes);
  store::RecNo n = 0;
  std::string key;
  store::KeyFindAtLeast(db.fb(), 4, n, key);
  EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
  EXPECT_TRUE(ExportToFile(db.fb(), Of(ExportKind::kTix), Path("BOOKS.TIX")).ok());
}

TEST_F(ExportRunTest, FileFailuresEndTheRunWithTheirNumber) {
  struct Case {
    const char* name;
    platform::FileOp op;
    platform::DosError error;
    bool short_write;
    int want;
  };
  const Case cases[] = {
      {"full disk", platform::FileOp::kWrite, platform::DosError::kNone, true, 10075},
      {"write error", platform::FileOp::kWrite, platform::DosError::kGeneralFailure, false, 10075},
      {"unwritable directory", platform::FileOp::kCreate, platform::DosError::kAccessDenied, false,
       10140},
  };
  for (const Case& c : cases) {
    for (ExportKind kind : {ExportKind::kTix, ExportKind::kDelimited, ExportKind::kKeywords}) {
      platform::ScopedFaultFiles faults;
      platform::Fault f;
      f.op = c.op;
      f.persistent = true;
      f.error = c.error;
      f.short_transfer = c.short_write;
      f.path_filter = "OUT.TXT";
      faults.fs().Arm(f);
      const ExportOutcome out = ExportToFile(db.fb(), Of(kind), Path("OUT.TXT"));
      EXPECT_EQ(out.error_number, c.want) << c.name << " " << InfoOf(kind).tool_name;
      EXPECT_FALSE(out.ok());
    }
  }
  // The lock of the failed walks was given back: a locked walk runs again.
  EXPECT_TRUE(ExportToFile(db.fb(), Of(ExportKind::kTix), Path("AGAIN.TIX")).ok());
}

// Read calls of this process so far (syscr of /proc/self/io: read, pread and the like).
std::uint64_t ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "syscr:") return value;
  }
  return 0;
}

// The records of a walk in key order lie anywhere in the data file. Read from the data file's
// view they cost no call each; where the file gives no view (here the fault file system, as a
// network file would) each record is a read of its own.
TEST_F(ExportRunTest, ATixExportReadsTheRecordsWithoutACallEach) {
  const std::uint64_t before = ReadCalls();
  ASSERT_TRUE(ExportToFile(db.fb(), Of(ExportKind::kTix), Path("MAPPED.TIX")).ok());
  const std::uint64_t mapped = ReadCalls() - before;
  EXPECT_LT(mapped, 300u / 4) << "read calls for 300 records";

  platform::ScopedFaultFiles faults;
  platform::Fault none;
  none.nth = UINT64_MAX;  // counts the calls, fails none
  none.op = platform::FileOp::kRead;
  store::Fileblock* by_call = nullptr;  // a second station, its files through the fault layer
  store::FileblockOpen(by_call, db.name(), false, false, false, true);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  faults.fs().Arm(none);
  const bool ok = ExportToFile(by_call, Of(ExportKind::kTix), Path("BYCALL.TIX")).ok();
  const std::uint64_t by_calls = faults.fs().Calls(platform::FileOp::kRead);
  store::FileblockClose(by_call);
  ASSERT_TRUE(ok);
  EXPECT_GE(by_calls, 300u);
  EXPECT_EQ(ReadFile(Path("BYCALL.TIX")), ReadFile(Path("MAPPED.TIX")));
}

TEST_F(ExportRunTest, KindsByToolName) {
  EXPECT_EQ(KindFromToolName("tix"), ExportKind::kTix);
  EXPECT_EQ(KindFromToolName("atl"), ExportKind::kAtl);
  EXPECT_FALSE(KindFromToolName("TIX").has_value());
  EXPECT_EQ(InfoOf(ExportKind::kDelimited).default_file, "TOMODLM.TXT");
  EXPECT_FALSE(InfoOf(ExportKind::kTitle).holds_lock);
  EXPECT_TRUE(InfoOf(ExportKind::kTix).holds_lock);
}

}  // namespace
}  // namespace tomo::exports
