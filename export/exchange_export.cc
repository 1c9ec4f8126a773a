#include "export/exchange_export.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "export/record_source.h"
#include "formats/exchange/mapping.h"
#include "formats/tix/tix.h"
#include "records/bib_fileblock.h"

namespace tomo::exports {
namespace {

// TIX text collected before one write onto the stream.
constexpr std::size_t kTixFlushBytes = 64 * 1024;

// An output stream's buffer that hands everything to a byte sink (an OutputFile, which
// buffers and keeps the first failure); a failed write fails the stream.
class SinkStreamBuf final : public std::streambuf {
 public:
  explicit SinkStreamBuf(tix::ByteSink& sink) : sink_(sink) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return sink_.Write(std::string_view(s, static_cast<std::size_t>(n))).ok() ? n : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return sink_.Write(std::string_view(&ch, 1)).ok() ? c : traits_type::eof();
  }

 private:
  tix::ByteSink& sink_;
};

// Helper threads that run one job over the shares of a batch while the caller goes on (Start),
// until the caller waits for them (Wait). Without helpers a job runs within Start, as one share.
// Helpers the system will not start are done without: fewer shares, the same work.
class SharePool {
 public:
  using Job = std::function<void(unsigned share, unsigned shares)>;

  explicit SharePool(unsigned helpers) : failures_(helpers) {
    threads_.reserve(helpers);  // no allocation between the starts: a started thread is joined
    for (unsigned t = 0; t < helpers; ++t) {
      try {
        threads_.emplace_back([this, t] { Help(t); });
      } catch (const std::system_error&) {
        break;  // no more threads for this process
      }
    }
  }
  ~SharePool() {
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return pending_ == 0; });
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  SharePool(const SharePool&) = delete;
  SharePool& operator=(const SharePool&) = delete;

  // Pre: no job is running (Wait came after the last Start).
  void Start(Job job) {
    if (threads_.empty()) {
      job(0, 1);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(job);
      pending_ = static_cast<unsigned>(threads_.size());
      ++generation_;
    }
    start_.notify_all();
  }
  // Until every share of the job is done; a share's failure (an allocation) is the caller's.
  void Wait() {
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return pending_ == 0; });
    }
    for (std::exception_ptr& f : failures_) {
      if (f) std::rethrow_exception(std::exchange(f, nullptr));
    }
  }

 private:
  void Help(unsigned t) {
    std::uint64_t seen = 0;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        start_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        job = job_;
      }
      try {
        job(t, static_cast<unsigned>(threads_.size()));
      } catch (...) {
        failures_[t] = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable start_, done_;
  Job job_;
  std::uint64_t generation_ = 0;
  unsigned pending_ = 0;
  bool stop_ = false;
  std::vector<std::exception_ptr> failures_;  // one a helper
  std::vector<std::thread> threads_;
};

// The records of an exchange export laid out by helper threads while the caller reads the
// next records, and put out by a thread of their own. The records come in batches, taken
// whole from the source (KeyOrderSource::NextBatch). The helpers make each record's entry and base
// key; the caller gives the citation keys in record order (a key depends on every key before
// it); the helpers lay the entries out, each its share into a text of its own; the output
// thread puts the texts out in order. An entry's text depends on the entry and its place
// alone, so the file is the same bytes whatever the number of helpers.
//
// Each stage of batch k runs beside stages of the batches next to it, so the records, entries
// and texts are kept twice over (batch k in [k % 2]):
//
//   caller:   keys of k-1   | read k+1      | keys of k      | read k+2 ...
//   helpers:  entries of k  | texts of k-1  | entries of k+1 | texts of k
//   output:   texts of k-2                  | texts of k-1
//
// Only the output thread touches the stream while it runs; the caller looks at the stream
// after waiting for it.
class ExchangeBatches {
 public:
  static constexpr std::size_t kBatch = 2048;  // records per batch

  ExchangeBatches(exchange::Format format, std::ostream& out, unsigned helpers)
      : out_(out), pool_(helpers), output_(helpers > 0 ? 1 : 0) {
    const unsigned shares = std::max(1u, helpers);
    for (Batch& b : batches_) {
      b.entries.resize(kBatch);
      b.bases.resize(kBatch);
      b.texts.resize(shares);
    }
    for (unsigned t = 0; t < shares; ++t) formatters_.push_back(exchange::MakeFormatter(format));
    std::string head;
    formatters_[0]->AppendHead(head);
    out_ << head;
  }

