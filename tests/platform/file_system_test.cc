#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include "tests/support/client_cache_file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::platform {
namespace {

using tomo::testing::TempDir;

TEST(FileSystem, ReadWriteShortReadAndErrors) {
  TempDir dir;
  std::unique_ptr<File> f;
  ASSERT_EQ(PosixFiles().Create(dir / "a.dat", &f), DosError::kNone);
  ASSERT_EQ(f->WriteAt(0, "hello", 5).transferred, 5u);
  char buf[16] = {};
  IoResult r = f->ReadAt(3, buf, 10);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 2u);  // a short read at the end of the file
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(f->Close(), DosError::kNone);

  std::unique_ptr<File> g;
  EXPECT_EQ(PosixFiles().Open(dir / "missing.dat", OpenMode::kReadWrite, &g),
            DosError::kFileNotFound);
  EXPECT_EQ(PosixFiles().Open(dir / "nodir/x.dat", OpenMode::kReadWrite, &g),
            DosError::kPathNotFound);
  EXPECT_EQ(PosixFiles().Create(dir / "nodir/x.dat", &g), DosError::kPathNotFound);
  EXPECT_EQ(PosixFiles().Remove(dir / "missing.dat"), DosError::kFileNotFound);
  EXPECT_EQ(PosixFiles().Remove(dir / "nodir/missing.dat"), DosError::kPathNotFound);
}

TEST(FileSystem, CaseBlindResolution) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Sub/Inner");
  std::ofstream(dir / "Sub/Inner/Books.dat") << "x";
  EXPECT_EQ(PosixFiles().Resolve(dir / "SUB/INNER/BOOKS.DAT"), dir / "Sub/Inner/Books.dat");
  EXPECT_TRUE(PosixFiles().Exists(dir / "sub/inner/books.DAT"));
  // A new file keeps the spelling given, in the directory found case-blind.
  EXPECT_EQ(PosixFiles().Resolve(dir / "SUB/NEW.TXT"), dir / "Sub/NEW.TXT");
  // An exact match wins over case-blind ones; among case-blind ones the first in byte order.
  std::ofstream(dir / "b.txt") << "1";
  std::ofstream(dir / "B.TXT") << "2";
  std::ofstream(dir / "B.txt") << "3";
  EXPECT_EQ(PosixFiles().Resolve(dir / "b.txt"), dir / "b.txt");
  EXPECT_EQ(PosixFiles().Resolve(dir / "b.TXT"), dir / "B.TXT");
}

TEST(PathHelpers, FitPathLeftKeepsTheEndOfThePath) {
  struct Case {
    const char* path;
    std::size_t width;
    const char* shown;
  } cases[] = {
      {"/srv/tomo/DEMO/USERS/EDITOR/", 40, "/srv/tomo/DEMO/USERS/EDITOR/"},  // fits
      {"/srv/tomo/DEMO/USERS/EDITOR/", 28, "/srv/tomo/DEMO/USERS/EDITOR/"},  // exactly
      {"/srv/tomo/DEMO/USERS/EDITOR/", 27, ".../tomo/DEMO/USERS/EDITOR/"},
      {"/srv/tomo/DEMO/USERS/EDITOR/", 12, "...S/EDITOR/"},
      {"/srv/tomo/DEMO/USERS/EDITOR/", 3, "OR/"},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    const std::string shown = FitPathLeft(c.path, c.width);
    EXPECT_EQ(shown, c.shown) << c.path << " in " << c.width;
    EXPECT_LE(shown.size(), c.width);
  }
}

TEST(FileSystem, LocksBelongToTheOpenFile) {
  TempDir dir;
  std::unique_ptr<File> a, b;
  ASSERT_EQ(PosixFiles().Create(dir / "x.dia", &a), DosError::kNone);
  ASSERT_EQ(PosixFiles().Open(dir / "x.dia", OpenMode::kReadWrite, &b), DosError::kNone);
  const std::uint64_t far = 2147483647ull - 5;  // beyond the end of the file
  EXPECT_EQ(a->Lock(far, 1), DosError::kNone);
  EXPECT_EQ(b->Lock(far, 1), DosError::kLockViolation);  // same process, other open file
  EXPECT_EQ(b->Lock(3, 101), DosError::kNone);
  EXPECT_EQ(a->Lock(50, 1), DosError::kLockViolation);
  {
    // Closing a third descriptor of the file must not drop the locks of the others.
    std::unique_ptr<File> c;
    ASSERT_EQ(PosixFiles().Open(dir / "x.dia", OpenMode::kReadWrite, &c), DosError::kNone);
    c->Close();
  }
  EXPECT_EQ(b->Lock(far, 1), DosError::kLockViolation);
  EXPECT_EQ(a->Unlock(far, 1), DosError::kNone);
  EXPECT_EQ(b->Lock(far, 1), DosError::kNone);
  b->Close();  // closing releases b's locks
  EXPECT_EQ(a->Lock(3, 101), DosError::kNone);
}

