// Stations whose files lie on a network file system with an incoherent client cache. Each open
// file of platform::ClientCacheFileSystem behaves as a client of its own that keeps the pages
// and the length it has seen and holds its writes back; the store must still show every station
// every change another station has unlocked, and leave sound files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/system.h"
#include "store/check/checker.h"
#include "store/internal/coordination.h"
#include "store/internal/file_io.h"
#include "store/isam.h"
#include "tests/store/store_fixture.h"
#include "tests/support/client_cache_file_system.h"

namespace tomo::store {
namespace {

using testing::Bytes;
using testing::MakeKeys;

constexpr std::int32_t kLen = 32;
constexpr int kKeyLen = 10;
constexpr std::size_t kKeyAt = 4;     // key 1 is bytes 4..13 of the record
constexpr std::size_t kTitleAt = 16;  // a text that edits change without touching the key

Bytes MakeRecord(const std::string& key, const std::string& title) {
  Bytes r(kLen, 0);
  std::copy(key.begin(), key.end(), r.begin() + kKeyAt);
  std::copy(title.begin(), title.end(), r.begin() + kTitleAt);
  return r;
}

std::string TextAt(const std::uint8_t* r, std::size_t at, std::size_t max) {
  std::string s;
  for (std::size_t i = at; i < at + max && r[i]; ++i) s += static_cast<char>(r[i]);
  return s;
}

struct Expected {
  std::string key;
  std::string title;
};

// What a workload saw that differs from what the stations had unlocked.
struct Outcome {
  int wrong = 0;   // lookups, reads and walks that gave another answer than the model
  int errors = 0;  // store calls that failed
  std::string first;
};

class RemoteFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BTInitIsam(1, platform::FreeMemory() - 400000, false);
    ASSERT_TRUE(IsamSucceeded());
    name_ = dir_ / "BOOKS";
    FileblockCreate(name_, kLen, 1, MakeKeys({{kKeyLen, 0}}));
    ASSERT_TRUE(IsamSucceeded());
  }
  void TearDown() override {
    FileblockCloseAll();
    IsamShutdown();
    platform::SetFiles(nullptr);
  }

  void Note(Outcome& o, const std::string& what) {
    if (o.first.empty()) o.first = "step " + std::to_string(step_) + ": " + what;
  }
  bool Ok(Outcome& o, const std::string& what) {
    if (IsamSucceeded()) return true;
    ++o.errors;
    Note(o, what + ": " + std::to_string(IsamError()));
    return false;
  }