  // Every batch of the source through the stages; records counts the records read. False
  // when the stream has failed.
  bool Walk(KeyOrderSource& source, std::int64_t* records) {
    for (bool first = true;; first = false) {
      Batch& b = batches_[read_ % 2];
      if (!source.NextBatch(&b.records)) return true;  // the end, or the source's failure
      if (first) keys_.Expect(source.entries());
      b.count = b.records.size();
      *records += static_cast<std::int64_t>(b.count);
      if (!Step()) return false;
    }
  }
  bool End() {
    Step();  // an empty batch: the last one's keys and texts
    pool_.Wait();
    output_.Wait();
    if (read_ >= 2) PutOut(batches_[(read_ - 2) % 2]);
    std::string tail;
    formatters_[0]->AppendTail(written_, tail);
    out_ << tail;
    out_.flush();
    return static_cast<bool>(out_);
  }
  const exchange::CitationKeys& keys() const { return keys_; }

 private:
  struct Batch {
    std::size_t count = 0;  // records read into it
    std::size_t made = 0;   // records of the stages that work on it (count when it was read)
    std::size_t first = 0;  // records of the export before it
    std::vector<records::BibRecord> records;
    std::vector<exchange::Entry> entries;  // reused batch by batch
    std::vector<exchange::KeyBase> bases;
    std::vector<std::string> texts;  // one a share
  };

  // Batch k read: the texts of k-2 put out and the entries of k made while the keys of k-1
  // are given, then the texts of k-1 started. False when the stream has failed.
  bool Step() {
    const std::size_t k = read_++;
    Batch& now = batches_[k % 2];
    Batch& before = batches_[(k + 1) % 2];  // k-1, when k > 0
    pool_.Wait();                           // the texts of k-2
    now.made = now.count;
    now.first = written_;
    written_ += now.made;
    output_.Wait();  // the texts of k-3
    const bool ok = static_cast<bool>(out_);
    if (k >= 2) output_.Start([this, &now](unsigned, unsigned) { PutOut(now); });
    pool_.Start([this, &now](unsigned t, unsigned shares) {
      for (std::size_t i = Share(now, t, shares), end = Share(now, t + 1, shares); i < end; ++i) {
        exchange::RecordToEntry(now.records[i], &now.entries[i]);
        exchange::CitationKeys::MakeBase(now.records[i], now.entries[i], &now.bases[i]);
      }
    });
    if (k >= 1) {
      // The table's slots are far apart: each asked for a few keys ahead.
      constexpr std::size_t kAhead = 8;
      for (std::size_t i = 0; i < before.made; ++i) {
        if (i + kAhead < before.made) keys_.Prefetch(before.bases[i + kAhead]);
        keys_.Give(before.bases[i], &before.entries[i].key);
      }
    }
    pool_.Wait();  // the entries of k
    if (k >= 1) {
      pool_.Start([this, &before](unsigned t, unsigned shares) {
        for (std::size_t i = Share(before, t, shares), end = Share(before, t + 1, shares); i < end;
             ++i) {
          formatters_[t]->AppendEntry(before.entries[i], before.first + i, before.texts[t]);
        }
      });
    }
    // The next batch is read into the records of k-1, whose entries and bases are made.
    before.count = 0;
    return ok;
  }
  // Where share t of a batch begins.
  static std::size_t Share(const Batch& b, unsigned t, unsigned shares) {
    return b.made * t / shares;
  }
  // A batch's texts, in order (each emptied after).
  void PutOut(Batch& b) {
    for (std::string& text : b.texts) {
      out_ << text;
      text.clear();
    }
  }

  std::ostream& out_;
  std::vector<std::unique_ptr<exchange::EntryFormatter>> formatters_;  // one a share
  Batch batches_[2];
  std::size_t read_ = 0;     // batches read
  std::size_t written_ = 0;  // records in them
  exchange::CitationKeys keys_;
  // Last: their threads are gone before what they work on.
  SharePool pool_;
  SharePool output_;
};

// The records into the stream in the chosen format: TIX one at a time, the exchange formats
// in batches.
class RecordWriter {
 public:
  RecordWriter(exchange::Format format, std::ostream& out, unsigned helpers)
      : out_(out), tix_(text_) {
    if (format == exchange::Format::kTix) {
      tix::WriteTixHead(tix_);
    } else {
      batches_ = std::make_unique<ExchangeBatches>(format, out, helpers);
    }
  }
  // The records a walk of the source reads at once.
  std::int32_t batch() const {
    return batches_ ? static_cast<std::int32_t>(ExchangeBatches::kBatch) : KeyOrderSource::kBatch;
  }
  // Every record of the source; records counts them. False when the stream failed.
  bool Walk(KeyOrderSource& source, std::int64_t* records) {
    if (batches_) return batches_->Walk(source, records);
    while (const records::BibRecord* r = source.Next()) {
      ++*records;
      tix::WriteTixRecord(tix_, *r);
      if (text_.size() >= kTixFlushBytes && !Flush()) return false;
    }
    return true;
  }
  bool End() {
    const bool ended = batches_ ? batches_->End() : Flush();
    out_.flush();
    return ended && static_cast<bool>(out_);
  }
  std::size_t generated() const { return batches_ ? batches_->keys().generated() : 0; }
  std::size_t renamed() const { return batches_ ? batches_->keys().renamed() : 0; }