TEST(FileSystem, TestLockSeesOtherFilesLocksWithoutTakingOne) {
  TempDir dir;
  std::unique_ptr<File> a, b;
  ASSERT_EQ(PosixFiles().Create(dir / "t.dia", &a), DosError::kNone);
  ASSERT_EQ(PosixFiles().Open(dir / "t.dia", OpenMode::kReadWrite, &b), DosError::kNone);
  EXPECT_EQ(b->TestLock(10, 1), DosError::kNone);
  EXPECT_EQ(a->Lock(10, 1), DosError::kNone);  // b's test took nothing
  EXPECT_EQ(b->TestLock(5, 10), DosError::kLockViolation);
  EXPECT_EQ(a->TestLock(10, 1), DosError::kNone);  // its own lock does not conflict
  a->Unlock(10, 1);
  EXPECT_EQ(b->TestLock(10, 1), DosError::kNone);
}

// A read view of a local file shows what any open of it wrote, follows the file as it grows
// (within the mapping's room and past it),
// and never reaches past its end when it shrinks.
TEST(FileSystem, ReadViewFollowsOtherWritersAndTheLength) {
  TempDir dir;
  std::unique_ptr<File> reader, writer;
  ASSERT_EQ(PosixFiles().Create(dir / "v.dat", &writer), DosError::kNone);
  const std::string first(10000, 'a');
  ASSERT_EQ(writer->WriteAt(0, first.data(), first.size()).transferred, first.size());
  ASSERT_EQ(PosixFiles().Open(dir / "v.dat", OpenMode::kReadOnly, &reader), DosError::kNone);
  auto viewed = [&](std::uint64_t offset, std::size_t n) {
    std::string got;
    auto read = [&](const std::uint8_t* v) { got.assign(reinterpret_cast<const char*>(v), n); };
    return ViewForRead(*reader, offset, n, read) == ViewRead::kDone ? got : std::string("(none)");
  };
  EXPECT_EQ(viewed(9990, 10), std::string(10, 'a'));
  EXPECT_EQ(viewed(9990, 11), "(none)");  // one byte past the end
  EXPECT_EQ(viewed(0, 0), "(none)");

  // Another open's write is seen through the mapping already made.
  ASSERT_EQ(writer->WriteAt(5000, "NEW", 3).transferred, 3u);
  EXPECT_EQ(viewed(4999, 5), "aNEWa");
  // Growth: a range beyond the first mapping maps the file anew.
  const std::string more(50000, 'b');
  ASSERT_EQ(writer->WriteAt(10000, more.data(), more.size()).transferred, more.size());
  EXPECT_EQ(viewed(9998, 4), "aabb");
  EXPECT_EQ(viewed(59990, 10), std::string(10, 'b'));
  // Far beyond: past what the mapping had room for.
  ASSERT_EQ(writer->WriteAt(3000000, "ccc", 3).transferred, 3u);
  EXPECT_EQ(viewed(3000000, 3), "ccc");
  EXPECT_EQ(viewed(4999, 5), "aNEWa");
  // Shrink: what lies past the new end is refused, what lies before it still read.
  ASSERT_EQ(writer->Truncate(4096), DosError::kNone);
  EXPECT_EQ(viewed(5000, 3), "(none)");
  EXPECT_EQ(viewed(4090, 6), std::string(6, 'a'));
  EXPECT_EQ(reader->Close(), DosError::kNone);
  EXPECT_EQ(viewed(0, 1), "(none)");  // a closed file gives none
}

