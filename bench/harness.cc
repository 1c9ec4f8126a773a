/*
 * Times workloads and drives the reader processes of W8. A workload runs between Start and Stop of
 * a Stopwatch, and Measured or ReadWholeFile turns its sums into a Figure, with the value absent
 * when nothing could be timed. Readers are forked children that share one Board with the parent:
 * each counts in its own ReaderGate and copies the totals to its slot when its body returns. A
 * ReaderGroup is used in the order Start, Go, Finish, and RunW8 takes two groups through it, one
 * alone and one beside the writer.
 */
#include "bench/harness.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tomo::bench {

// The page shared between the writer and its readers.
struct Board {
  // Bounds the per-reader arrays below. Start refuses a larger k, so a reader's index is a valid
  // slot in each of them.
  static constexpr int kMaxReaders = 64;
  std::atomic<int> ready{0};
  std::atomic<int> go{0};
  std::atomic<int> stop{0};
  std::atomic<int> going{0};  // readers past their first operation
  // Slot i is written once, by reader i after its body has returned; the parent reads it after
  // waiting for that process.
  std::array<std::atomic<std::int64_t>, kMaxReaders> ops{};
  std::array<std::atomic<std::int64_t>, kMaxReaders> micros{};
  std::array<std::array<char, 200>, kMaxReaders> errors{};  // NUL-terminated, empty: none
  std::array<std::atomic<std::int64_t>, kMaxReaders> failed_ops{};
};

std::int64_t IoSyscalls() {
  int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  // One byte is held back so that the terminator at text[n] fits even when the read fills the
  // buffer.
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  std::int64_t total = 0;
  // Both counters must be found: a missing label gives -1 rather than half a total, which would
  // pass for a real count.
  for (const char* name : {"syscr: ", "syscw: "}) {
    const char* at = std::strstr(text, name);
    if (!at) return -1;
    total += std::strtoll(at + std::strlen(name), nullptr, 10);
  }
  return total;
}

// With first 0 and count 10000 the batches start at 0, 4096 and 8192, the last holding 1808
// records. One vector serves all batches, so timed must not keep a reference to it after
// returning.
void ForEachBatch(
    std::uint64_t seed, std::int64_t first, std::int64_t count, Stopwatch& watch,
    const std::function<void(const std::vector<records::BibRecord>&, std::int64_t)>& timed) {
  constexpr std::int64_t kBatch = 4096;
  std::vector<records::BibRecord> batch;
  for (std::int64_t start = first; start < first + count; start += kBatch) {
    std::int64_t end = std::min(first + count, start + kBatch);
    batch.clear();
    for (std::int64_t i = start; i < end; ++i) batch.push_back(MakeRecord(seed, i));
    watch.Start();
    timed(batch, start);
    watch.Stop();
  }
}

// The first pass is unconditional; further ones follow while the summed time is under
// kMinTimedSeconds. A pass of 30 ms therefore runs four times (0.03, 0.06, 0.09, 0.12 s), and the
// rate is taken over the operations of all four.
Figure Repeated(const std::function<std::int64_t(std::int64_t& ops)>& pass) {
  Stopwatch watch;
  std::int64_t total_ops = 0;
  std::int64_t first = -1;
  std::string remark;
  for (int passes = 0; passes < kMaxPasses && (passes == 0 || watch.Seconds() < kMinTimedSeconds);
       ++passes) {
    std::int64_t ops = 0;
    watch.Start();
    std::int64_t matches = pass(ops);
    watch.Stop();
    total_ops += ops;
    // A negative first stands for "no count yet", so pass has to give counts of zero or more.
    if (first < 0) first = matches;
    if (matches != first && remark.empty()) remark = "passes found different counts";
  }
  return Measured(total_ops, watch, first, remark);
}

Figure FirstPass(const std::function<std::int64_t(std::int64_t& ops)>& pass) {
  Stopwatch watch;
  std::int64_t ops = 0;
  watch.Start();
  const std::int64_t matches = pass(ops);
  watch.Stop();
  // The value is milliseconds, not a rate, so a row showing it needs the sense where lower is
  // better. The operation count is dropped.
  return {watch.Seconds() * 1000, matches};
}

