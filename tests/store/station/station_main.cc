// tomostation: one station of the multi-process sharing tests. Each process opens a
// bibliographic database shared in network mode and works on it under the sharing protocol:
//
//   tomostation writer DB JOURNAL ID SECONDS SEED [MIX]  inserts, edits and deletes its own
//                                                        records; MIX letters: i insert, e edit,
//                                                        d delete, r read back own records
//                                                        (default "iedr")
//   tomostation reader DB ID SECONDS SEED                steps through keys 1..4 to their ends
//                                                        and reads every record referenced
//   tomostation holder DB JOURNAL ID SECONDS [PAUSE [HOLD [STOP]]]
//                                                        inserts in a loop, keeping the lock
//                                                        about HOLD ms in each cycle (default
//                                                        30), then PAUSE ms without it
//                                                        (default 1; 0 locks again at once);
//                                                        with STOP it stops itself (SIGSTOP)
//                                                        under the lock just after its
//                                                        STOP-th insert, for the driver to
//                                                        kill it at exactly that point
//   tomostation measure DB N                             prints the cost of uncontended reads
//                                                        and of inserts under lock / unlock
//
// A first argument --old-locks makes the station lock as one of an older build does: no
// hand-over between a busy writer and waiting readers, every lock wait polled.
//
// Records of station ID carry Author1 "W<ID>-<seq>", unique over the run. After every
// FileblockUnlock that succeeded a writer or holder appends one line to its journal with
// write(2), so a SIGKILL loses no change that was reported done:
//   "I <recno> <tag> <title>"   inserted
//   "E <recno> <tag> <title>"   Title1 (and Keywords) changed
//   "D <recno> <tag>"           deleted
// Lock conflicts (class 2) are tried again; any other failure ends the process with exit code
// 1 and the error on stderr. SIGTERM ends a writer after its current change, with exit code 0.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "records/record_keys.h"
#include "records/record_ops.h"
#include "records/text_index.h"
#include "store/internal/coordination.h"
#include "store/isam.h"

namespace {

namespace st = tomo::store;
namespace rec = tomo::records;
using Clock = std::chrono::steady_clock;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kStepPastEnd = st::err::kStepPastEnd;
constexpr int kHoldMs = 30;  // the holder's time under the lock in each cycle, by default
constexpr std::int64_t kPoolBytes = 400000;

volatile std::sig_atomic_t g_stop = 0;
extern "C" void OnTerm(int) {
  g_stop = 1;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "tomostation: %s: store error %d (%s)\n", what.c_str(), st::IsamError(),
               st::IsamErrorText(st::IsamError()).c_str());
  std::exit(kExitFailed);
}

[[noreturn]] void DieText(const std::string& what) {
  std::fprintf(stderr, "tomostation: %s\n", what.c_str());
  std::exit(kExitFailed);
}

// An append-only journal written with one write(2) per line and no buffering.
class Journal {
 public:
  explicit Journal(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (fd_ < 0) DieText("cannot open journal " + path);
  }
  ~Journal() { ::close(fd_); }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  void Line(const std::string& text) {
    const std::string line = text + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      DieText("journal write failed");
    }
  }

 private:
  int fd_;
};

// The store in network mode with one database opened shared; both ended at destruction.
class Station {
 public:
  explicit Station(const std::string& db) {
    st::BTInitIsam(1, tomo::platform::FreeMemory() - kPoolBytes, false);
    if (!st::IsamSucceeded()) Die("BTInitIsam");
    do {
      st::FileblockOpen(fb_, db, false, false, false, true);
    } while (st::IsamLockConflict());
    if (!st::IsamSucceeded()) Die("open " + db);
    rec::AttachTextIndex(fb_);  // kept at every change, as the programs keep it
  }
  ~Station() {
    st::FileblockClose(fb_);
    st::IsamShutdown();
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  st::Fileblock* fb() const { return fb_; }
  // The lock waits so far: "<n> locks, mean <ms> ms, longest <ms> ms".
  std::string LockWaits() const {
    char text[96];
    std::snprintf(text, sizeof text, "%ld locks, mean wait %.2f ms, longest %.1f ms", locks_,
                  locks_ ? lock_wait_ms_ / locks_ : 0.0, longest_lock_ms_);
    return text;
  }

  // FileblockLock, tried again while it meets a lock conflict; the number of 10330s seen.
  int Lock() {
    int conflicts = 0;
    const auto t0 = Clock::now();
    for (;;) {
      st::FileblockLock(fb_);
      if (st::IsamSucceeded()) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        lock_wait_ms_ += ms;
        longest_lock_ms_ = std::max(longest_lock_ms_, ms);
        ++locks_;
        return conflicts;
      }
      if (!st::IsamLockConflict()) Die("FileblockLock");
      ++conflicts;
    }
  }
  void Unlock() {
    st::FileblockUnlock(fb_);
    if (!st::IsamSucceeded()) Die("FileblockUnlock");
  }
  // RecordRead outside the lock, repeated while a writer keeps the read lock.
  void Read(st::RecNo n, rec::BibRecord& r, const char* what) {
    for (;;) {
      st::RecordRead(fb_, n, r.data(), false);
      if (!st::IsamLockConflict()) break;
      ++read_conflicts_;
    }
    if (!st::IsamSucceeded()) Die(std::string(what) + " " + std::to_string(n));
  }
  // The reads that met a lock conflict (10399) and were repeated.
  long read_conflicts() const { return read_conflicts_; }