// A view of bytes the reader knows the file holds (an index's pages) asks the file's length only
// for a range beyond the length last asked: it follows another open's writes and the file's
// growth; a page another program cut off ends the read as cut, while the tail of the page the
// cut fell in shows zeros.
TEST(FileSystem, ReadViewOfKnownBytesAsksTheLengthOnlyBeyondIt) {
  TempDir dir;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::unique_ptr<File> reader, writer;
  ASSERT_EQ(PosixFiles().Create(dir / "k.dat", &writer), DosError::kNone);
  const std::string first(4 * page, 'a');
  ASSERT_EQ(writer->WriteAt(0, first.data(), first.size()).transferred, first.size());
  ASSERT_EQ(PosixFiles().Open(dir / "k.dat", OpenMode::kReadOnly, &reader), DosError::kNone);
  ViewRead outcome = ViewRead::kNoView;
  auto viewed = [&](std::uint64_t offset, std::size_t n) {
    std::string got(n, '?');
    auto read = [&](const std::uint8_t* v) { std::memcpy(got.data(), v, n); };
    outcome = ViewForReadKnown(*reader, offset, n, read);
    return outcome == ViewRead::kDone ? got : std::string("(none)");
  };
  EXPECT_EQ(viewed(4 * page - 10, 10), std::string(10, 'a'));
  EXPECT_EQ(viewed(4 * page - 10, 11), "(none)");  // one byte past the end
  EXPECT_EQ(outcome, ViewRead::kNoView);
  ASSERT_EQ(writer->WriteAt(100, "NEW", 3).transferred, 3u);
  EXPECT_EQ(viewed(99, 5), "aNEWa");
  // Growth, within the mapping's room and far past it.
  const std::string more(50000, 'b');
  ASSERT_EQ(writer->WriteAt(4 * page, more.data(), more.size()).transferred, more.size());
  EXPECT_EQ(viewed(4 * page - 2, 4), "aabb");
  ASSERT_EQ(writer->WriteAt(3000000, "ccc", 3).transferred, 3u);
  EXPECT_EQ(viewed(3000000, 3), "ccc");
  EXPECT_EQ(viewed(99, 5), "aNEWa");
  // Cut by another open to a page and a half.
  ASSERT_EQ(writer->Truncate(page + page / 2), DosError::kNone);
  EXPECT_EQ(viewed(page, 8), std::string(8, 'a'));
  EXPECT_EQ(viewed(page + page / 2, 8), std::string(8, '\0'));
  EXPECT_EQ(viewed(2 * page, 8), "(none)");
  EXPECT_EQ(outcome, ViewRead::kCut);
  EXPECT_EQ(viewed(3000000, 3), "(none)");
  EXPECT_EQ(outcome, ViewRead::kCut);
}

// A file cut short (by another program) while a reader copies out of its view: the reader is
// left at the first byte that is gone and the call says so; the process goes on, and later
// views follow the new length.
TEST(FileSystem, ReadViewOfAFileCutUnderItsReaderEndsAsCut) {
  TempDir dir;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::unique_ptr<File> reader, writer;
  ASSERT_EQ(PosixFiles().Create(dir / "c.dat", &writer), DosError::kNone);
  const std::string bytes(4 * page, 'a');
  ASSERT_EQ(writer->WriteAt(0, bytes.data(), bytes.size()).transferred, bytes.size());
  ASSERT_EQ(PosixFiles().Open(dir / "c.dat", OpenMode::kReadOnly, &reader), DosError::kNone);

  static std::array<char, 4 * 65536> copied;  // the reader allocates nothing
  ASSERT_LE(4 * page, copied.size());
  copied.fill(0);
  volatile std::size_t pages_copied = 0;
  auto cut_and_copy = [&](const std::uint8_t* view) {
    ASSERT_EQ(writer->Truncate(page + page / 2), DosError::kNone);
    for (std::size_t p = 0; p < 4; ++p) {
      std::memcpy(copied.data() + p * page, view + p * page, page);
      pages_copied = p + 1;
    }
  };
  EXPECT_EQ(ViewForRead(*reader, 0, 4 * page, cut_and_copy), ViewRead::kCut);
  // The page the new end lies in is still there (its tail reads as zeros); the next is gone.
  EXPECT_EQ(pages_copied, 2u);
  EXPECT_EQ(std::string(copied.data(), page + page / 2), bytes.substr(0, page + page / 2));

  std::string got;
  auto copy = [&](const std::uint8_t* view) { got.assign(reinterpret_cast<const char*>(view), 8); };
  EXPECT_EQ(ViewForRead(*reader, page, 8, copy), ViewRead::kDone);
  EXPECT_EQ(got, "aaaaaaaa");
  EXPECT_EQ(ViewForRead(*reader, 2 * page, 8, copy), ViewRead::kNoView);
}

