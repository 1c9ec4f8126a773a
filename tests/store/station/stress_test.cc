// Several station processes (tomostation) on one shared bibliographic database. The driver
// starts them, waits for them and then checks the files with tomotool and the journals: every
// change a station reported done is in the database, and nothing else is.
//
// Sizes for manual runs (environment): TOMO_STRESS_SECONDS, TOMO_STRESS_WRITERS,
// TOMO_STRESS_READERS for the stress run, TOMO_KILL_ROUNDS for the kill scenario.
//
// TOMO_STRESS_VIEWS=DIR1:DIR2[:...] names directories that show one and the same storage, such
// as two client mounts of one network volume ("machines"): each database is then made in a new
// directory under DIR1, the stations open it through the views in turn, so half of them work on
// each mount, and the driver checks through the last view. Logs and journals stay local.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "records/text_index.h"
#include "store/internal/data_file.h"
#include "store/isam.h"
#include "tests/support/temp_dir.h"

namespace tomo::store {
namespace {

namespace rec = tomo::records;
using Clock = std::chrono::steady_clock;

constexpr int kNeedsRepair = 10010;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  const int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

std::vector<std::string> Views() {
  std::vector<std::string> views;
  const char* v = std::getenv("TOMO_STRESS_VIEWS");
  std::istringstream in(v ? v : "");
  for (std::string one; std::getline(in, one, ':');) {
    if (!one.empty()) views.push_back(one);
  }
  return views;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Complete lines of a journal (a line cut short by a kill has no line end and is dropped).
std::vector<std::string> JournalLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = ReadText(path);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// One child process with its standard output and error in files; killed and reaped at
// destruction when it is still running.
class Child {
 public:
  // argv[0] is the program; cwd and stdin file optional (empty: inherited / /dev/null).
  Child(const std::vector<std::string>& argv, const std::string& outPath,
        const std::string& cwd = "", const std::string& inPath = "")
      : out_(outPath) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* in = inPath.empty() ? "/dev/null" : inPath.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      const int i = ::open(in, O_RDONLY);
      const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (i < 0 || o < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(o, 2) < 0) _exit(126);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
      ::execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0 && !reaped_; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) const {
    if (running()) ::kill(pid_, sig);
  }
  // The exit code (128 + signal when killed); waits at most timeoutMs, then kills.
  int Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (reaped_) return code_;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  // Waits until the child has stopped itself (SIGSTOP) at the point it was told to; false when
  // it ended instead or did not stop within timeoutMs.
  bool WaitStopped(int timeoutMs) {
    if (!running()) return false;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
      const pid_t got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
      if (got == pid_ && WIFSTOPPED(status)) return true;
      if (got == pid_) {
        reaped_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
      }
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string Output() const { return ReadText(out_); }

 private:
  std::string out_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int code_ = -1;
};

struct Finished {
  int code;
  std::string output;
};

// Runs a program to its end (at most a minute).
Finished RunProgram(const std::vector<std::string>& argv, const std::string& outPath,
                    const std::string& cwd = "", const std::string& inPath = "") {
  Child c(argv, outPath, cwd, inPath);
  const int code = c.Wait(60000);
  return {code, c.Output()};
}

// ---- expected and found states ------------------------------------------------------------

struct Entry {
  RecNo recno = 0;
  std::string title;
};
using State = std::map<std::string, Entry>;  // by tag "W<id>-<seq>"

// Replays a journal: the records of one station that are live at its end.
State Replay(const std::string& path) {
  State s;
  for (const std::string& line : JournalLines(path)) {
    std::istringstream in(line);
    char op = 0;
    Entry e;
    std::string tag;
    in >> op >> e.recno >> tag;
    std::getline(in >> std::ws, e.title);
    if (op == 'D') {
      s.erase(tag);
    } else {
      s[tag] = e;
    }
  }
  return s;
}

// The station number of a tag "W<id>-<seq>"; -1 for anything else.
int StationOf(const std::string& tag) {
  if (tag.size() < 4 || tag[0] != 'W') return -1;
  const std::size_t dash = tag.find('-');
  if (dash == std::string::npos || dash == 1) return -1;
  return std::atoi(tag.substr(1, dash - 1).c_str());
}

// Every live record of the database, by tag, per station; records without a station tag and
// tags found twice go to `strays`.
struct Found {
  std::map<int, State> byStation;
  std::vector<std::string> strays;
};

class StationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    BTInitIsam(1, platform::FreeMemory() - 400000, false);
    ASSERT_TRUE(IsamSucceeded());
  }
  void TearDown() override {
    children_.clear();  // kills and reaps whatever still runs
    FileblockCloseAll();
    IsamShutdown();
    std::error_code ignored;
    for (const std::string& d : remote_dirs_) std::filesystem::remove_all(d, ignored);
  }