 private:
  bool Flush() {
    out_ << text_;
    text_.clear();
    return static_cast<bool>(out_);
  }

  std::ostream& out_;
  std::unique_ptr<ExchangeBatches> batches_;
  std::string text_;  // TIX text not yet on the stream
  tix::StringSink tix_;
};

// The fileblock lock of a walk, given back however the walk ends: memory running out (on the
// caller's thread or a helper's) ends it by an exception, which must not leave the database
// locked for every other station.
class WalkLock {
 public:
  explicit WalkLock(store::Fileblock* fileblock) : fileblock_(fileblock) {}
  ~WalkLock() {
    if (fileblock_ == nullptr) return;
    try {
      store::FileblockUnlock(fileblock_);
    } catch (...) {  // already on the way out with the walk's own exception
    }
  }
  WalkLock(const WalkLock&) = delete;
  WalkLock& operator=(const WalkLock&) = delete;
  // Gives the lock back on the ordinary path; false when the unlock failed (IsamError).
  bool Release() {
    store::FileblockUnlock(std::exchange(fileblock_, nullptr));
    return store::IsamSucceeded();
  }

 private:
  store::Fileblock* fileblock_;
};

// The author-title walk under the fileblock lock into writer; the failure, if any.
ExchangeFailure Walk(store::Fileblock* fileblock, RecordWriter& writer, store::LockRetry& retry,
                     ExchangeExportResult& result) {
  KeyOrderSource source(fileblock, records::kAuthorTitleKeyNo, writer.batch());
  if (!store::WithLockRetry(retry, [fileblock] { store::FileblockLock(fileblock); })) {
    result.error_number = store::IsamError();
    return ExchangeFailure::kLock;
  }
  WalkLock lock(fileblock);
  ExchangeFailure failure = ExchangeFailure::kNone;
  if (!writer.Walk(source, &result.records)) failure = ExchangeFailure::kWrite;
  if (failure == ExchangeFailure::kNone && source.error() != 0) {
    // The key's entries are collected first: a failure with none collected is the index's.
    result.error_number = source.error();
    failure = source.entries() == 0 ? ExchangeFailure::kIndex : ExchangeFailure::kRecords;
  }
  if (!lock.Release() && failure == ExchangeFailure::kNone) {
    result.error_number = store::IsamError();
    failure = ExchangeFailure::kUnlock;
  }
  result.stale = source.stale();
  return failure;
}

}  // namespace

unsigned DefaultHelpers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::min(cores > 1 ? cores - 1 : 0, kMaxExchangeHelpers);
}

ExchangeExportResult ExportExchange(store::Fileblock* fileblock, exchange::Format format,
                                    std::ostream& out, store::LockRetry& retry,
                                    std::optional<unsigned> helpers) {
  ExchangeExportResult result;
  RecordWriter writer(format, out, helpers.value_or(DefaultHelpers()));
  result.failure = Walk(fileblock, writer, retry, result);
  // The output is ended even after a failed walk: what a stream holds is the caller's.
  if (!writer.End() && result.ok()) result.failure = ExchangeFailure::kWrite;
  result.generated = writer.generated();
  result.renamed = writer.renamed();
  return result;
}

ExchangeExportResult ExportExchangeToFile(store::Fileblock* fileblock, exchange::Format format,
                                          const std::string& path, store::LockRetry& retry,
                                          std::optional<unsigned> helpers) {
  citation::OutputFile file;
  if (!file.Create(path)) {
    ExchangeExportResult result;
    result.failure = ExchangeFailure::kCreate;
    result.file_failure = file.failure();
    return result;
  }
  SinkStreamBuf buffer(file);
  std::ostream stream(&buffer);
  ExchangeExportResult result;
  try {
    result = ExportExchange(fileblock, format, stream, retry, helpers);
  } catch (...) {  // memory ran out: no part of the file stays behind
    file.Abandon();
    throw;
  }
  const bool closed = file.Close();
  if (!closed && result.failure != ExchangeFailure::kWrite) {
    // A write failure comes first; a failed walk keeps its own reason.
    if (result.ok()) result.failure = ExchangeFailure::kWrite;
  }
  if (result.failure == ExchangeFailure::kWrite || !closed) result.file_failure = file.failure();
  if (!result.ok()) file.Abandon();
  return result;
}

}  // namespace tomo::exports
