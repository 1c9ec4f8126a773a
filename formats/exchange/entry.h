// One bibliography entry between a file format and the record: the format readers make it,
// the mapping turns it into a record (and a record into one), the format writers write it.
//
// Text is UTF-8 with the format's own markup already read (TeX accents decoded, RIS and JSON
// as they are). Field names are the BibTeX / BibLaTeX names in lower case; the RIS and CSL-JSON
// readers and writers translate their own names to and from these (docs/exchange.md).
// Names are "Last, First" texts: "von Last, Jr, First", or one text for a body ("Plato",
// "World Health Organization").
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/exchange/text_codec.h"

namespace tomo::exchange {

struct Entry {
  std::string type;  // BibTeX entry type in lower case: "article", "book", ...
  std::string key;   // citation key / RIS ID / CSL id
  std::vector<std::string> authors;
  std::vector<std::string> editors;
  std::vector<std::pair<std::string, std::string>> fields;  // name -> text, in file order

  // Where the entry was read: line of its first character (1-based, 0 when unknown) and its
  // position among the file's entries (1-based).
  std::size_t line = 0;
  std::size_t index = 0;
  std::vector<std::string> warnings;  // what reading it noticed (the entry is still read)
  TextReport text;                    // what reading its markup changed (TeX commands, bytes)

  // The text of a field, empty when absent; Set replaces or appends.
  const std::string& Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // The field's text, nullptr when absent.
  const std::string* Find(std::string_view name) const;
  void Set(std::string_view name, std::string value);
};

// One step of a format reader: an entry, or an entry that could not be read (reason says why,
// line / index / key say where), or the end of the file, or a fault that ends reading (reason).
struct ReadStep {
  enum class Kind { kEntry, kRejected, kEnd, kFailed };
  Kind kind = Kind::kEnd;
  Entry entry;         // kEntry; for kRejected only line, index, key and warnings
  std::string reason;  // kRejected
};

class EntryReader {
 public:
  virtual ~EntryReader() = default;
  virtual ReadStep Next() = 0;
};

// Writes entries in a format: Begin once, Write per entry, End once (false: the stream failed).
class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  virtual void Begin() {}
  virtual void Write(const Entry& entry) = 0;
  virtual bool End() = 0;
};

// Lays entries out as a format's text. An entry's text depends on the entry and its place in
// the file alone, so formatters of one format may lay out the entries of one file side by
// side (each keeps scratch strings of its own: one formatter is never shared between threads).
class EntryFormatter {
 public:
  virtual ~EntryFormatter() = default;
  // What the file starts with.
  virtual void AppendHead(std::string& out) const { (void)out; }
  // The entry's text appended to out; index is its place in the file (0 the first).
  virtual void AppendEntry(const Entry& e, std::size_t index, std::string& out) = 0;
  // What the file ends with, after `entries` entries.
  virtual void AppendTail(std::size_t entries, std::string& out) const {
    (void)entries;
    (void)out;
  }
};

// A writer onto a stream through a formatter; End flushes the stream and tells whether every
// write went through.
class StreamEntryWriter final : public EntryWriter {
 public:
  StreamEntryWriter(std::ostream& out, std::unique_ptr<EntryFormatter> formatter)
      : out_(out), formatter_(std::move(formatter)) {}
  void Begin() override {
    text_.clear();
    formatter_->AppendHead(text_);
    out_ << text_;
  }
  void Write(const Entry& e) override {
    text_.clear();
    formatter_->AppendEntry(e, count_++, text_);
    out_ << text_;
  }
  bool End() override {
    text_.clear();
    formatter_->AppendTail(count_, text_);
    out_ << text_;
    out_.flush();
    return static_cast<bool>(out_);
  }

 private:
  std::ostream& out_;
  std::unique_ptr<EntryFormatter> formatter_;
  std::string text_;  // one entry's text, made whole before it goes out (capacity kept)
  std::size_t count_ = 0;
};

}  // namespace tomo::exchange
