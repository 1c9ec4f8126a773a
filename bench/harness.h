// Pieces both sides of the benchmark share: an accumulating stopwatch, batches of generated
// records, the full-record text test, and the reader processes of W8.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/dataset.h"
#include "records/bibrecord.h"

namespace tomo::bench {

// Read and write system calls of this process so far (syscr + syscw of /proc/self/io, which
// count the read and write family: pread, pwrite, read, write, ...); -1 when unreadable. Each
// call is one read of its own.
std::int64_t IoSyscalls();

// Sums the time, and the read and write system calls, between Start and Stop calls, so record
// generation can be left out.
class Stopwatch {
 public:
  void Start() {
    calls_begun_ = IoSyscalls();
    begun_ = std::chrono::steady_clock::now();
  }
  void Stop() {
    total_ += std::chrono::steady_clock::now() - begun_;
    std::int64_t now = IoSyscalls();
    if (calls_begun_ < 0 || now < 0) {
      calls_ = -1;
    } else if (calls_ >= 0) {
      calls_ += now - calls_begun_ - 1;  // less the read of Stop's own IoSyscalls
    }
  }
  double Seconds() const { return std::chrono::duration<double>(total_).count(); }
  std::int64_t Syscalls() const { return calls_; }  // -1 when not countable

 private:
  std::chrono::steady_clock::time_point begun_{};
  std::chrono::steady_clock::duration total_{};
  std::int64_t calls_begun_ = 0;
  std::int64_t calls_ = 0;
};

// Records first .. first + count - 1 of the seed, made in batches outside the timed section:
// timed(batch, index of batch[0]) runs between watch.Start() and watch.Stop().
void ForEachBatch(
    std::uint64_t seed, std::int64_t first, std::int64_t count, Stopwatch& watch,
    const std::function<void(const std::vector<records::BibRecord>&, std::int64_t)>& timed);

// A read-only workload run pass after pass until kMinTimedSeconds have passed (at most
// kMaxPasses passes), so short workloads are timed long enough. pass(ops) does one pass, sets
// ops to the operations it did and gives its result count. The figure is the rate over all
// passes with the first pass's result count; passes that disagree are noted in the remark.
inline constexpr double kMinTimedSeconds = 0.1;
inline constexpr int kMaxPasses = 50;
Figure Repeated(const std::function<std::int64_t(std::int64_t& ops)>& pass);
// One pass alone, timed: its time in ms with its result count. The text searches of W12 time
// their first pass so (what a program pays that has just opened the files: the pages of the
// files not yet in its mapping or cache) before Repeated times the passes after it.
Figure FirstPass(const std::function<std::int64_t(std::int64_t& ops)>& pass);
// The rows of W12's text searches, one pair per term of the plan (rare, tenth, every).
struct TextSearchRow {
  const char* first;     // FirstPass
  const char* repeated;  // Repeated, after it
};
inline constexpr std::array<TextSearchRow, 3> kTextSearchRows = {{
    {"W12 rare first", "W12 rare"},
    {"W12 tenth first", "W12 tenth"},
    {"W12 every first", "W12 every"},
}};

// The full-record search's test: true when term (already upper case) occurs in one of the
// twenty searched text fields of the record bytes, each upper-cased with KeyUpperCase. An
// empty field never matches; the test stops at the first field that contains the term.
// Pre: record points at a whole 1403-byte record.
bool RecordHasText(std::string_view term, const std::uint8_t* record);

// The indexes of the words of a keyword text that get an index entry.
std::vector<std::string> IndexedKeywords(const records::BibRecord& r);

// W11, the searches of the Search menu: the distinct first `length` characters of texts (at
// most kSearchQueries of them), the queries of the indexed searches that collect up to 1000.
inline constexpr std::size_t kSearchQueries = 50;
inline constexpr std::int64_t kSearchLimit = 1000;
std::vector<std::string> SearchPrefixes(const std::vector<std::string>& texts, std::size_t length);
// W11's reading of a whole file in 1 MiB reads (cat FILE > /dev/null, warm cache), in MB/s
// (10^6 bytes); the store's scans go through NAME.DAT at their rec/s times 1403 bytes. No
// result count.
Figure ReadWholeFile(const std::string& path);

// Rate of count operations in seconds; nullopt when nothing was done or no time measured.
std::optional<double> Rate(std::int64_t count, double seconds);
// The figure of count operations timed by watch: their rate and system calls per operation.
Figure Measured(std::int64_t count, const Stopwatch& watch, std::int64_t check = -1,
                std::string remark = {});

// The reader processes of W8. Start forks k children; each runs body(index, gate) and ends.
// The body opens what it reads and makes one untimed pass over its queries (each phase's
// readers are new processes: a beside phase of some 60 ms would otherwise time mostly first,
// cold lookups against an alone phase of 300 ms of warm ones), calls gate.Begin() (which
// waits until Go), then works while !gate.Stopped(), counting its operations with
// gate.Count(); on failure it calls gate.Fail and returns false.
class ReaderGate {
 public:
  void Begin();
  bool Stopped() const;
  void Count() {
    if (ops_++ == 0) Going();
  }
  // Keeps why the reader failed, for the writer's report.
  void Fail(const std::string& why);
  // Counts an operation that failed without ending the reader; the first reason is kept.
  void CountError(const std::string& why);

