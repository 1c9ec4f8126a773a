#include "export/exchange_export.h"

#include <memory>
#include <streambuf>
#include <string_view>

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

// One record at a time into the stream in the chosen format; the citation keys are given in
// the order of the records.
class RecordWriter {
 public:
  RecordWriter(exchange::Format format, std::ostream& out) : out_(out), tix_(text_) {
    if (format == exchange::Format::kTix) {
      tix::WriteTixHead(tix_);
    } else {
      writer_ = exchange::MakeWriter(format, out);
      writer_->Begin();
    }
  }
  // False when the stream failed.
  bool Write(const records::BibRecord& r) {
    if (!writer_) {
      tix::WriteTixRecord(tix_, r);
      return text_.size() < kTixFlushBytes || Flush();
    }
    exchange::RecordToEntry(r, &entry_);
    keys_.AssignTo(r, &entry_);
    writer_->Write(entry_);
    return static_cast<bool>(out_);
  }
  bool End() {
    const bool ended = writer_ ? writer_->End() : Flush();
    out_.flush();
    return ended && static_cast<bool>(out_);
  }
  const exchange::CitationKeys& keys() const { return keys_; }

 private:
  bool Flush() {
    out_ << text_;
    text_.clear();
    return static_cast<bool>(out_);
  }

  std::ostream& out_;
  std::unique_ptr<exchange::EntryWriter> writer_;
  exchange::CitationKeys keys_;
  exchange::Entry entry_;  // one entry for the walk: its strings are reused record by record
  std::string text_;       // TIX text not yet on the stream
  tix::StringSink tix_;
};

// The author-title walk under the fileblock lock into writer; the failure, if any.
ExchangeFailure Walk(store::Fileblock* fileblock, RecordWriter& writer, store::LockRetry& retry,
                     ExchangeExportResult& result) {
  KeyOrderSource source(fileblock, records::kAuthorTitleKeyNo);
  if (!store::WithLockRetry(retry, [fileblock] { store::FileblockLock(fileblock); })) {
    result.error_number = store::IsamError();
    return ExchangeFailure::kLock;
  }
  ExchangeFailure failure = ExchangeFailure::kNone;
  while (const records::BibRecord* r = source.Next()) {
    ++result.records;
    if (!writer.Write(*r)) {
      failure = ExchangeFailure::kWrite;
      break;
    }
  }
  if (failure == ExchangeFailure::kNone && source.error() != 0) {
    // The key's entries are collected first: a failure with none collected is the index's.
    result.error_number = source.error();
    failure = source.entries() == 0 ? ExchangeFailure::kIndex : ExchangeFailure::kRecords;
  }
  store::FileblockUnlock(fileblock);
  if (failure == ExchangeFailure::kNone && !store::IsamSucceeded()) {
    result.error_number = store::IsamError();
    failure = ExchangeFailure::kUnlock;
  }
  result.stale = source.stale();
  return failure;
}

}  // namespace

ExchangeExportResult ExportExchange(store::Fileblock* fileblock, exchange::Format format,
                                    std::ostream& out, store::LockRetry& retry) {
  ExchangeExportResult result;
  RecordWriter writer(format, out);
  result.failure = Walk(fileblock, writer, retry, result);
  // The output is ended even after a failed walk: what a stream holds is the caller's.
  if (!writer.End() && result.ok()) result.failure = ExchangeFailure::kWrite;
  result.generated = writer.keys().generated();
  result.renamed = writer.keys().renamed();
  return result;
}

ExchangeExportResult ExportExchangeToFile(store::Fileblock* fileblock, exchange::Format format,
                                          const std::string& path, store::LockRetry& retry) {
  citation::OutputFile file;
  if (!file.Create(path)) {
    ExchangeExportResult result;
    result.failure = ExchangeFailure::kCreate;
    result.file_failure = file.failure();
    return result;
  }
  SinkStreamBuf buffer(file);
  std::ostream stream(&buffer);
  ExchangeExportResult result = ExportExchange(fileblock, format, stream, retry);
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
