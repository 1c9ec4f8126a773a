#include "formats/exchange/formats.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>

#include "formats/tix/byte_io.h"

namespace tomo::exchange {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string ShownFileName(std::string file_name) {
  if (file_name == "-") return "standard input";
  return file_name;
}

std::optional<Format> FormatByName(std::string_view name) {
  const std::string n = Lower(name);
  if (n == "tix") return Format::kTix;
  if (n == "bib" || n == "bibtex" || n == "biblatex") return Format::kBibtex;
  if (n == "ris") return Format::kRis;
  if (n == "json" || n == "csl" || n == "csl-json") return Format::kCslJson;
  return std::nullopt;
}

std::optional<Format> FormatOfPath(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  const std::string ext = Lower(path.substr(dot + 1));
  if (ext == "bibtex" || ext == "csl") return std::nullopt;  // names of formats, not extensions
  return FormatByName(ext);
}

std::string_view FormatName(Format f) {
  switch (f) {
    case Format::kTix:
      return "tix";
    case Format::kBibtex:
      return "bibtex";
    case Format::kRis:
      return "ris";
    case Format::kCslJson:
      return "json";
  }
  return "?";
}

namespace {

// Reads nothing: the file is in an encoding the readers do not take.
class RefusingReader : public EntryReader {
 public:
  explicit RefusingReader(std::string reason) : reason_(std::move(reason)) {}
  ReadStep Next() override {
    ReadStep step;
    if (done_) return step;
    done_ = true;
    step.kind = ReadStep::Kind::kFailed;
    step.reason = reason_;
    return step;
  }

 private:
  std::string reason_;
  bool done_ = false;
};

// The stream a reader reads: the head already taken from the file (to tell its encoding),
// then the rest of the file's own buffer. Where the file can seek (a file, not a pipe), so can
// this stream, its positions counted from the head's first byte: a reader may read it twice.
class HeadThenRest : public std::streambuf {
 public:
  HeadThenRest(std::string head, std::streambuf* rest) : head_(std::move(head)), rest_(rest) {
    setg(head_.data(), head_.data(), head_.data() + head_.size());
    const pos_type at = rest_ ? rest_->pubseekoff(0, std::ios::cur, std::ios::in) : pos_type(-1);
    if (at != pos_type(-1)) base_ = static_cast<off_type>(at) - static_cast<off_type>(head_.size());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    in_head_ = false;
    const std::streamsize n = rest_ ? rest_->sgetn(block_, sizeof block_) : 0;
    if (n <= 0) return traits_type::eof();
    setg(block_, block_, block_ + n);
    return traits_type::to_int_type(*gptr());
  }

  pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override {
    if (dir == std::ios::beg) return seekpos(off, which);
    if (dir != std::ios::cur || off != 0 || base_ < 0) return pos_type(-1);
    if (in_head_) return gptr() - eback();
    const pos_type at = rest_->pubseekoff(0, std::ios::cur, std::ios::in);
    if (at == pos_type(-1)) return at;
    return static_cast<off_type>(at) - base_ - (egptr() - gptr());
  }

  pos_type seekpos(pos_type pos, std::ios::openmode) override {
    const off_type at = pos;
    const off_type head = static_cast<off_type>(head_.size());
    if (base_ < 0 || at < 0) return pos_type(-1);
    if (rest_->pubseekpos(base_ + std::max(at, head), std::ios::in) == pos_type(-1)) {
      return pos_type(-1);
    }
    in_head_ = at < head;
    if (in_head_) {
      setg(head_.data(), head_.data() + at, head_.data() + head);
    } else {
      setg(block_, block_, block_);
    }
    return pos;
  }

 private:
  std::string head_;
  std::streambuf* rest_;
  off_type base_ = -1;  // the rest's position of the head's first byte; -1: cannot seek
  bool in_head_ = true;
  char block_[16384];
};

// A reader whose stream could not be read to its end (a read error, a directory named as the
// file): the end the reader saw, or the failure it made of the bytes it got, is a read error,
// so what was not read is never taken for the end of the file. It owns the stream the reader
// reads (the head, then the rest of the file).
class ReadErrorCheck : public EntryReader {
 public:
  ReadErrorCheck(std::string head, std::istream& file)
      : buf_(std::move(head), file.rdbuf()), in_(&buf_), file_(file) {}
  std::istream& stream() { return in_; }
  void Start(std::unique_ptr<EntryReader> inner) { inner_ = std::move(inner); }

  ReadStep Next() override {
    if (done_ || !inner_) return {};
    ReadStep step = inner_->Next();
    if (step.kind != ReadStep::Kind::kEnd && step.kind != ReadStep::Kind::kFailed) return step;
    done_ = true;
    if (!in_.bad() && !file_.bad()) return step;
    ReadStep failed;
    failed.kind = ReadStep::Kind::kFailed;
    failed.reason = "the file could not be read to its end (read error)";
    return failed;
  }

 private:
  HeadThenRest buf_;
  std::istream in_;
  std::istream& file_;
  std::unique_ptr<EntryReader> inner_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<EntryReader> MakeReader(Format f, std::istream& in, std::string file_name) {
  if (f == Format::kTix) return nullptr;
  // Byte by byte from the buffer, so what came before a read error is kept (istream::read
  // counts nothing when the buffer throws) and read on by the reader.
  std::string head;
  try {
    for (std::streambuf* buf = in.rdbuf(); buf && head.size() < tix::kEncodingHead;) {
      const std::streambuf::int_type c = buf->sbumpc();
      if (c == std::streambuf::traits_type::eof()) break;
      head.push_back(std::streambuf::traits_type::to_char_type(c));
    }
  } catch (...) {
    in.setstate(std::ios::badbit);  // the reader's end is then reported as a read error
  }
  if (const std::string_view encoding = tix::Utf16Encoding(head); !encoding.empty()) {
    return std::make_unique<RefusingReader>("the file is " + std::string(encoding) +
                                            " text, which is not read: save it as UTF-8 and "
                                            "import that");
  }
  auto checked = std::make_unique<ReadErrorCheck>(std::move(head), in);
  std::istream& stream = checked->stream();
  switch (f) {
    case Format::kBibtex:
      checked->Start(MakeBibtexReader(stream, std::move(file_name)));
      break;
    case Format::kRis:
      checked->Start(MakeRisReader(stream, std::move(file_name)));
      break;
    case Format::kCslJson:
      checked->Start(MakeCslJsonReader(stream, std::move(file_name)));
      break;
    case Format::kTix:
      break;
  }
  return checked;
}

std::unique_ptr<EntryFormatter> MakeFormatter(Format f) {
  switch (f) {
    case Format::kBibtex:
      return MakeBibtexFormatter();
    case Format::kRis:
      return MakeRisFormatter();
    case Format::kCslJson:
      return MakeCslJsonFormatter();
    case Format::kTix:
      break;
  }
  return nullptr;
}

std::unique_ptr<EntryWriter> MakeWriter(Format f, std::ostream& out) {
  std::unique_ptr<EntryFormatter> formatter = MakeFormatter(f);
  if (!formatter) return nullptr;
  return std::make_unique<StreamEntryWriter>(out, std::move(formatter));
}

}  // namespace tomo::exchange
