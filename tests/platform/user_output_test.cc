/*
 * Exercises opening, writing and undoing user output files, in most tests against real files in a
 * temporary directory. Where only the outcome matters, a helper opens the file, writes at the
 * offset the open reported and closes it, and the test then compares the bytes on disk. The undo
 * and fault tests hold the open file themselves, because undo needs both that file and the result
 * of its open. That result carries the error, the refusal, the start offset and whether the file
 * was created.
 */
#include "platform/user_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::platform {
namespace {

using tomo::testing::TempDir;

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The temporary stream is destroyed at the end of the statement, so
// the bytes are on file before the caller goes on.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// True only when the open, the full write and the close all succeed. The open's result is handed
// out on failure too, so a caller can look at the error and the refusal.
bool Writes(const std::string& path, OutputOpen how, const std::string& bytes,
            OutputOpened* opened) {
  std::unique_ptr<File> f;
  *opened = OpenUserOutput(path, how, &f);
  if (!opened->ok()) return false;
  const IoResult w = f->WriteAt(opened->start, bytes.data(), bytes.size());
  // Close stands first in the condition so that the file is closed even when the write failed or
  // came up short.
  return f->Close() == DosError::kNone && w.ok() && w.transferred == bytes.size();
}

constexpr OutputOpen kEveryWay[] = {OutputOpen::kReplace, OutputOpen::kNew, OutputOpen::kAppend};

// A name planted in the export directory never carries a write to the file it reaches: a
// link (to a database file, or dangling), a second name of a file, a database file's name.
TEST(UserOutput, PlantedNamesAreRefusedAndWhatTheyReachStaysAsItWas) {
  struct Case {
    const char* what;
    const char* name;
    OutputRefusal refusal;
    // Receives the path about to be opened. The case-blind row ignores it: it plants AUTHLIST.TXT
    // while authlist.txt is opened.
    void (*plant)(const TempDir& dir, const std::string& at);
  };
  const Case cases[] = {
      {"link to a file", "AUTHLIST.TXT", OutputRefusal::kLink,
       [](const TempDir& d, const std::string& at) {
         std::filesystem::create_symlink(d / "TOMOSEC.DAT", at);
       }},
      {"link found case-blind", "authlist.txt", OutputRefusal::kLink,
       [](const TempDir& d, const std::string&) {
         std::filesystem::create_symlink(d / "TOMOSEC.DAT", d / "AUTHLIST.TXT");
       }},
      {"dangling link", "QUERY.TXT", OutputRefusal::kLink,
       [](const TempDir& d, const std::string& at) {
         // NEW.DAT is never made by the test, so if it exists afterwards, an open followed the
         // link and created it.
         std::filesystem::create_symlink(d / "NEW.DAT", at);
       }},
      {"hard link", "TITLLIST.TXT", OutputRefusal::kOtherNames,
       [](const TempDir& d, const std::string& at) {
         std::filesystem::create_hard_link(d / "TOMOSEC.DAT", at);
       }},
      {"a pipe", "PIPE.TXT", OutputRefusal::kNotPlainFile,
       [](const TempDir&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a directory", "DIR.TXT", OutputRefusal::kNotPlainFile,
       [](const TempDir&, const std::string& at) { std::filesystem::create_directory(at); }},
      {"database data file", "BOOKS.DAT", OutputRefusal::kDatabaseFile,
       [](const TempDir&, const std::string& at) { Put(at, "records"); }},
      {"index file, small letters", "books.ix", OutputRefusal::kDatabaseFile,
       [](const TempDir&, const std::string&) {}},
      {"coordination file", "Books.Dia", OutputRefusal::kDatabaseFile,
       [](const TempDir&, const std::string&) {}},
  };
  for (const Case& c : cases) {
    for (OutputOpen how : kEveryWay) {
      SCOPED_TRACE(std::string(c.what) + " way " + std::to_string(static_cast<int>(how)));
      // A new directory for each way as well as each case: planting the same link or pipe a second
      // time would fail on the existing name.
      TempDir d;
      // Has to come before planting, since a hard link can only be made to a file that exists.
      Put(d / "TOMOSEC.DAT", "users");
      const std::string at = d / c.name;
      c.plant(d, at);
      OutputOpened opened;
      EXPECT_FALSE(Writes(at, how, "an author list", &opened));
      // Decides which answer kNew gives. A hard link, pipe or directory counts as an existing
      // file, while links and database names are refused as such. BOOKS.DAT exists too, yet
      // kAccessDenied is expected for it, so the name rule goes before the existence check.
      const bool exists_as_file =
          c.refusal == OutputRefusal::kOtherNames || c.refusal == OutputRefusal::kNotPlainFile;
      if (how == OutputOpen::kNew && exists_as_file) {
        EXPECT_EQ(opened.error, DosError::kFileExists);  // a new file only, never this one
      } else {
        EXPECT_EQ(opened.error, DosError::kAccessDenied);
        EXPECT_EQ(opened.refusal, c.refusal);
        EXPECT_FALSE(RefusalText(opened.refusal).empty());
      }
      EXPECT_EQ(Slurp(d / "TOMOSEC.DAT"), "users");
      EXPECT_FALSE(std::filesystem::exists(d / "NEW.DAT"));  // the dangling link made nothing
      if (c.refusal == OutputRefusal::kDatabaseFile) {
        // Two of the three database rows plant nothing, so the file may be absent; if there is
        // one, it must hold just the planted bytes.
        EXPECT_TRUE(!std::filesystem::exists(at) || Slurp(at) == "records");
      }
    }
  }
}

// The whole extension of the last path component decides, in either case: a dot in a directory
// name does not count, nor do longer extensions such as DATA, TIX or SIX.
TEST(UserOutput, DatabaseFileNames) {
  struct Case {
    const char* path;
    bool database;
  };
  const Case cases[] = {
      {"/x/BOOKS.DAT", true},     {"/x/books.dat", true},  {"/x/B.Ix", true},
      {"/x/B.DIA", true},         {"B.dia", true},         {"/x/AUTHLIST.TXT", false},
      {"/x/DAT", false},          {"/x.DAT/LIST", false},  {"/x/BOOKS.DATA", false},
      {"/x/TRANSFER.TIX", false}, {"/x/BOOKS.SIX", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDatabaseFileName(c.path), c.database) << c.path;
}

TEST(UserOutput, ReplaceEmptiesNewRefusesAnExistingFileAppendStartsAtTheEnd) {
  TempDir dir;
  const std::string path = dir / "OUT.TXT";
  OutputOpened opened;
  ASSERT_TRUE(Writes(path, OutputOpen::kNew, "first", &opened));
  EXPECT_TRUE(opened.created);
  EXPECT_FALSE(Writes(path, OutputOpen::kNew, "second", &opened));
  EXPECT_EQ(opened.error, DosError::kFileExists);
  EXPECT_EQ(Slurp(path), "first");
  ASSERT_TRUE(Writes(path, OutputOpen::kAppend, "+more", &opened));
  EXPECT_FALSE(opened.created);
  // "first" is 5 bytes long, so appending begins at offset 5.
  EXPECT_EQ(opened.start, 5u);
  EXPECT_EQ(Slurp(path), "first+more");
  // The new text is shorter than the 10 bytes already there. Without emptying, the file would read
  // "newst+more".
  ASSERT_TRUE(Writes(path, OutputOpen::kReplace, "new", &opened));
  EXPECT_EQ(Slurp(path), "new");
  // A missing directory is a missing path.
  EXPECT_FALSE(Writes(dir / "NODIR/OUT.TXT", OutputOpen::kReplace, "x", &opened));
  EXPECT_EQ(opened.error, DosError::kPathNotFound);
}

// A failed output is undone: what it made or replaced is gone, an appended file has its old
// length again.
TEST(UserOutput, UndoRemovesWhatWasMadeAndRestoresWhatWasAppendedTo) {
  TempDir dir;
  struct Case {
    OutputOpen how;
    const char* before;  // nullptr: no file before
    bool kept;
  };
  const Case cases[] = {
      {OutputOpen::kNew, nullptr, false},   {OutputOpen::kReplace, nullptr, false},
      {OutputOpen::kReplace, "old", false}, {OutputOpen::kAppend, nullptr, false},
      {OutputOpen::kAppend, "old", true},   {OutputOpen::kAppend, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.how)) + (c.before ? c.before : "(none)"));
    const std::string path = dir / "OUT.TXT";
    // All cases share one path, so what the previous case left must go first; removing a missing
    // file is no error.
    std::filesystem::remove(path);
    if (c.before) Put(path, c.before);
    std::unique_ptr<File> f;
    const OutputOpened opened = OpenUserOutput(path, c.how, &f);
    ASSERT_TRUE(opened.ok());
    // Appending to "old" makes "oldpartial" here, which undo must cut back to 3 bytes.
    ASSERT_EQ(f->WriteAt(opened.start, "partial", 7).transferred, 7u);
    UndoUserOutput(path, opened, &f);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(std::filesystem::exists(path), c.kept);
    if (c.kept) {
      EXPECT_EQ(Slurp(path), c.before);
    }
  }
}

// Undo must go by the identity of the file, not its name. The open handle keeps the removed file
// alive, so the newcomer cannot be given the same inode number.
TEST(UserOutput, UndoLeavesANameThatReachesAnotherFileMeanwhile) {
  TempDir dir;
  const std::string path = dir / "OUT.TXT";
  std::unique_ptr<File> f;
  const OutputOpened opened = OpenUserOutput(path, OutputOpen::kNew, &f);
  ASSERT_TRUE(opened.ok());
  std::filesystem::remove(path);
  Put(path, "someone else's");
  UndoUserOutput(path, opened, &f);
  EXPECT_EQ(Slurp(path), "someone else's");
}

// The fault double sees an output open as a create: it can fail it, and it wraps the file so
// that its writes can fail too.
TEST(UserOutput, FaultFilesCountAndFailTheOpenAndItsWrites) {
  TempDir dir;
  ScopedFaultFiles faults;
  Fault open_fails;
  open_fails.op = FileOp::kCreate;
  open_fails.error = DosError::kAccessDenied;
  faults.fs().Arm(open_fails);
  // Declared after the fault layer, so the wrapped file is destroyed before the layer it came
  // from.
  std::unique_ptr<File> f;
  EXPECT_EQ(OpenUserOutput(dir / "A.TXT", OutputOpen::kReplace, &f).error, DosError::kAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(dir / "A.TXT"));
  faults.fs().Arm(FullDiskFault());
  ASSERT_TRUE(OpenUserOutput(dir / "A.TXT", OutputOpen::kReplace, &f).ok());
  // A full disk shows as a short count, 2 of 4 bytes, which is why callers must compare the count
  // as well.
  EXPECT_EQ(f->WriteAt(0, "abcd", 4).transferred, 2u);
  EXPECT_EQ(faults.fs().Calls(FileOp::kCreate), 1u);
}

}  // namespace
}  // namespace tomo::platform