 private:
  st::Fileblock* fb_ = nullptr;
  long locks_ = 0;
  double lock_wait_ms_ = 0;
  double longest_lock_ms_ = 0;
  long read_conflicts_ = 0;
};

constexpr std::array<std::string_view, 16> kWords = {
    "ALPHA", "BRAVO",  "CEDAR", "DELTA", "EMBER", "FJORD",  "GAMMA", "HAZEL",
    "IVORY", "JASPER", "KAPPA", "LUMEN", "MAPLE", "NECTAR", "OPAL",  "PRISM"};

std::string Words(std::mt19937& rng, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i) s += ' ';
    s += kWords[rng() % kWords.size()];
  }
  return s;
}

// A letter followed by a number (appended, not prefixed, for GCC 12's -Wrestrict).
std::string Numbered(char lead, int n) {
  std::string s(1, lead);
  s += std::to_string(n);
  return s;
}

std::string Tag(int id, int seq) {
  return Numbered('W', id) + "-" + std::to_string(seq);
}

rec::BibRecord MakeRecord(const std::string& tag, const std::string& title,
                          const std::string& keywords) {
  rec::BibRecord r;
  r.SetText(rec::Field::kAuthor1, tag);
  r.SetText(rec::Field::kTitle1, title);
  r.SetText(rec::Field::kKeywords, keywords);
  return r;
}

int ParseInt(const char* s) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (*s == '\0' || *end != '\0' || v < 0 || v > 1000000000)
    DieText("bad number " + std::string(s));
  return static_cast<int>(v);
}

// ---- writer ---------------------------------------------------------------------------------

struct Own {
  std::string tag;
  std::string title;
};

class Writer {
 public:
  Writer(Station& station, Journal& journal, int id, unsigned seed, std::string mix)
      : s_(station), journal_(journal), id_(id), rng_(seed), mix_(std::move(mix)) {}

  void Cycle() {
    const unsigned pick = rng_() % 100;
    if (own_.empty() || pick < 45 || !Has('e')) {
      if (Has('i')) Insert();
    } else if (pick < 75 || !Has('d')) {
      Edit(RandomOwn());
    } else {
      Delete(RandomOwn());
    }
    if (Has('r') && !own_.empty() && rng_() % 4 == 0) ReadBack(RandomOwn());
  }
  int conflicts() const { return conflicts_; }
  std::size_t live() const { return own_.size(); }

 private:
  bool Has(char op) const { return mix_.find(op) != std::string::npos; }
  st::RecNo RandomOwn() {
    auto it = own_.begin();
    std::advance(it, static_cast<long>(rng_() % own_.size()));
    return it->first;
  }

  void Insert() {
    const std::string tag = Tag(id_, ++seq_);
    const std::string title = Numbered('T', seq_) + " " + Words(rng_, 2);
    const rec::BibRecord r = MakeRecord(tag, title, Words(rng_, 3));
    conflicts_ += s_.Lock();
    st::RecNo n = 0;
    if (rec::InsertRecordUnderLock(s_.fb(), r, &n) != 0) Die("RecordInsert " + tag);
    s_.Unlock();
    if (own_.count(n)) DieText("slot " + std::to_string(n) + " handed out twice");
    own_[n] = {tag, title};
    journal_.Line("I " + std::to_string(n) + " " + tag + " " + title);
  }