// In a fresh directory, two files of two pages of one byte each: `whole`, which stays so, and
// `cut`, open for reading, which a test cuts short through `cutter`.
struct WholeAndCutFiles {
  explicit WholeAndCutFiles(char fill)
      : page(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), bytes(2 * page, fill) {
    made = PosixFiles().Create(dir / "whole.dat", &whole) == DosError::kNone &&
           whole->WriteAt(0, bytes.data(), bytes.size()).transferred == bytes.size() &&
           PosixFiles().Create(dir / "cut.dat", &cutter) == DosError::kNone &&
           PosixFiles().Open(dir / "cut.dat", OpenMode::kReadOnly, &cut) == DosError::kNone;
  }
  TempDir dir;
  std::size_t page;
  std::string bytes;
  std::unique_ptr<File> whole, cut, cutter;
  bool made = false;
};

// Two threads read through views at once, one of a file cut under each of its readers, the
// other of a file that stays whole: each thread's faults end only its own reads.
TEST(FileSystem, ReadViewsOfTwoThreadsEndOnlyTheirOwnCutReads) {
  const WholeAndCutFiles files('w');
  ASSERT_TRUE(files.made);
  const std::size_t page = files.page;
  File &whole = *files.whole, &cut = *files.cut, &cutter = *files.cutter;
  constexpr int kRounds = 200;
  int whole_done = 0, cut_ended = 0;
  std::thread whole_reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      char last = 0;
      auto read = [&](const std::uint8_t* v) { last = static_cast<char>(v[2 * page - 1]); };
      if (ViewForRead(whole, 0, 2 * page, read) == ViewRead::kDone && last == 'w') ++whole_done;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    if (cutter.WriteAt(0, files.bytes.data(), files.bytes.size()).transferred != files.bytes.size())
      break;
    volatile char last = 0;
    auto read = [&](const std::uint8_t* v) {
      if (cutter.Truncate(page) != DosError::kNone) return;
      last = static_cast<char>(v[2 * page - 1]);
    };
    if (ViewForRead(cut, 0, 2 * page, read) == ViewRead::kCut && last == 0) ++cut_ended;
  }
  whole_reader.join();
  EXPECT_EQ(whole_done, kRounds);
  EXPECT_EQ(cut_ended, kRounds);
}

// A view read inside another view's reader (the text index's bits read while a data file's slot
// is in view): a fault in the outer view after the inner read, or during it, ends the outer
// read as cut; the inner read of a whole file ends as done; afterwards SIGBUS has its old
// disposition again.
TEST(FileSystem, ReadViewInsideAnotherEndsTheReadWhoseViewWasCut) {
  const WholeAndCutFiles files('n');
  ASSERT_TRUE(files.made);
  const std::size_t page = files.page;
  File &whole = *files.whole, &cut = *files.cut, &cutter = *files.cutter;
  struct sigaction before = {}, after = {};
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);

  for (const bool during_inner : {false, true}) {
    SCOPED_TRACE(during_inner ? "cut page touched in the inner read" : "after the inner read");
    ASSERT_EQ(cutter.WriteAt(0, files.bytes.data(), files.bytes.size()).transferred,
              files.bytes.size());
    volatile char outer_last = 0, inner_last = 0;
    ViewRead inner = ViewRead::kNoView;
    auto outer_read = [&](const std::uint8_t* outer_view) {
      if (cutter.Truncate(page) != DosError::kNone) return;
      auto inner_read = [&](const std::uint8_t* v) {
        inner_last = static_cast<char>(v[2 * page - 1]);
        if (during_inner) outer_last = static_cast<char>(outer_view[2 * page - 1]);
      };
      inner = ViewForRead(whole, 0, 2 * page, inner_read);
      outer_last = static_cast<char>(outer_view[2 * page - 1]);
    };
    EXPECT_EQ(ViewForRead(cut, 0, 2 * page, outer_read), ViewRead::kCut);
    EXPECT_EQ(outer_last, 0);
    EXPECT_EQ(inner_last, 'n');
    // Left by the jump, the inner call gives no outcome when the fault came during it.
    EXPECT_EQ(inner, during_inner ? ViewRead::kNoView : ViewRead::kDone);
  }
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &after), 0);
  EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction),
            reinterpret_cast<void*>(before.sa_sigaction));
}