namespace {

// KeyUpperCase of every byte, built once: the scan upper-cases every searched character.
const std::array<char, 256>& UpperTable() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    // The counter is an int because a byte would wrap from 255 to 0 and the loop would not end.
    for (int c = 0; c < 256; ++c) {
      t[static_cast<std::size_t>(c)] =
          static_cast<char>(records::KeyUpperCase(static_cast<std::uint8_t>(c)));
    }
    return t;
  }();
  return table;
}

}  // namespace

bool RecordHasText(std::string_view term, const std::uint8_t* record) {
  const std::array<char, 256>& upper_of = UpperTable();
  // A field's length comes from a single byte, at most 255, so this buffer holds any field.
  char upper[256];
  for (records::Field f : kSearchedFields) {
    const records::FieldDescriptor& d = records::Describe(f);
    // A field is a length byte followed by its text. Capping the length at max_length keeps a
    // damaged length byte from drawing the next field into the search.
    std::size_t length = std::min<std::size_t>(record[d.offset], d.max_length);
    // The test for zero matters for an empty term, which find would otherwise report at position 0
    // of an empty field.
    if (length == 0 || length < term.size()) continue;
    const std::uint8_t* text = record + d.offset + 1;
    for (std::size_t i = 0; i < length; ++i) upper[i] = upper_of[text[i]];
    if (std::string_view(upper, length).find(term) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<std::string> IndexedKeywords(const records::BibRecord& r) {
  std::vector<std::string> words;
  for (const std::string& w : records::SplitKeywords(r.Text(records::Field::kKeywords))) {
    if (records::IsIndexedKeyword(w)) words.push_back(w);
  }
  return words;
}

// Prefixes keep the order of first appearance, and a text shorter than length is used whole: with
// length 3, "Smith", "Smiley", "Li" give "Smi", "Li". The linear search for duplicates stays cheap
// because out holds at most kSearchQueries entries.
std::vector<std::string> SearchPrefixes(const std::vector<std::string>& texts, std::size_t length) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    if (out.size() == kSearchQueries) break;
    std::string p = t.substr(0, std::min(length, t.size()));
    if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

Figure ReadWholeFile(const std::string& path) {
  std::vector<char> buffer(1 << 20);
  Stopwatch watch;
  std::int64_t bytes = 0;
  for (int pass = 0; pass < kMaxPasses && (pass == 0 || watch.Seconds() < kMinTimedSeconds);
       ++pass) {
    watch.Start();
    // Each pass opens the file anew and so reads from its beginning. A file that cannot be opened
    // adds no bytes, and the figure then has no value.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += got;
      ::close(fd);
    }
    watch.Stop();
  }
  const std::optional<double> rate = Rate(bytes, watch.Seconds());
  Figure f(rate ? std::optional<double>(*rate / 1e6) : std::nullopt, -1);
  // An operation here is one read of the buffer's size.
  const double reads = static_cast<double>(bytes) / static_cast<double>(buffer.size());
  // The read that finds the end of the file is counted too, so the result lies a little above 1: a
  // 10 MiB file read in full buffers takes 11 calls for 10 operations, 1.1 each.
  if (reads > 0 && watch.Syscalls() >= 0) f.syscalls_per_op = watch.Syscalls() / reads;
  return f;
}

std::optional<double> Rate(std::int64_t count, double seconds) {
  if (count <= 0 || seconds <= 0) return std::nullopt;
  return static_cast<double>(count) / seconds;
}

Figure Measured(std::int64_t count, const Stopwatch& watch, std::int64_t check,
                std::string remark) {
  Figure f(Rate(count, watch.Seconds()), check, std::move(remark));
  if (count > 0 && watch.Syscalls() >= 0) {
    f.syscalls_per_op = static_cast<double>(watch.Syscalls()) / static_cast<double>(count);
  }
  return f;
}

void ReaderGate::Begin() {
  board_->ready.fetch_add(1);
  // Stop ends the wait as well, so a group given up before Go does not leave its readers waiting
  // here for good.
  while (board_->go.load() == 0 && board_->stop.load() == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Taken after the wait, so the time spent waiting for Go does not lower the reader's rate.
  begun_ = std::chrono::steady_clock::now();
}

void ReaderGate::Fail(const std::string& why) {
  std::array<char, 200>& slot = board_->errors[static_cast<std::size_t>(index_)];
  // Longer reasons are cut to 199 bytes, leaving room for the terminator.
  std::size_t n = std::min(why.size(), slot.size() - 1);
  std::memcpy(slot.data(), why.data(), n);
  slot[n] = '\0';
}

void LookUpUntilStopped(int index, const std::vector<std::string>& queries, ReaderGate& gate,
                        const std::function<bool(const std::string&)>& lookup) {
  for (const std::string& query : queries) lookup(query);
  gate.Begin();
  // Spreads the readers over the list: with 100 queries, readers 0, 1 and 2 start at 0, 97 and 94.
  // The list must not be empty, since the position is taken modulo its size.
  std::size_t q = static_cast<std::size_t>(index) * 97;
  while (!gate.Stopped()) {
    if (lookup(queries[q++ % queries.size()])) gate.Count();
  }
}

void ReaderGate::CountError(const std::string& why) {
  if (ops_ == 0 && errors_ == 0) Going();
  // Fail overwrites the slot, so it is called for the first error only.
  if (errors_++ == 0) Fail(why);
}

void ReaderGate::Going() {
  board_->going.fetch_add(1);
}

bool ReaderGate::Stopped() const {
  // Relaxed order is enough: the flag guards no other data, and a reader that sees it late merely
  // does another lookup.
  return board_->stop.load(std::memory_order_relaxed) != 0;
}

ReaderGroup::~ReaderGroup() {
  std::string ignored, remark;
  // Readers are still listed here when Start failed part way or the caller left early. They are
  // stopped and reaped before the unmapping, because Finish works on the board.
  if (!pids_.empty()) Finish(ignored, remark);
  if (board_) {
    board_->~Board();
    ::munmap(board_, sizeof(Board));
  }
}

bool ReaderGroup::Start(int k, const std::function<bool(int, ReaderGate&)>& body,
                        std::string& error) {
  if (k < 1 || k > Board::kMaxReaders) {
    error = "reader count out of range";
    return false;
  }
  // The mapping must be shared and made before the fork; with a private one each child would write
  // to its own copy and the parent would see no counts.
  void* page =
      ::mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    error = std::string("mmap: ") + std::strerror(errno);
    return false;
  }
  board_ = new (page) Board();
  for (int i = 0; i < k; ++i) {
    pid_t pid = ::fork();
    // Children forked before the failure stay in pids_, and the destructor ends them.
    if (pid < 0) {
      error = std::string("fork: ") + std::strerror(errno);
      return false;
    }
    // The child never leaves this block. Ending with _exit skips the destructors and stream
    // flushes inherited from the parent, which would otherwise be run twice.
    if (pid == 0) {
      ReaderGate gate;
      gate.board_ = board_;
      gate.index_ = i;
      bool ok = body(i, gate);
      auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - gate.begun_);
      board_->ops[static_cast<std::size_t>(i)].store(gate.ops_);
      board_->micros[static_cast<std::size_t>(i)].store(micros.count());
      board_->failed_ops[static_cast<std::size_t>(i)].store(gate.errors_);
      // Without this Start would wait out its 60 s. Start then succeeds, and the failure shows in
      // Finish through the exit status.
      if (!ok) board_->ready.fetch_add(1);  // a reader that failed before Begin
      ::_exit(ok ? 0 : 1);
    }
    pids_.push_back(pid);
  }
  for (int waited_ms = 0; board_->ready.load() < k; ++waited_ms) {
    if (waited_ms > 60'000) {
      error = "readers did not start within 60 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ReaderGroup::Go() {
  if (!board_) return;
  board_->go.store(1);
  // A reader that failed ends without an operation: the wait has a bound.
  constexpr int kGoingMs = 5000;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoingMs);
  while (board_->going.load() < static_cast<int>(pids_.size()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

std::optional<double> ReaderGroup::Finish(std::string& error, std::string& remark) {
  if (!board_) return std::nullopt;
  board_->stop.store(1);
  bool ok = true;
  // Every child is waited for, even after one has failed. A child stores its totals before it
  // exits, so the slots are final once this loop is done.
  for (int pid : pids_) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ok = false;
    }
  }
  double rate = 0;
  for (std::size_t i = 0; i < pids_.size(); ++i) {
    std::int64_t micros = board_->micros[i].load();
    // Each reader is rated over its own span and the rates are added: 3000 operations in 300000
    // microseconds contribute 10000 per second.
    if (micros > 0) rate += static_cast<double>(board_->ops[i].load()) * 1e6 / double(micros);
  }
  if (!ok) {
    error = "a reader process failed";
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      if (board_->errors[i][0] != '\0') {
        error += ": " + std::string(board_->errors[i].data());
        break;
      }
    }
  }
  std::int64_t failed = 0;
  std::string first;
  for (std::size_t i = 0; i < pids_.size(); ++i) {
    failed += board_->failed_ops[i].load();
    if (first.empty()) first = board_->errors[i].data();
  }
  // Failed operations are only remarked on; the rate is still given as long as each process ended
  // with status 0.
  remark = failed == 0 ? "" : std::to_string(failed) + " reader operations failed (" + first + ")";
  // Keeps the destructor from waiting for these processes a second time.
  pids_.clear();
  if (!ok) return std::nullopt;
  return rate;
}

namespace {

bool FinishReaders(ReaderGroup& readers, Figure* figure, std::string* error) {
  std::string remark;
  std::optional<double> reads = readers.Finish(*error, remark);
  if (!reads) return false;
  *figure = {reads, -1, remark};
  return true;
}

}  // namespace

W8Insert EachRecordAlone(std::uint64_t seed,
                         std::function<void(const records::BibRecord&)> insert_one) {
  // The returned function outlives this call, so it owns insert_one and the seed instead of
  // referring to them.
  return [seed, insert_one = std::move(insert_one)](std::int64_t from, std::int64_t count,
                                                    Stopwatch& watch) {
    ForEachBatch(seed, from, count, watch,
                 [&](const std::vector<records::BibRecord>& batch, std::int64_t) {
                   for (const records::BibRecord& r : batch) insert_one(r);
                 });
  };
}

bool RunW8(std::int64_t first, std::int64_t count,
           const std::function<void(ReaderGroup&)>& start_readers,
           const std::function<W8Insert()>& open_writer, SideResults& out, std::string* error) {
  {
    ReaderGroup alone;
    start_readers(alone);
    alone.Go();
    std::this_thread::sleep_for(std::chrono::milliseconds(kW8AloneMs));
    if (!FinishReaders(alone, &out.figures["W8 readers alone"], error)) return false;
  }
  ReaderGroup readers;
  start_readers(readers);
  const W8Insert insert = open_writer();
  // An odd count gives the larger part to the second phase: 1001 records split into 500 beside the
  // readers and 501 alone.
  const std::int64_t half = count / 2;
  Stopwatch beside;
  // Go comes after open_writer, so the readers' timed span does not include opening the writer.
  readers.Go();
  insert(first, half, beside);
  // The readers must have ended before the second insert, or "W8 writer alone" would be measured
  // beside them.
  if (!FinishReaders(readers, &out.figures["W8 readers"], error)) return false;
  out.figures["W8 writer"] = Measured(half, beside);
  Stopwatch alone;
  insert(first + half, count - half, alone);
  out.figures["W8 writer alone"] = Measured(count - half, alone);
  return true;
}

}  // namespace tomo::bench
