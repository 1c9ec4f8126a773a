// The exchange formats by name and file extension, and their readers and writers.
//
//   tix    .tix          TOMO/NET's own labelled format (formats/tix; not through Entry)
//   bibtex .bib          BibTeX and BibLaTeX (read with libbtparse; formats/exchange/bibtex.cc)
//   ris    .ris          RIS tagged lines (formats/exchange/ris.cc)
//   json   .json         CSL-JSON, an array of CSL items (nlohmann-json; csl_json.cc)
//
// Readers take a stream and the file's name (for messages; "-" reads as "standard input").
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "formats/exchange/entry.h"

namespace tomo::exchange {

enum class Format { kTix, kBibtex, kRis, kCslJson };

// "tix", "bib", "bibtex", "biblatex", "ris", "json", "csl", "csl-json" (any case).
std::optional<Format> FormatByName(std::string_view name);
// By the extension of a path (any case); nullopt for others and for "-".
std::optional<Format> FormatOfPath(std::string_view path);
std::string_view FormatName(Format f);

// The name messages give a file: "standard input" for "-".
std::string ShownFileName(std::string file_name);

std::unique_ptr<EntryReader> MakeBibtexReader(std::istream& in, std::string file_name);
std::unique_ptr<EntryReader> MakeRisReader(std::istream& in, std::string file_name);
std::unique_ptr<EntryReader> MakeCslJsonReader(std::istream& in, std::string file_name);
// The reader of a format other than TIX.
std::unique_ptr<EntryReader> MakeReader(Format f, std::istream& in, std::string file_name);

// The formatters of a format other than TIX (nullptr for TIX), and writers onto a stream.
std::unique_ptr<EntryFormatter> MakeBibtexFormatter();
std::unique_ptr<EntryFormatter> MakeRisFormatter();
std::unique_ptr<EntryFormatter> MakeCslJsonFormatter();
std::unique_ptr<EntryFormatter> MakeFormatter(Format f);
std::unique_ptr<EntryWriter> MakeBibtexWriter(std::ostream& out);
std::unique_ptr<EntryWriter> MakeRisWriter(std::ostream& out);
std::unique_ptr<EntryWriter> MakeCslJsonWriter(std::ostream& out);
std::unique_ptr<EntryWriter> MakeWriter(Format f, std::ostream& out);

}  // namespace tomo::exchange