  void Edit(st::RecNo n) {
    Own& o = own_[n];
    conflicts_ += s_.Lock();
    rec::BibRecord before;
    st::RecordRead(s_.fb(), n, before.data(), false);
    if (!st::IsamSucceeded()) Die("RecordRead under lock " + std::to_string(n));
    ExpectOwn(n, before, o);
    const std::string title = Numbered('T', ++edits_) + "E " + Words(rng_, 2);
    rec::BibRecord after = before;
    after.SetText(rec::Field::kTitle1, title);
    after.SetText(rec::Field::kKeywords, Words(rng_, 3));
    st::RecordWrite(s_.fb(), n, after.data(), false);
    if (!st::IsamSucceeded()) Die("RecordWrite " + std::to_string(n));
    rec::UpdateRecordKeys(s_.fb(), n, before, after);
    s_.Unlock();
    o.title = title;
    journal_.Line("E " + std::to_string(n) + " " + o.tag + " " + title);
  }

  void Delete(st::RecNo n) {
    const Own o = own_[n];
    conflicts_ += s_.Lock();
    rec::BibRecord r;
    st::RecordRead(s_.fb(), n, r.data(), false);
    if (!st::IsamSucceeded()) Die("RecordRead under lock " + std::to_string(n));
    ExpectOwn(n, r, o);
    rec::EraseRecordKeys(s_.fb(), n, r);
    st::RecordErase(s_.fb(), n);
    if (!st::IsamSucceeded()) Die("RecordErase " + std::to_string(n));
    s_.Unlock();
    own_.erase(n);
    journal_.Line("D " + std::to_string(n) + " " + o.tag);
  }

  // Outside the lock: the author key finds the own record, which holds the last title written.
  void ReadBack(st::RecNo n) {
    const Own& o = own_[n];
    const std::string key = rec::MakeAuthorKey(MakeRecord(o.tag, "", ""));
    st::RecNo found = 0;
    do {
      st::KeyFindExact(s_.fb(), rec::kAuthorKeyNo, found, key);
    } while (st::IsamLockConflict());
    if (!st::IsamSucceeded()) Die("KeyFindExact " + o.tag);
    if (found != n) {
      DieText(o.tag + ": key 1 gives record " + std::to_string(found) + ", expected " +
              std::to_string(n));
    }
    rec::BibRecord r;
    s_.Read(n, r, "RecordRead");
    ExpectOwn(n, r, o);
  }

  static void ExpectOwn(st::RecNo n, const rec::BibRecord& r, const Own& o) {
    if (!rec::RecordIsLive(r) || r.Text(rec::Field::kAuthor1) != o.tag ||
        r.Text(rec::Field::kTitle1) != o.title) {
      DieText("record " + std::to_string(n) + " holds \"" + r.Text(rec::Field::kAuthor1) +
              "\" / \"" + r.Text(rec::Field::kTitle1) + "\", expected \"" + o.tag + "\" / \"" +
              o.title + "\"");
    }
  }

  Station& s_;
  Journal& journal_;
  int id_;
  std::mt19937 rng_;
  std::string mix_;
  std::map<st::RecNo, Own> own_;
  int seq_ = 0;
  int edits_ = 0;
  int conflicts_ = 0;
};

int RunWriter(const std::string& db, const std::string& journalPath, int id, int seconds,
              unsigned seed, const std::string& mix) {
  std::signal(SIGTERM, OnTerm);
  Journal journal(journalPath);
  Station station(db);
  Writer w(station, journal, id, seed, mix);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::mt19937 pause(seed ^ 0x5eedu);
  long cycles = 0;
  while (!g_stop && Clock::now() < end) {
    w.Cycle();
    ++cycles;
    // A short pause between changes, as between a user's actions: the others get their turn.
    std::this_thread::sleep_for(std::chrono::microseconds(pause() % 2000));
  }
  std::printf("writer %d: %ld changes, %zu live, %d lock conflicts; %s\n", id, cycles, w.live(),
              w.conflicts(), station.LockWaits().c_str());
  return 0;
}

// ---- reader ---------------------------------------------------------------------------------

// Whether a record read after its key entry still carries that key (it may have changed since).
bool CarriesKey(const rec::BibRecord& r, int k, const std::string& key) {
  if (!rec::RecordIsLive(r)) return false;
  switch (k) {
    case rec::kAuthorKeyNo:
      return rec::MakeAuthorKey(r) == key;
    case rec::kTitleKeyNo:
      return rec::MakeTitleKey(r) == key;
    case rec::kAuthorTitleKeyNo:
      return rec::MakeAuthorTitleKey(r) == key;
    default:
      for (const std::string& w : rec::SplitKeywords(r.Text(rec::Field::kKeywords))) {
        if (w == key) return true;
      }
      return false;
  }
}