  // Three stations take turns: inserts, title edits, key changes and erasures under the lock,
  // and between them lookups, reads and key walks at another station, checked against a model
  // of everything unlocked so far. reopenEvery > 0: every so many steps one station closes and
  // opens again (its client looks the files up anew).
  Outcome Workload(unsigned seed, int steps, int reopenEvery = 0) {
    Outcome o;
    std::mt19937 rng(seed);
    std::vector<Fileblock*> st(3, nullptr);
    for (Fileblock*& fb : st) {
      FileblockOpen(fb, name_, false, false, false, true);
      if (!Ok(o, "open")) return o;
    }
    std::map<RecNo, Expected> model;
    auto pick = [&]() {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      return it;
    };
    auto freshKey = [&]() {
      std::string k;
      do {
        k.clear();
        for (int i = 0; i < 6; ++i) k += static_cast<char>('A' + rng() % 26);
      } while (std::any_of(model.begin(), model.end(), [&](auto& e) { return e.second.key == k; }));
      return k;
    };
    for (int step = 0; step < steps; ++step) {
      step_ = step;
      if (reopenEvery > 0 && step % reopenEvery == reopenEvery - 1) {
        Fileblock*& again = st[rng() % 3];
        FileblockClose(again);
        FileblockOpen(again, name_, false, false, false, true);
        if (!Ok(o, "open again")) return o;
      }
      Fileblock* w = st[rng() % 3];
      const int op = model.size() < 5 ? 0 : static_cast<int>(rng() % 4);
      FileblockLock(w);
      if (!Ok(o, "lock")) continue;
      if (op == 0) {  // insert
        const Expected e{freshKey(), "T" + std::to_string(step)};
        Bytes r = MakeRecord(e.key, e.title);
        RecNo n = 0;
        RecordInsert(w, n, r.data());
        if (Ok(o, "insert")) {
          KeyInsert(w, 1, n, e.key);
          if (Ok(o, "key insert")) model[n] = e;
        }
      } else {
        auto it = pick();
        Bytes r(kLen, 0);
        RecordRead(w, it->first, r.data(), false);
        if (Ok(o, "read under lock") && TextAt(r.data(), kKeyAt, kKeyLen) != it->second.key) {
          ++o.wrong;
          Note(o, "record " + std::to_string(it->first) + " under the lock");
        }
        if (op == 3) {  // erase
          KeyErase(w, 1, it->first, it->second.key);
          RecordErase(w, it->first);
          if (Ok(o, "erase")) model.erase(it);
        } else {  // edit: the title, and at op 2 the key too
          Expected e{op == 2 ? freshKey() : it->second.key, "E" + std::to_string(step)};
          Bytes nr = MakeRecord(e.key, e.title);
          RecordWrite(w, it->first, nr.data(), false);
          if (op == 2) {
            KeyErase(w, 1, it->first, it->second.key);
            KeyInsert(w, 1, it->first, e.key);
          }
          if (Ok(o, "edit")) it->second = e;
        }
      }
      FileblockUnlock(w);
      Ok(o, "unlock");
      // Another station looks: one record by its key, its bytes, and now and then the whole key.
      Fileblock* r = st[rng() % 3];
      if (model.empty()) continue;
      auto it = pick();
      RecNo found = 0;
      KeyFindExact(r, 1, found, it->second.key);
      if (Ok(o, "find") && found != it->first) {
        ++o.wrong;
        Note(o, "key " + it->second.key + " gives " + std::to_string(found));
      }
      Bytes bytes(kLen, 0);
      RecordRead(r, it->first, bytes.data(), false);
      if (Ok(o, "read") && TextAt(bytes.data(), kTitleAt, 12) != it->second.title) {
        ++o.wrong;
        Note(o, "record " + std::to_string(it->first) + " has an old title");
      }
      if (RecordSlots(r) <= model.rbegin()->first) {
        ++o.wrong;
        Note(o, "RecordSlots lags behind");
      }
      if (step % 10 == 0) {
        std::vector<std::string> keys, want;
        for (auto& [n, e] : model) want.push_back(e.key);
        std::sort(want.begin(), want.end());
        RecNo n = 0;
        std::string k;
        KeyFindAtLeast(r, 1, n, k);
        while (IsamSucceeded() && keys.size() <= want.size()) {
          keys.push_back(k);
          KeyStepNext(r, 1, n, k);
        }
        if (keys != want) {
          ++o.wrong;
          Note(o, "key walk at step " + std::to_string(step));
        }
      }
    }
    for (Fileblock*& fb : st) FileblockClose(fb);
    return o;
  }

  check::Report Check() {
    return check::CheckFileblock(name_, [](std::span<const std::uint8_t> r) {
      return std::vector<check::KeyEntry>{{1, TextAt(r.data(), kKeyAt, kKeyLen)}};
    });
  }

  tomo::testing::TempDir dir_;
  std::string name_;
  int step_ = 0;
};

// The store commits before each unlock and drops the client's copies where the change set says:
// every station sees every unlocked change, and no write is held back past a lock.
TEST_F(RemoteFilesTest, EveryStationSeesEveryUnlockedChange) {
  platform::ClientCacheFileSystem client(platform::PosixFiles(), true);
  platform::SetFiles(&client);
  const Outcome o = Workload(7, 400);
  EXPECT_EQ(o.errors, 0) << o.first;
  EXPECT_EQ(o.wrong, 0) << o.first;
  EXPECT_EQ(client.counters().stale_reads, 0u);
  EXPECT_EQ(client.counters().unlocks_with_held_writes, 0u);
  EXPECT_GT(client.counters().drops, 0u);
  EXPECT_GT(client.counters().early_ends, 0u);  // appends another station made, asked again
  platform::SetFiles(nullptr);
  const check::Report report = Check();
  EXPECT_TRUE(report.Sound()) << check::FormatReport(report);
}