  // Makes the database of a scenario; sub is also the local directory of its logs.
  std::string Make(const std::string& sub) {
    std::filesystem::create_directories(dir_ / sub);
    std::string dir = dir_ / sub;
    if (!views_.empty()) {
      dir = views_[0] + "/tomo-" + std::to_string(::getpid()) + "-" + sub;
      std::filesystem::create_directories(dir);
      remote_dirs_.push_back(dir);
    }
    const std::string name = dir + "/BOOKS";
    const rec::BibFileblockParameters& p = rec::kBibFileblock;
    FileblockCreate(name, p.record_length, p.key_count, p.keys);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    EXPECT_EQ(rec::MakeTextIndex(name), 0);  // every station keeps it; tomotool check holds it
    return name;
  }

  // The database name as seen through view i (the name itself without views).
  std::string On(const std::string& name, int i) const {
    if (views_.empty()) return name;
    return views_[static_cast<std::size_t>(i) % views_.size()] + name.substr(views_[0].size());
  }
  // The view the driver uses for its own opens and checks.
  int DriverView() const { return views_.empty() ? 0 : static_cast<int>(views_.size()) - 1; }

  Child& Start(const std::vector<std::string>& args, const std::string& outPath) {
    std::vector<std::string> argv{TOMO_STATION_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    children_.push_back(std::make_unique<Child>(argv, outPath));
    return *children_.back();
  }

  Fileblock* OpenShared(const std::string& name) {
    Fileblock* fb = nullptr;
    do {
      FileblockOpen(fb, name, false, false, false, true);
    } while (IsamLockConflict());
    return IsamSucceeded() ? fb : nullptr;
  }

  // Walks every slot; for each live record also looks its author key up (index and data agree).
  Found Walk(const std::string& name) {
    Found f;
    Fileblock* fb = OpenShared(name);
    EXPECT_NE(fb, nullptr) << IsamError();
    if (!fb) return f;
    const RecNo slots = RecordSlots(fb);
    rec::BibRecord r;
    for (RecNo n = 1; n < slots; ++n) {
      RecordRead(fb, n, r.data(), false);
      EXPECT_TRUE(IsamSucceeded()) << "slot " << n << ": " << IsamError();
      if (!rec::RecordIsLive(r)) continue;
      const std::string tag = r.Text(rec::Field::kAuthor1);
      const int station = StationOf(tag);
      RecNo indexed = 0;
      KeyFindExact(fb, rec::kAuthorKeyNo, indexed, rec::MakeAuthorKey(r));
      EXPECT_EQ(indexed, n) << tag << ": key 1 gives " << indexed << " (" << IsamError() << ")";
      State& s = f.byStation[station];
      if (station < 0 || s.count(tag)) {
        f.strays.push_back(std::to_string(n) + " \"" + tag + "\"");
        continue;
      }
      s[tag] = {n, r.Text(rec::Field::kTitle1)};
    }
    FileblockClose(fb);
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    return f;
  }

  Finished Tomotool(const std::string& command, const std::string& name) {
    return RunProgram({TOMO_TOMOTOOL_BIN, command, name}, dir_ / ("tomotool-" + command + ".out"));
  }

  // Writers and readers at work together, then the files checked against the writers'
  // journals; oldLocks: every second station locks as one of an older build does.
  void StressRun(bool oldLocks);

  tomo::testing::TempDir dir_;
  std::vector<std::unique_ptr<Child>> children_;
  std::vector<std::string> views_ = Views();
  std::vector<std::string> remote_dirs_;
};

// Compares a station's expected records with those found; by tag and title, and by record
// number unless the data file was renumbered.
void ExpectSameRecords(const State& expected, const State& found, bool sameNumbers,
                       const std::string& who) {
  for (const auto& [tag, e] : expected) {
    auto it = found.find(tag);
    if (it == found.end()) {
      ADD_FAILURE() << who << ": " << tag << " (record " << e.recno << ") is missing";
      continue;
    }
    EXPECT_EQ(it->second.title, e.title) << who << ": " << tag;
    if (sameNumbers) {
      EXPECT_EQ(it->second.recno, e.recno) << who << ": " << tag;
    }
  }
  for (const auto& [tag, e] : found) {
    if (!expected.count(tag)) {
      ADD_FAILURE() << who << ": " << tag << " in record " << e.recno << " should not be there";
    }
  }
}

// ---- the stress run -----------------------------------------------------------------------

void StationFiles::StressRun(bool oldLocks) {
  const int seconds = EnvInt("TOMO_STRESS_SECONDS", 4);
  const int writers = EnvInt("TOMO_STRESS_WRITERS", 8);
  const int readers = EnvInt("TOMO_STRESS_READERS", 4);
  const std::string name = Make(oldLocks ? "stress-mixed" : "stress");
  auto kind = [&](int id, std::vector<std::string> args) {
    if (oldLocks && id % 2 == 0) args.insert(args.begin(), "--old-locks");
    return args;
  };
  std::vector<Child*> all;
  for (int id = 1; id <= writers; ++id) {
    const std::string j = dir_ / ("writer" + std::to_string(id) + ".journal");
    all.push_back(&Start(kind(id, {"writer", On(name, id), j, std::to_string(id),
                                   std::to_string(seconds), std::to_string(1000 + id)}),
                         dir_ / ("writer" + std::to_string(id) + ".out")));
  }
  for (int id = 1; id <= readers; ++id) {
    all.push_back(&Start(kind(id, {"reader", On(name, id), std::to_string(100 + id),
                                   std::to_string(seconds), std::to_string(2000 + id)}),
                         dir_ / ("reader" + std::to_string(id) + ".out")));
  }
  // Bounded: the run itself, then the longest lock waits a few times over.
  const int limitMs = (seconds + 60) * 1000;
  for (Child* c : all) {
    EXPECT_EQ(c->Wait(limitMs), 0) << c->Output();
    std::printf("%s", c->Output().c_str());
  }
  if (HasFailure()) return;

  const Finished check = Tomotool("check", On(name, DriverView()));
  EXPECT_EQ(check.code, 0) << check.output;

  const Found found = Walk(On(name, DriverView()));
  EXPECT_TRUE(found.strays.empty()) << found.strays.front();
  std::size_t total = 0;
  for (int id = 1; id <= writers; ++id) {
    const State expected = Replay(dir_ / ("writer" + std::to_string(id) + ".journal"));
    EXPECT_FALSE(JournalLines(dir_ / ("writer" + std::to_string(id) + ".journal")).empty());
    auto it = found.byStation.find(id);
    ExpectSameRecords(expected, it == found.byStation.end() ? State{} : it->second, true,
                      "writer " + std::to_string(id));
    total += expected.size();
  }
  for (const auto& [station, records] : found.byStation) {  // a writer may end with none
    EXPECT_TRUE(station >= 1 && station <= writers)
        << records.size() << " records of station " << station << ", which never ran";
  }
  std::printf("%zu records live at the end\n", total);
}

TEST_F(StationFiles, WritersAndReadersLeaveExactlyTheChangesTheyReported) {
  StressRun(false);
}

// Stations of an older build lock without the hand-over (their writers may win again at once,
// their readers poll); beside new ones every change still lands whole and as reported.
TEST_F(StationFiles, OldAndNewStationsTogetherLeaveExactlyTheChangesTheyReported) {
  StressRun(true);
}

// ---- a writer among many busy readers -----------------------------------------------------

// Readers that step through the keys without pause keep, between them, some station area read
// locked nearly all the time, while the fileblock lock needs every area free at one moment: the
// waiting writer goes first (no new reader starts while it waits), so it gets the lock within
// the normal wait, not 10330 after 6 s.
TEST_F(StationFiles, WriterGetsTheLockBesideBusyReaders) {
  constexpr int kReaders = 16;
  const std::string name = Make("busy");
  Fileblock* writer = OpenShared(name);
  ASSERT_NE(writer, nullptr) << IsamError();
  rec::BibRecord r;
  FileblockLock(writer);
  for (int i = 1; i <= 20; ++i) {
    r.SetText(rec::Field::kAuthor1, "W0-" + std::to_string(i));
    RecNo n = 0;
    RecordInsert(writer, n, r.data());
    KeyInsert(writer, rec::kAuthorKeyNo, n, rec::MakeAuthorKey(r));
  }
  FileblockUnlock(writer);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  std::vector<Child*> readers;
  for (int id = 1; id <= kReaders; ++id) {
    readers.push_back(&Start({"reader", name, std::to_string(id), "20", std::to_string(id)},
                             dir_ / ("busy" + std::to_string(id) + ".out")));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // every reader open and stepping
  const auto t0 = Clock::now();
  FileblockLock(writer);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  EXPECT_TRUE(IsamSucceeded()) << "FileblockLock beside " << kReaders << " readers: " << IsamError()
                               << " after " << ms << " ms";
  FileblockUnlock(writer);
  for (Child* c : readers) c->Signal(SIGTERM);
  for (Child* c : readers) EXPECT_EQ(c->Wait(10000), 0) << c->Output();
  FileblockClose(writer);
}

// ---- readers beside a writer that locks again at once ------------------------------------

struct ReaderReport {
  long steps = -1;
  long conflicts = -1;
};

// The counts of a reader's last line: "reader ID: P passes, S steps, ..., C conflicts".
ReaderReport ParseReader(const std::string& output) {
  ReaderReport r;
  const std::size_t at = output.rfind("reader ");
  if (at == std::string::npos) return r;
  long id = 0, passes = 0, plausible = 0, changed = 0;
  std::sscanf(output.c_str() + at,
              "reader %ld: %ld passes, %ld steps, %ld plausible, %ld changed since, %ld conflicts",
              &id, &passes, &r.steps, &plausible, &changed, &r.conflicts);
  return r;
}

// A writer that locks again the moment it unlocks, each time for 60 ms (as a batched import
// does), beside readers that step without pause: each reader waiting when the writer unlocks
// gets its turn before the writer's next run, so none waits until its read lock gives up
// (10399, after about 1.4 s), and the writer goes on too; the readers' opens, which wait for a
// lock inside the fileblock lock, get in as well. (Stations that poll for their locks meet
// 10399 here in most runs: the writer is back before they wake up.)
TEST_F(StationFiles, ReadersGetInBesideAWriterThatLocksAgainAtOnce) {
  constexpr int kReaders = 3;
  const std::string sub = "relock";
  const std::string name = Make(sub);
  {
    Fileblock* seed = OpenShared(name);
    ASSERT_NE(seed, nullptr) << IsamError();
    FileblockLock(seed);
    for (int i = 1; i <= 20; ++i) {
      rec::BibRecord r;
      r.SetText(rec::Field::kAuthor1, "W0-" + std::to_string(i));
      RecNo n = 0;
      RecordInsert(seed, n, r.data());
      KeyInsert(seed, rec::kAuthorKeyNo, n, rec::MakeAuthorKey(r));
    }
    FileblockUnlock(seed);
    ASSERT_TRUE(IsamSucceeded()) << IsamError();
    FileblockClose(seed);
  }
  const std::string journal = dir_ / (sub + "/holder.journal");
  Child& writer =
      Start({"holder", name, journal, "1", "5", "0", "60"}, dir_ / (sub + "/holder.out"));
  const auto started = Clock::now() + std::chrono::seconds(10);
  while (JournalLines(journal).empty() && Clock::now() < started) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::size_t linesBefore = JournalLines(journal).size();
  ASSERT_GT(linesBefore, 0u) << writer.Output();
  std::vector<Child*> readers;
  for (int id = 1; id <= kReaders; ++id) {
    readers.push_back(&Start({"reader", name, std::to_string(id), "3", std::to_string(id)},
                             dir_ / (sub + "/reader" + std::to_string(id) + ".out")));
  }
  for (Child* r : readers) {
    ASSERT_EQ(r->Wait(30000), 0) << r->Output();
    const ReaderReport got = ParseReader(r->Output());
    EXPECT_GT(got.steps, 0) << r->Output();
    EXPECT_EQ(got.conflicts, 0) << "read locks that gave up: " << r->Output();
  }
  EXPECT_GT(JournalLines(journal).size(), linesBefore + 2) << "the writer was kept out";
  EXPECT_EQ(writer.Wait(30000), 0) << writer.Output();
}

// Killed in the middle of the hand-over, a waiting reader (holding "readers waiting") and then
// the writer (holding the fileblock lock and its run's gate) take their locks with them: the
// writer goes on after the reader's death, the other readers after the writer's, and none of
// them meets a read lock that gives up.
TEST_F(StationFiles, AKilledWaiterOrHolderKeepsNoOneWaiting) {
  const std::string name = Make("killwait");
  const std::string journal = dir_ / "killwait/holder.journal";
  Child& writer =
      Start({"holder", name, journal, "1", "20", "0", "30"}, dir_ / "killwait/holder.out");
  const auto started = Clock::now() + std::chrono::seconds(10);
  while (JournalLines(journal).size() < 2 && Clock::now() < started) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(JournalLines(journal).size(), 2u) << writer.Output();
  std::vector<Child*> readers;
  for (int id = 1; id <= 3; ++id) {
    readers.push_back(&Start({"reader", name, std::to_string(id), "3", std::to_string(id)},
                             dir_ / ("killwait/reader" + std::to_string(id) + ".out")));
  }
  // The writer holds the lock 30 ms of every 30: a reader is nearly always waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  readers[0]->Signal(SIGKILL);
  EXPECT_EQ(readers[0]->Wait(10000), 128 + SIGKILL);
  const std::size_t atReaderKill = JournalLines(journal).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_GT(JournalLines(journal).size(), atReaderKill + 3) << "the writer waited for the dead";
  writer.Signal(SIGKILL);
  EXPECT_EQ(writer.Wait(10000), 128 + SIGKILL);
  for (std::size_t i = 1; i < readers.size(); ++i) {
    ASSERT_EQ(readers[i]->Wait(30000), 0) << readers[i]->Output();
    const ReaderReport got = ParseReader(readers[i]->Output());
    EXPECT_GT(got.steps, 0) << readers[i]->Output();
    EXPECT_EQ(got.conflicts, 0) << readers[i]->Output();
  }
  Fileblock* driver = OpenShared(name);
  if (driver) {  // the killed writer may have left its change unwritten: then open refuses
    FileblockLock(driver);
    EXPECT_TRUE(IsamSucceeded()) << "FileblockLock after both kills: " << IsamError();
    FileblockUnlock(driver);
    FileblockClose(driver);
  } else {
    EXPECT_EQ(IsamError(), kNeedsRepair);
  }
}

// ---- lock waits between two views ---------------------------------------------------------

// Two clients of one network volume: a fileblock lock held through one view makes the other's
// FileblockLock end in 10330 and its reading operations in 10399, after the same waits as on a
// local disk; once released, the other gets the lock at once.
TEST_F(StationFiles, LockWaitsBetweenViewsEndInTheLocalErrorNumbers) {
  if (views_.size() < 2) GTEST_SKIP() << "needs TOMO_STRESS_VIEWS with two views";
  const std::string name = Make("waits");
  Fileblock* a = OpenShared(On(name, 0));
  Fileblock* b = OpenShared(On(name, 1));
  ASSERT_TRUE(a && b) << IsamError();
  FileblockLock(a);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  auto timed = [](auto&& call) {
    const auto t0 = Clock::now();
    call();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const double lockMs = timed([&] { FileblockLock(b); });
  EXPECT_EQ(IsamError(), 10330);
  EXPECT_GT(lockMs, 3000.0);  // the fileblock lock's wait, not an immediate refusal
  RecNo n = 0;
  std::string key;
  const double readMs = timed([&] { KeyFindAtLeast(b, 1, n, key); });
  EXPECT_EQ(IsamError(), 10399);
  EXPECT_GT(readMs, 500.0);
  FileblockUnlock(a);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  const double freeMs = timed([&] { FileblockLock(b); });
  EXPECT_TRUE(IsamSucceeded()) << IsamError();
  FileblockUnlock(b);
  std::printf("lock wait %.0f ms (10330), read wait %.0f ms (10399), free lock %.2f ms\n", lockMs,
              readMs, freeMs);
  FileblockClose(a);
  FileblockClose(b);
}

// A client that has just looked a file up may hold its whole content as it was then (a
// GlusterFS client as it comes keeps files of up to 64 KB so for a second). Stations on both
// views open first, so each client has such a copy of the fresh database; then they insert in
// turn, each under the lock at once after the other's unlock: every insert gets a number of its
// own and its key, whatever the other client held.
TEST_F(StationFiles, EachLockReadsTheOtherViewsChangesEvenBesideAFreshLookup) {
  const std::string name = Make("lookup");
  Fileblock* a = OpenShared(On(name, 0));
  Fileblock* b = OpenShared(On(name, 1));
  ASSERT_TRUE(a && b) << IsamError();
  constexpr int kTurns = 12;
  std::map<RecNo, std::string> given;
  for (int turn = 1; turn <= kTurns; ++turn) {
    Fileblock* fb = turn % 2 ? a : b;
    rec::BibRecord r;
    r.SetText(rec::Field::kAuthor1,
              "W" + std::to_string(turn % 2 ? 1 : 2) + "-" + std::to_string(turn));
    RecNo n = 0;
    FileblockLock(fb);
    RecordInsert(fb, n, r.data());
    KeyInsert(fb, rec::kAuthorKeyNo, n, rec::MakeAuthorKey(r));
    FileblockUnlock(fb);
    ASSERT_TRUE(IsamSucceeded()) << "turn " << turn << ": " << IsamError();
    EXPECT_TRUE(given.emplace(n, r.Text(rec::Field::kAuthor1)).second)
        << "turn " << turn << " was given record " << n << " again, over " << given[n];
  }
  FileblockClose(a);
  FileblockClose(b);
  const Found found = Walk(On(name, DriverView()));
  EXPECT_TRUE(found.strays.empty()) << found.strays.front();
  std::size_t live = 0;
  for (const auto& [station, records] : found.byStation) {
    for (const auto& [tag, e] : records) {
      ++live;
      EXPECT_EQ(given.count(e.recno) ? given[e.recno] : "", tag) << "record " << e.recno;
    }
  }
  EXPECT_EQ(live, static_cast<std::size_t>(kTurns));
}

// ---- a station killed while it holds the fileblock lock -----------------------------------

// When the holder is killed: at a random moment, when it holds the lock nearly all the time
// (30 ms locked, 1 ms not), or just after a change it reported done, when it waits unlocked.
struct KillMoment {
  const char* name;
  int pauseMs;         // the holder's time without the lock in each cycle
  bool afterReported;  // kill as soon as a new journal line appears, else after 100-600 ms
};
constexpr KillMoment kKillMoments[] = {
    {"while holding the lock", 1, false},
    {"between two changes", 300, true},
};

struct KillRound {
  bool leftUnwritten = false;  // the killed station's UpdateFlag was still set
  double lockMs = 0;           // the first FileblockLock of another station after the kill
};

class KilledStation : public StationFiles {
 protected:
  KillRound Round(const KillMoment& moment, int round, std::mt19937& rng);
};

KillRound KilledStation::Round(const KillMoment& moment, int round, std::mt19937& rng) {
  KillRound result;
  const std::string sub = "kill" + std::to_string(moment.pauseMs) + "-" + std::to_string(round);
  const std::string dir = dir_ / sub;  // logs and journals
  const std::string name = Make(sub);
  const std::string other = On(name, DriverView());  // the writer's and the driver's view
  const std::string holderJournal = dir + "/holder.journal";
  const std::string writerJournal = dir + "/writer.journal";
  constexpr int kHolder = 1, kWriter = 2;
  Child& holder = Start({"holder", On(name, 0), holderJournal, std::to_string(kHolder), "30",
                         std::to_string(moment.pauseMs)},
                        dir + "/holder.out");
  // The writer inserts and edits only: it never leaves erased slots for the holder to reuse.
  Child& writer = Start({"writer", other, writerJournal, std::to_string(kWriter), "30",
                         std::to_string(3000 + round), "ie"},
                        dir + "/writer.out");
  // The driver's own station is opened after the children exist, so they inherit nothing.
  Fileblock* driver = OpenShared(other);
  EXPECT_NE(driver, nullptr) << IsamError();
  if (!driver) return result;

  auto waitForLines = [](const std::string& path, std::size_t n) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (JournalLines(path).size() < n && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return JournalLines(path).size() >= n;
  };
  // Both stations are at work (the writer opened before the kill, which may leave the
  // database refused to new opens).
  EXPECT_TRUE(waitForLines(holderJournal, 1)) << holder.Output();
  EXPECT_TRUE(waitForLines(writerJournal, 1)) << writer.Output();
  if (moment.afterReported) {
    EXPECT_TRUE(waitForLines(holderJournal, JournalLines(holderJournal).size() + 1));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 501));
  }
  holder.Signal(SIGKILL);
  EXPECT_EQ(holder.Wait(10000), 128 + SIGKILL);

  // The lock died with the process: the first attempt gets it within its normal wait.
  const auto t0 = Clock::now();
  FileblockLock(driver);
  result.lockMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  EXPECT_TRUE(IsamSucceeded()) << "FileblockLock after the kill: " << IsamError();
  FileblockUnlock(driver);
  EXPECT_TRUE(IsamSucceeded()) << IsamError();
  // The other writer goes on changing the database.
  const std::size_t before = JournalLines(writerJournal).size();
  EXPECT_TRUE(waitForLines(writerJournal, before + 3)) << writer.Output();
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.Wait(30000), 0) << writer.Output();
  FileblockClose(driver);
  EXPECT_TRUE(IsamSucceeded()) << IsamError();