 private:
  friend class ReaderGroup;
  void Going();  // the first operation has ended, done or failed
  struct Board* board_ = nullptr;
  int index_ = 0;
  std::int64_t ops_ = 0;
  std::int64_t errors_ = 0;
  std::chrono::steady_clock::time_point begun_{};
};

// A W8 reader's course over its queries: one untimed pass, gate.Begin(), then the queries in
// turn from index * 97 on until the gate stops; a lookup that returns true is counted (one that
// returns false failed and has told the gate so, or is retried by the next).
void LookUpUntilStopped(int index, const std::vector<std::string>& queries, ReaderGate& gate,
                        const std::function<bool(const std::string&)>& lookup);

class ReaderGroup {
 public:
  ReaderGroup() = default;
  ~ReaderGroup();
  ReaderGroup(const ReaderGroup&) = delete;
  ReaderGroup& operator=(const ReaderGroup&) = delete;

  // Forks the readers and waits (up to 60 s) until every one has called Begin.
  bool Start(int k, const std::function<bool(int, ReaderGate&)>& body, std::string& error);
  // Lets the readers go and returns once each has ended its first operation (at most after
  // kGoingMs), so that what follows runs beside readers at work, also on a busy machine.
  void Go();
  // Tells the readers to stop, waits for them and gives the sum of their operation rates.
  // remark tells of operations that failed inside the readers (CountError), else is empty.
  std::optional<double> Finish(std::string& error, std::string& remark);

 private:
  struct Board* board_ = nullptr;
  std::vector<int> pids_;
};

// W8's course, the same on both sides: start_readers forks the readers (each waiting for Go);
// they run alone for kW8AloneMs; they are started again, open_writer opens the writer in this
// process (after the fork, so no reader inherits it) and gives the function that inserts; the
// first half of the count records go in beside the readers, the rest after they have stopped.
// Sets the rows "W8 readers alone", "W8 readers", "W8 writer" and "W8 writer alone"; false with
// *error set when a reader process failed.
inline constexpr int kW8AloneMs = 300;
using W8Insert = std::function<void(std::int64_t from, std::int64_t count, Stopwatch& watch)>;
bool RunW8(std::int64_t first, std::int64_t count,
           const std::function<void(ReaderGroup&)>& start_readers,
           const std::function<W8Insert()>& open_writer, SideResults& out, std::string* error);
// The W8 insert of both sides: the seed's records batch by batch, each through insert_one (one
// transaction or lock of its own) inside the timed section.
W8Insert EachRecordAlone(std::uint64_t seed,
                         std::function<void(const records::BibRecord&)> insert_one);

}  // namespace tomo::bench