// A client that keeps the content a lookup brought (small files, as a fresh database is), which
// only a drop that reaches the client daemon or an own write discards: stations opening beside
// others' changes still lock onto the newest header, pages and notifications, so no insert is
// given a number another has, and no change is lost.
TEST_F(RemoteFilesTest, EveryStationSeesEveryUnlockedChangeBesideLookupCopies) {
  platform::ClientCacheFileSystem client(platform::PosixFiles(), true, /*lookupCopies=*/true);
  platform::SetFiles(&client);
  const Outcome o = Workload(11, 400, /*reopenEvery=*/7);
  EXPECT_EQ(o.errors, 0) << o.first;
  EXPECT_EQ(o.wrong, 0) << o.first;
  EXPECT_EQ(client.counters().unlocks_with_held_writes, 0u);
  platform::SetFiles(nullptr);
  const check::Report report = Check();
  EXPECT_TRUE(report.Sound()) << check::FormatReport(report);
}

// Three writers locking again the moment they unlock, each time for 30 ms, as batched imports
// on a network share do, on a server that hands a released lock to a waiter at once: a station
// that opens meanwhile waits in the turnstile for its open lock and for the fileblock lock it
// reads the headers under, and gets in (a poll for the latter lost nearly every hand-over to
// the writers waiting in the kernel, and on a GlusterFS share gave up with 10355 every time).
TEST_F(RemoteFilesTest, AStationOpensBesideWritersThatLockAgainAtOnce) {
  platform::ClientCacheFileSystem client(platform::PosixFiles(), true);
  platform::SetFiles(&client);
  Fileblock* first = nullptr;
  FileblockOpen(first, name_, false, false, false, true);  // makes NAME.DIA ready
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  FileblockClose(first);
  const share::Geometry g(1);
  std::vector<pid_t> writers;
  for (int w = 0; w < 3; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::unique_ptr<platform::File> f;
      if (client.Open(name_ + ".DIA", platform::OpenMode::kReadWrite, &f) !=
          platform::DosError::kNone) {
        ::_exit(2);
      }
      std::int64_t released = 0;
      for (;;) {
        const bool again = platform::NowMs() - released < share::kRemoteAtOnceMs;
        if (share::LockExclusiveWaitingRemote(*f, g.FileblockLock(), g.Turnstile(),
                                              share::kFileblockLockMs,
                                              again) == platform::DosError::kNone) {
          platform::SleepUs(30000);
          share::Unlock(*f, g.FileblockLock());
          released = platform::NowMs();
        }
      }
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  platform::SleepUs(300000);     // the writers are handing the lock on to one another
  client.SetGrantPauseUs(2000);  // the server hands a released lock to a waiter at once
  int opened = 0;
  Status last = kOk;
  client.ResetCounters();
  for (int i = 0; i < 3; ++i) {
    Fileblock* fb = nullptr;
    FileblockOpen(fb, name_, false, false, false, true);
    last = IsamError();
    if (IsamSucceeded()) {
      ++opened;
      FileblockClose(fb);
    }
  }
  for (pid_t pid : writers) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(opened, 3) << "the last open that failed: " << last;
  // About a dozen an open: the open lock and the fileblock lock each waited for in the kernel
  // (a poll makes hundreds).
  EXPECT_LE(client.counters().lock_calls, 3u * 20) << "the open polled for its locks";
  platform::SetFiles(nullptr);
}

// The same client claiming to be local: nothing is dropped or committed, and the workload sees
// old data. This shows the client's incoherence is real, so the test above proves something.
TEST_F(RemoteFilesTest, AClientTakenForLocalShowsStaleData) {
  platform::ClientCacheFileSystem client(platform::PosixFiles(), false);
  platform::SetFiles(&client);
  const Outcome o = Workload(7, 200);
  EXPECT_GT(o.wrong + o.errors, 0);
  EXPECT_GT(client.counters().stale_reads, 0u);
  EXPECT_GT(client.counters().unlocks_with_held_writes, 0u);
}

// A client that holds writes back may pass a dead station's writes on after its locks are gone:
// the change mark (UpdateFlag) reaches the file before any other write of the change, so the
// next station takes the database for one that needs the repair.
TEST_F(RemoteFilesTest, TheChangeMarkReachesTheFileBeforeTheChange) {
  constexpr std::size_t kUpdateFlagAt = 20;
  platform::ClientCacheFileSystem client(platform::PosixFiles(), true);
  platform::SetFiles(&client);
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name_, false, false, false, true);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  FileblockLock(fb);
  Bytes r = MakeRecord("ADAMS", "T1");
  RecNo n = 0;
  RecordInsert(fb, n, r.data());
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  Bytes onDisk = testing::ReadFileBytes(name_ + ".DAT");
  ASSERT_GT(onDisk.size(), kUpdateFlagAt);
  EXPECT_EQ(onDisk[kUpdateFlagAt], 1);
  EXPECT_EQ(onDisk.size(), static_cast<std::size_t>(kLen));  // the record itself is held back
  FileblockUnlock(fb);
  ASSERT_TRUE(IsamSucceeded()) << IsamError();
  onDisk = testing::ReadFileBytes(name_ + ".DAT");
  EXPECT_EQ(onDisk[kUpdateFlagAt], 0);
  EXPECT_EQ(onDisk.size(), static_cast<std::size_t>(2 * kLen));
  FileblockClose(fb);
}