  result.leftUnwritten = ReadText(name + ".DAT").at(kUpdateFlagOffset) != 0;
  Fileblock* fresh = nullptr;
  FileblockOpen(fresh, other, false, false, false, true);
  if (result.leftUnwritten) {
    EXPECT_EQ(IsamError(), kNeedsRepair);
    std::ofstream(dir + "/tfix.in") << "BOOKS\n";
    const Finished tfix =
        RunProgram({TOMO_TFIX_BIN}, dir + "/tfix.out", platform::DirName(other), dir + "/tfix.in");
    EXPECT_EQ(tfix.code, 0) << tfix.output;
    EXPECT_NE(tfix.output.find(" records found and repaired."), std::string::npos) << tfix.output;
    const Finished rebuild = Tomotool("rebuild", other);
    EXPECT_EQ(rebuild.code, 0) << rebuild.output;
  } else {
    EXPECT_TRUE(IsamSucceeded()) << IsamError();
    FileblockClose(fresh);
  }
  const Finished check = Tomotool("check", other);
  EXPECT_EQ(check.code, 0) << check.output;
  // The text index agrees with every record, or (the killed station died between its first
  // write and its stamp) is not trusted; after the repair the rebuild made it whole.
  const bool agrees =
      check.output.find("text index: agrees with every record") != std::string::npos;
  const bool untrusted =
      check.output.find("note: the text index is not known") != std::string::npos;
  // (On a network share no station keeps one: there is none.)
  const bool none = !views_.empty() && !std::filesystem::exists(name + ".TXI");
  EXPECT_TRUE(agrees || (untrusted && !result.leftUnwritten) || none) << check.output;

