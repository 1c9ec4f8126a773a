// Downloads: records turned into one of the exchange formats by the writers tomotool export
// uses (formats/tix and formats/exchange), with the media type and the file name a browser
// saves them under.
//
//   tix   TOMO/NET's labelled format, the "**" head then one TIX record each; code page 437
//         bytes as stored (the format's own text), served as text/plain; charset=IBM437
//   bib   BibTeX, UTF-8, citation keys made unique within the download
//   ris   RIS tagged lines, UTF-8
//   json  CSL-JSON, an array of CSL items, UTF-8
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/exchange/formats.h"
#include "records/bibrecord.h"

namespace tomo::web {

struct DownloadFormat {
  exchange::Format format;
  std::string_view name;   // the field value and the file extension
  std::string_view label;  // what a link says
  std::string_view content_type;
};
extern const std::vector<DownloadFormat> kDownloadFormats;
// "tix", "bib", "ris", "json"; nullopt for any other name.
std::optional<DownloadFormat> DownloadFormatByName(std::string_view name);

struct Download {
  std::string content_type;
  std::string file_name;  // BASE.EXT
  std::string body;
};
// The records in the format; base names the file (letters, digits, '-' and '_' only: any other
// byte becomes '_').
Download MakeDownload(const DownloadFormat& format, const std::vector<records::BibRecord>& records,
                      std::string_view base);

}  // namespace tomo::web