// A file whose length the client learns only late: a read that ends early is asked again.
class LaggingFile final : public platform::File {
 public:
  LaggingFile(bool remote, int shortReads) : remote_(remote), short_reads_(shortReads) {}
  platform::IoResult ReadAt(std::uint64_t, void* buffer, std::size_t n) override {
    const std::size_t got = short_reads_ > 0 ? n / 2 : n;
    if (short_reads_ > 0) --short_reads_;
    std::fill_n(static_cast<std::uint8_t*>(buffer), got, 7);
    return {platform::DosError::kNone, got};
  }
  platform::IoResult WriteAt(std::uint64_t, const void*, std::size_t n) override {
    return {platform::DosError::kNone, n};
  }
  platform::DosError Size(std::uint64_t* s) override {
    *s = 0;
    return platform::DosError::kNone;
  }
  platform::DosError Truncate(std::uint64_t) override { return platform::DosError::kNone; }
  platform::DosError Sync() override { return platform::DosError::kNone; }
  platform::DosError Lock(std::uint64_t, std::uint64_t) override {
    return platform::DosError::kNone;
  }
  platform::DosError Unlock(std::uint64_t, std::uint64_t) override {
    return platform::DosError::kNone;
  }
  platform::DosError Close() override { return platform::DosError::kNone; }
  bool Remote() const override { return remote_; }
  platform::DosError DropCache() override {
    ++drops;
    return platform::DosError::kNone;
  }
  int drops = 0;

 private:
  bool remote_;
  int short_reads_;
};

TEST(ReadAtCurrent, RepeatsAnEarlyEndOnlyOnRemoteFiles) {
  struct Case {
    bool remote;
    int shortReads;
    std::size_t expected;  // bytes of a 100-byte read
    bool dropped;
  };
  const Case cases[] = {
      {false, 3, 50, false},      // a local file's end is the end
      {true, 0, 100, false},      // a whole read is taken as it is
      {true, 3, 100, true},       // the client learns the length after three drops
      {true, 1 << 30, 50, true},  // a file that really ends there ends the wait
  };
  for (const Case& c : cases) {
    LaggingFile f(c.remote, c.shortReads);
    std::vector<std::uint8_t> buf(100, 0);
    const platform::IoResult r = ReadAtCurrent(f, 0, buf.data(), buf.size(), 200);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.transferred, c.expected) << "remote " << c.remote << ", " << c.shortReads;
    EXPECT_EQ(f.drops > 0, c.dropped) << "remote " << c.remote << ", " << c.shortReads;
  }
}

}  // namespace
}  // namespace tomo::store
