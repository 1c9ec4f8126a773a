/*
 * Maps exchange format names and file extensions to Format values, and Format values to their
 * readers and writers. A path is judged by its extension alone, which goes through the name lookup
 * once two names have been ruled out. Both lookups ignore letter case and give nullopt for what
 * they do not know. TIX is a known format with no reader or writer here, so both factories return
 * null for it and a caller must test for that.
 */
#include "export/exchange/formats.h"

#include <cctype>

namespace tomo::exchange {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, and a byte above 0x7F is
  // negative where char is signed.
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
  // A dot before the last slash belongs to a directory: in "a.b/refs" the dot is at 1 and the
  // slash at 3, so there is no extension.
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

std::unique_ptr<EntryReader> MakeReader(Format f, std::istream& in, std::string file_name) {
  switch (f) {
    case Format::kBibtex:
      return MakeBibtexReader(in, std::move(file_name));
    case Format::kRis:
      return MakeRisReader(in, std::move(file_name));
    case Format::kCslJson:
      return MakeCslJsonReader(in, std::move(file_name));
    case Format::kTix:
      break;
  }
  return nullptr;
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