  // Every change whose unlock returned is there; of the killed station at most the record of
  // its last, unfinished cycle is there besides.
  Found found = Walk(other);
  EXPECT_TRUE(found.strays.empty()) << found.strays.front();
  const bool sameNumbers = !result.leftUnwritten;
  ExpectSameRecords(Replay(writerJournal), found.byStation[kWriter], sameNumbers, "writer");
  const State held = Replay(holderJournal);
  State& holderFound = found.byStation[kHolder];
  std::size_t extra = 0;
  for (const auto& [tag, e] : holderFound) extra += held.count(tag) ? 0 : 1;
  EXPECT_LE(extra, 1u) << "records of the killed station that it never finished";
  for (auto it = holderFound.begin(); it != holderFound.end();) {
    it = held.count(it->first) ? std::next(it) : holderFound.erase(it);
  }
  ExpectSameRecords(held, holderFound, sameNumbers, "killed holder");
  EXPECT_EQ(found.byStation.size(), 2u);
  return result;
}

// A station killed after it reused an erased slot: the record it wrote is in the slot, but the
// data header on disk still names the slot as the head of the erased chain (its "link" is the
// live record's DeleteMark 0). The others go on inserting, appending until the repair.
TEST_F(KilledStation, OthersInsertAfterAKillInTheMiddleOfReusingAnErasedSlot) {
  const std::string name = Make("reuse");
  Fileblock* other = OpenShared(name);
  ASSERT_NE(other, nullptr) << IsamError();
  rec::BibRecord r;
  r.SetText(rec::Field::kAuthor1, "W9-1");
  RecNo erased = 0;
  FileblockLock(other);
  RecordInsert(other, erased, r.data());
  RecordErase(other, erased);
  FileblockUnlock(other);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();

  const std::string dir = dir_ / "reuse";
  // The holder stops itself under the lock just after its first insert and is killed there.
  Child& holder = Start({"holder", name, dir + "/holder.journal", "1", "30", "300", "30", "1"},
                        dir + "/holder.out");
  ASSERT_TRUE(holder.WaitStopped(20000)) << "the holder did not stop: " << holder.Output();
  // On disk: the UpdateFlag set, the holder's record live in the erased slot, and the header
  // still naming that slot as the head of the erased chain.
  const std::string dat = ReadText(name + ".DAT");
  ASSERT_GE(dat.size(), static_cast<std::size_t>(erased + 1) * rec::kRecordLength);
  EXPECT_EQ(dat.at(kUpdateFlagOffset), 1);
  const auto slot = rec::BibRecord::FromBytes(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(dat.data()) + erased * rec::kRecordLength,
      rec::kRecordLength));
  EXPECT_EQ(slot.Text(rec::Field::kAuthor1), "W1-1");
  EXPECT_EQ(slot.DeleteMark(), 0);
  const DataHeader header = DecodeDataHeader(reinterpret_cast<const std::uint8_t*>(dat.data()));
  EXPECT_EQ(header.first_free, erased);
  holder.Signal(SIGKILL);
  ASSERT_EQ(holder.Wait(10000), 128 + SIGKILL);
  ASSERT_TRUE(JournalLines(dir + "/holder.journal").empty()) << "the holder reported a change";