struct ReaderCounts {
  long steps = 0;
  long plausible = 0;
  long changed = 0;
  long conflicts = 0;
};

// A record read after its key entry no longer carries the key: some change came between the
// step and the read. Every operation sees the state after some unlock, in which index and data
// agree; so when the entry still exists the record must have changed and come back, which no
// station here does (every edit writes a new title, every insert a new tag).
void ExpectChangedSince(Station& s, int k, st::RecNo n, const std::string& key,
                        const rec::BibRecord& seen) {
  bool exists = false;
  do {
    exists = st::KeyRefExists(s.fb(), k, n, key);
  } while (st::IsamLockConflict());
  if (!st::IsamSucceeded()) Die("KeyRefExists on key " + std::to_string(k));
  if (!exists) return;
  rec::BibRecord again;
  s.Read(n, again, "RecordRead of a key reference");
  if (again == seen) {
    DieText("key " + std::to_string(k) + " names record " + std::to_string(n) + " (\"" +
            again.Text(rec::Field::kAuthor1) + "\") for a key it does not have");
  }
}

// One pass over key k from its start to 10250. Entries come in strictly increasing order of
// (key, record number), also when other stations change the key between two steps.
void ReadKey(Station& s, int k, ReaderCounts& c) {
  do {
    st::KeyRewind(s.fb(), k);
  } while (st::IsamLockConflict());
  if (!st::IsamSucceeded()) Die("KeyRewind " + std::to_string(k));
  st::RecNo n = 0;
  std::string key;
  bool first = true;
  for (;;) {
    const st::RecNo lastN = n;
    const std::string lastKey = key;
    st::KeyStepNext(s.fb(), k, n, key);
    if (st::IsamLockConflict()) {
      ++c.conflicts;
      n = lastN;
      key = lastKey;
      continue;
    }
    if (st::IsamError() == kStepPastEnd) return;
    if (!st::IsamSucceeded()) Die("KeyStepNext on key " + std::to_string(k));
    if (!first && (key < lastKey || (key == lastKey && n <= lastN))) {
      DieText("key " + std::to_string(k) + ": entry (" + key + ", " + std::to_string(n) +
              ") follows (" + lastKey + ", " + std::to_string(lastN) + ")");
    }
    first = false;
    ++c.steps;
    rec::BibRecord r;
    s.Read(n, r, "RecordRead of a key reference");
    if (CarriesKey(r, k, key)) {
      ++c.plausible;
    } else {
      ExpectChangedSince(s, k, n, key, r);
      ++c.changed;
    }
  }
}

int RunReader(const std::string& db, int id, int seconds, unsigned seed) {
  std::signal(SIGTERM, OnTerm);
  Station station(db);
  ReaderCounts c;
  std::mt19937 rng(seed);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  long passes = 0;
  while (!g_stop && Clock::now() < end) {
    const int first = static_cast<int>(rng() % rec::kBibKeyCount);
    for (int i = 0; i < rec::kBibKeyCount; ++i) {
      ReadKey(station, (first + i) % rec::kBibKeyCount + 1, c);
    }
    ++passes;
  }
  std::printf("reader %d: %ld passes, %ld steps, %ld plausible, %ld changed since, %ld conflicts\n",
              id, passes, c.steps, c.plausible, c.changed, c.conflicts + station.read_conflicts());
  return 0;
}

// ---- holder ---------------------------------------------------------------------------------

int RunHolder(const std::string& db, const std::string& journalPath, int id, int seconds,
              int pauseMs, int holdMs, int stopAt) {
  Journal journal(journalPath);
  Station station(db);
  std::mt19937 rng(static_cast<unsigned>(id));
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int seq = 1; Clock::now() < end; ++seq) {
    const std::string tag = Tag(id, seq);
    const std::string title = Numbered('H', seq) + " " + Words(rng, 2);
    const rec::BibRecord r = MakeRecord(tag, title, Words(rng, 3));
    station.Lock();
    st::RecNo n = 0;
    if (rec::InsertRecordUnderLock(station.fb(), r, &n) != 0) Die("RecordInsert " + tag);
    // The record is in the data file and the UpdateFlag set; the rest waits for the unlock.
    if (seq == stopAt) ::raise(SIGSTOP);
    if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    station.Unlock();
    journal.Line("I " + std::to_string(n) + " " + tag + " " + title);
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return 0;
}

