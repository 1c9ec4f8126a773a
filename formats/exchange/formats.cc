#include "formats/exchange/formats.h"

#include <cctype>
#include <memory>
#include <string>
#include <utility>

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

// A reader whose stream could not be read to its end (a read error, a directory named as the
// file): the end the reader saw, or the failure it made of the bytes it got, is a read error,
// so what was not read is never taken for the end of the file.
class ReadErrorCheck : public EntryReader {
 public:
  ReadErrorCheck(std::unique_ptr<EntryReader> inner, std::istream& in)
      : inner_(std::move(inner)), in_(in) {}
  ReadStep Next() override {
    if (done_) return {};
    ReadStep step = inner_->Next();
    if (step.kind != ReadStep::Kind::kEnd && step.kind != ReadStep::Kind::kFailed) return step;
    done_ = true;
    if (!in_.bad()) return step;
    ReadStep failed;
    failed.kind = ReadStep::Kind::kFailed;
    failed.reason = "the file could not be read to its end (read error)";
    return failed;
  }

 private:
  std::unique_ptr<EntryReader> inner_;
  std::istream& in_;
  bool done_ = false;
};

// True when the stream starts with a UTF-16 byte-order mark (FF FE or FE FF), which is then
// consumed; any other first byte is left to be read.
bool StartsWithUtf16Mark(std::istream& in) {
  const int first = in.peek();
  if (first != 0xFF && first != 0xFE) return false;
  in.get();
  if (in.peek() == (first == 0xFF ? 0xFE : 0xFF)) return true;
  in.unget();
  return false;
}

}  // namespace

std::unique_ptr<EntryReader> MakeReader(Format f, std::istream& in, std::string file_name) {
  if (f != Format::kTix && StartsWithUtf16Mark(in)) {
    return std::make_unique<RefusingReader>(
        "the file is UTF-16 text, which is not read: save it as UTF-8 and import that");
  }
  std::unique_ptr<EntryReader> reader;
  switch (f) {
    case Format::kBibtex:
      reader = MakeBibtexReader(in, std::move(file_name));
      break;
    case Format::kRis:
      reader = MakeRisReader(in, std::move(file_name));
      break;
    case Format::kCslJson:
      reader = MakeCslJsonReader(in, std::move(file_name));
      break;
    case Format::kTix:
      return nullptr;
  }
  return std::make_unique<ReadErrorCheck>(std::move(reader), in);
}

std::unique_ptr<EntryWriter> MakeWriter(Format f, std::ostream& out) {
  switch (f) {
    case Format::kBibtex:
      return MakeBibtexWriter(out);
    case Format::kRis:
      return MakeRisWriter(out);
    case Format::kCslJson:
      return MakeCslJsonWriter(out);
    case Format::kTix:
      break;
  }
  return nullptr;
}

}  // namespace tomo::exchange