// The guard is there only while a reader runs: afterwards SIGBUS has the disposition it had
// before, and during a read a fault outside the reader's view is not taken for a cut.
TEST(FileSystemDeathTest, ReadViewGuardCatchesOnlyFaultsInTheView) {
  TempDir dir;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::unique_ptr<File> viewed, other;
  const std::string bytes(2 * page, 'b');
  ASSERT_EQ(PosixFiles().Create(dir / "v.dat", &viewed), DosError::kNone);
  ASSERT_EQ(viewed->WriteAt(0, bytes.data(), bytes.size()).transferred, bytes.size());
  ASSERT_EQ(PosixFiles().Create(dir / "o.dat", &other), DosError::kNone);
  ASSERT_EQ(other->WriteAt(0, bytes.data(), bytes.size()).transferred, bytes.size());

  struct sigaction before = {}, after = {};
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
  char first = 0;
  auto copy_first = [&](const std::uint8_t* view) { first = static_cast<char>(view[0]); };
  EXPECT_EQ(ViewForRead(*viewed, 0, 2 * page, copy_first), ViewRead::kDone);
  EXPECT_EQ(first, 'b');
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &after), 0);
  EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction),
            reinterpret_cast<void*>(before.sa_sigaction));
  EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);  // C library flags aside

  // Another mapping of another file, cut: touching its lost page inside a guarded read of the
  // first file ends the process as it would without the guard.
  EXPECT_DEATH(
      {
        const int fd = ::open((dir / "o.dat").c_str(), O_RDWR);
        void* m = ::mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::_Exit(0);  // no death: a failure
        volatile char sink = 0;
        auto touch_other = [&](const std::uint8_t*) {
          sink = static_cast<const volatile char*>(m)[page];
        };
        ViewForRead(*viewed, 0, 2 * page, touch_other);
        (void)sink;
        std::_Exit(0);
      },
      "");
}

// The test doubles keep their own idea of the bytes (faults, a client's stale pages): their
// files never hand out a view of the real file, so every read goes through ReadAt.
TEST(FileSystem, TestDoublesGiveNoReadView) {
  TempDir dir;
  {
    std::unique_ptr<File> f;
    ASSERT_EQ(PosixFiles().Create(dir / "d.dat", &f), DosError::kNone);
    ASSERT_EQ(f->WriteAt(0, "0123456789", 10).transferred, 10u);
  }
  FaultFileSystem faults(PosixFiles());
  ClientCacheFileSystem remote(PosixFiles(), true);
  ClientCacheFileSystem claims_local(PosixFiles(), false);
  for (FileSystem* fs : std::initializer_list<FileSystem*>{&faults, &remote, &claims_local}) {
    std::unique_ptr<File> f;
    ASSERT_EQ(fs->Open(dir / "d.dat", OpenMode::kReadWrite, &f), DosError::kNone);
    bool ran = false;
    auto read = [&](const std::uint8_t*) { ran = true; };
    EXPECT_EQ(ViewForRead(*f, 0, 10, read), ViewRead::kNoView);
    EXPECT_EQ(ViewForReadKnown(*f, 0, 10, read), ViewRead::kNoView);
    EXPECT_FALSE(ran);
  }
}