// ---- measure --------------------------------------------------------------------------------

template <typename Fn>
double NanosPerCall(int n, Fn fn) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) fn(i);
  const auto t1 = Clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

int RunMeasure(const std::string& db, int n) {
  if (n < 1) DieText("N must be at least 1");
  if (::access((db + ".DAT").c_str(), F_OK) != 0) {  // a database of its own for a manual run
    const rec::BibFileblockParameters& p = rec::kBibFileblock;
    st::BTInitIsam(1, tomo::platform::FreeMemory() - kPoolBytes, false);
    st::FileblockCreate(db, p.record_length, p.key_count, p.keys);
    if (!st::IsamSucceeded()) Die("create " + db);
    st::IsamShutdown();
  }
  Station s(db);
  const double lockUnlock = NanosPerCall(n, [&](int) {
    s.Lock();
    s.Unlock();
  });
  const double insert = NanosPerCall(n, [&](int i) {
    const rec::BibRecord r = MakeRecord(Tag(0, i + 1), "MEASURED TITLE", "ALPHA BRAVO");
    s.Lock();
    st::RecNo recno = 0;
    if (rec::InsertRecordUnderLock(s.fb(), r, &recno) != 0) Die("RecordInsert");
    s.Unlock();
  });
  const double inUse = NanosPerCall(n, [&](int) {
    st::RecordsInUse(s.fb());
    if (!st::IsamSucceeded()) Die("RecordsInUse");
  });
  rec::BibRecord r;
  const double read = NanosPerCall(n, [&](int i) { s.Read(i % n + 1, r, "RecordRead"); });
  const std::string key = rec::MakeAuthorKey(MakeRecord(Tag(0, n / 2 + 1), "", ""));
  const double find = NanosPerCall(n, [&](int) {
    st::RecNo found = 0;
    st::KeyFindExact(s.fb(), rec::kAuthorKeyNo, found, key);
    if (!st::IsamSucceeded()) Die("KeyFindExact");
  });
  std::printf("operations: %d each\n", n);
  std::printf("uncontended read (RecordsInUse: read lock, change set, unlock): %.0f ns\n", inUse);
  std::printf("RecordRead of a record (refresh + one slot):                    %.0f ns\n", read);
  std::printf("KeyFindExact on key 1 (refresh + cached pages):                 %.0f ns\n", find);
  std::printf("FileblockLock + FileblockUnlock, no change:                     %.0f ns\n",
              lockUnlock);
  std::printf("FileblockLock + RecordInsert + four keys + FileblockUnlock:     %.0f ns\n", insert);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tomostation writer DB JOURNAL ID SECONDS SEED [MIX]\n"
               "       tomostation reader DB ID SECONDS SEED\n"
               "       tomostation holder DB JOURNAL ID SECONDS [PAUSE [HOLD [STOP]]]\n"
               "       (any of them after --old-locks)\n"
               "       tomostation measure DB N\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const bool old = argc > 1 && std::string_view(argv[1]) == "--old-locks";
  if (old) {
    st::share::SetHandOverForTesting(false);
    --argc;
    ++argv;
  }
  const std::vector<std::string> a(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (a.empty()) return Usage();
  const std::string& mode = a[0];
  if (mode == "writer" && (a.size() == 6 || a.size() == 7)) {
    return RunWriter(a[1], a[2], ParseInt(argv[4]), ParseInt(argv[5]),
                     static_cast<unsigned>(ParseInt(argv[6])), a.size() == 7 ? a[6] : "iedr");
  }
  if (mode == "reader" && a.size() == 5) {
    return RunReader(a[1], ParseInt(argv[3]), ParseInt(argv[4]),
                     static_cast<unsigned>(ParseInt(argv[5])));
  }
  if (mode == "holder" && a.size() >= 5 && a.size() <= 8) {
    return RunHolder(
        a[1], a[2], ParseInt(argv[4]), ParseInt(argv[5]), a.size() >= 6 ? ParseInt(argv[6]) : 1,
        a.size() >= 7 ? ParseInt(argv[7]) : kHoldMs, a.size() == 8 ? ParseInt(argv[8]) : 0);
  }
  if (mode == "measure" && a.size() == 3) return RunMeasure(a[1], ParseInt(argv[3]));
  return Usage();
}