  FileblockLock(other);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  r.SetText(rec::Field::kAuthor1, "W9-2");
  RecNo n = 0;
  RecordInsert(other, n, r.data());
  EXPECT_TRUE(IsamSucceeded()) << "insert after the kill: " << IsamError();
  EXPECT_GT(n, 0);
  FileblockUnlock(other);
  FileblockClose(other);
}

TEST_F(KilledStation, OthersGoOnAndEveryReportedChangeSurvivesTheRepair) {
  const int rounds = EnvInt("TOMO_KILL_ROUNDS", 3);
  std::mt19937 rng(static_cast<unsigned>(platform::RandomInRange(1, 1 << 30)));
  for (const KillMoment& moment : kKillMoments) {
    SCOPED_TRACE(moment.name);
    int unwritten = 0;
    for (int round = 1; round <= rounds && !HasFailure(); ++round) {
      const KillRound r = Round(moment, round, rng);
      unwritten += r.leftUnwritten ? 1 : 0;
      std::printf("killed %s, round %d: %s; the next lock took %.1f ms\n", moment.name, round,
                  r.leftUnwritten ? "changes left unwritten, repaired" : "nothing unwritten",
                  r.lockMs);
    }
    std::printf("killed %s: %d of %d rounds left changes unwritten\n", moment.name, unwritten,
                rounds);
  }
}

}  // namespace
}  // namespace tomo::store