// A client with lookup copies serves a small file as it was at the open past DropPages and
// beyond what another client wrote; DropCache or an own write brings the file's bytes, and a
// file longer than a copy holds is read as it is.
TEST(ClientCacheFileSystem, LookupCopiesLastUntilTheFullDropOrAnOwnWrite) {
  TempDir dir;
  const std::string small = dir / "s.dat", large = dir / "l.dat";
  for (const auto& [path, size] : {std::pair{small, std::size_t{100}},
                                   std::pair{large, ClientCacheFileSystem::kLookupCopyBytes + 1}}) {
    std::unique_ptr<File> f;
    ASSERT_EQ(PosixFiles().Create(path, &f), DosError::kNone);
    const std::string zeros(size, '0');
    ASSERT_EQ(f->WriteAt(0, zeros.data(), zeros.size()).transferred, size);
  }
  ClientCacheFileSystem client(PosixFiles(), true, /*lookupCopies=*/true);
  auto readFirst = [](File& f) {
    char c = 0;
    EXPECT_EQ(f.ReadAt(0, &c, 1).transferred, 1u);
    return c;
  };
  for (const std::string& path : {small, large}) {
    SCOPED_TRACE(path);
    const bool copied = path == small;
    std::unique_ptr<File> looked, other;
    ASSERT_EQ(client.Open(path, OpenMode::kReadWrite, &looked), DosError::kNone);
    ASSERT_EQ(PosixFiles().Open(path, OpenMode::kReadWrite, &other), DosError::kNone);
    ASSERT_EQ(other->WriteAt(0, "A", 1).transferred, 1u);
    ASSERT_EQ(looked->DropPages(), DosError::kNone);
    EXPECT_EQ(readFirst(*looked), copied ? '0' : 'A');
    ASSERT_EQ(looked->DropCache(), DosError::kNone);
    EXPECT_EQ(readFirst(*looked), 'A');
    // Anew: an own write (elsewhere in the file) discards the copy as well.
    ASSERT_EQ(client.Open(path, OpenMode::kReadWrite, &looked), DosError::kNone);
    ASSERT_EQ(other->WriteAt(0, "B", 1).transferred, 1u);
    ASSERT_EQ(looked->WriteAt(50, "x", 1).transferred, 1u);
    ASSERT_EQ(looked->DropPages(), DosError::kNone);
    EXPECT_EQ(readFirst(*looked), 'B');
  }
  EXPECT_EQ(client.counters().drops, 2u);
  EXPECT_EQ(client.counters().page_drops, 4u);
}

TEST(FaultFileSystem, FailsTheNthCallOnceOrFromThenOn) {
  TempDir dir;
  FaultFileSystem fs(PosixFiles());
  std::unique_ptr<File> f;
  ASSERT_EQ(fs.Create(dir / "f.dat", &f), DosError::kNone);
  fs.Arm({FileOp::kWrite, 2, false, DosError::kDriveNotReady, false, ""});
  EXPECT_TRUE(f->WriteAt(0, "aaaa", 4).ok());
  EXPECT_EQ(f->WriteAt(4, "bbbb", 4).error, DosError::kDriveNotReady);
  EXPECT_TRUE(f->WriteAt(4, "cccc", 4).ok());
  EXPECT_EQ(fs.Injected(), 1u);

  fs.Arm({FileOp::kWrite, 1, true, DosError::kNone, true, ""});
  IoResult w = f->WriteAt(0, "dddddd", 6);
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.transferred, 3u);  // a full disk
  EXPECT_EQ(f->WriteAt(0, "dd", 2).transferred, 1u);
  EXPECT_EQ(fs.Calls(FileOp::kWrite), 2u);

  fs.Arm({FileOp::kRead, 1, false, DosError::kNone, true, ""});
  char buf[8];
  EXPECT_EQ(f->ReadAt(0, buf, 8).transferred, 4u);
  fs.Disarm();
  EXPECT_EQ(f->ReadAt(0, buf, 8).transferred, 8u);
}

TEST(FaultFileSystem, PathFilterCountsOnlyMatchingFiles) {
  TempDir dir;
  FaultFileSystem fs(PosixFiles());
  std::unique_ptr<File> dat, sav;
  ASSERT_EQ(fs.Create(dir / "B.DAT", &dat), DosError::kNone);
  ASSERT_EQ(fs.Create(dir / "B.SAV", &sav), DosError::kNone);
  Fault f;
  f.op = FileOp::kWrite;
  f.nth = 2;
  f.error = DosError::kAccessDenied;
  f.path_filter = ".SAV";
  fs.Arm(f);
  EXPECT_TRUE(dat->WriteAt(0, "x", 1).ok());
  EXPECT_TRUE(sav->WriteAt(0, "x", 1).ok());
  EXPECT_TRUE(dat->WriteAt(1, "x", 1).ok());
  EXPECT_EQ(sav->WriteAt(1, "x", 1).error, DosError::kAccessDenied);
  EXPECT_EQ(fs.Calls(FileOp::kWrite), 2u);
}

}  // namespace
}  // namespace tomo::platform
