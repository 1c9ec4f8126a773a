/*
 * Turns a list of records into the body, media type and file name of a download. MakeDownload
 * takes a row of kDownloadFormats, which DownloadFormatByName finds by its name, and goes one of
 * two ways: TIX text is joined directly, the other formats go through an exchange writer. The
 * whole body is built in memory and returned by value.
 */
#include "web/downloads.h"

#include <sstream>

#include "formats/exchange/mapping.h"
#include "formats/tix/tix.h"

namespace tomo::web {
namespace {

namespace ex = tomo::exchange;

// Works byte by byte, so a two-byte UTF-8 letter gives two underscores. "a b.c" becomes "a_b_c",
// and an empty base falls back to "records" so that the name is never just an extension.
std::string SafeBase(std::string_view base) {
  std::string out;
  for (const char c : base) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out.empty() ? std::string("records") : out;
}

std::string TixText(const std::vector<records::BibRecord>& records) {
  std::string text;
  text += tix::kTixEndLine;
  text += tix::kLineEnd;
  for (const records::BibRecord& r : records) text += tix::TixRecordText(r);
  return text;
}

std::string ExchangeText(ex::Format format, const std::vector<records::BibRecord>& records) {
  std::ostringstream out;
  const std::unique_ptr<ex::EntryWriter> writer = ex::MakeWriter(format, out);
  // One key set serves the whole loop, because keys have to be unique across all the records of
  // this download.
  ex::CitationKeys keys;
  writer->Begin();
  for (const records::BibRecord& r : records) {
    ex::Entry e = ex::RecordToEntry(r);
    e.key = keys.Assign(r, e.key);
    writer->Write(e);
  }
  writer->End();
  return out.str();
}

}  // namespace

// The row order is also the order of the download links on the pages.
const std::vector<DownloadFormat> kDownloadFormats = {
    {ex::Format::kBibtex, "bib", "BibTeX", "application/x-bibtex; charset=utf-8"},
    {ex::Format::kRis, "ris", "RIS", "application/x-research-info-systems; charset=utf-8"},
    {ex::Format::kCslJson, "json", "CSL-JSON", "application/vnd.citationstyles.csl+json"},
    {ex::Format::kTix, "tix", "TIX", "text/plain; charset=IBM437"},
};

std::optional<DownloadFormat> DownloadFormatByName(std::string_view name) {
  for (const DownloadFormat& f : kDownloadFormats)
    if (f.name == name) return f;
  return std::nullopt;
}

Download MakeDownload(const DownloadFormat& format, const std::vector<records::BibRecord>& records,
                      std::string_view base) {
  Download d;
  d.content_type = std::string(format.content_type);
  d.file_name = SafeBase(base) + "." + std::string(format.name);
  d.body =
      format.format == ex::Format::kTix ? TixText(records) : ExchangeText(format.format, records);
  return d;
}

}  // namespace tomo::web
