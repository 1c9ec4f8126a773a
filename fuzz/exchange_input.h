// The body of the exchange reader fuzz targets (fuzz_bibtex_reader, fuzz_ris_reader,
// fuzz_csl_json_reader): the input bytes as a file of one format, read entry by entry through
// the import's record source (the format's reader, then the mapping into a record with its
// code page 437 folding and the entry's notes), and every record mapped back into an entry.
//
// What must hold for any bytes: reading ends (each entry takes at least one byte of the file,
// so the steps are bounded by the input's length), every step is a record, a rejected entry
// with its reason, the end or a failure with its reason, and a record's text is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/exchange/formats.h"
#include "formats/exchange/mapping.h"
#include "formats/tix/tix.h"
#include "import/exchange_source.h"

namespace tomo::fuzz {

inline void ReadExchangeFile(exchange::Format format, const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  import::ExchangeRecordSource source(exchange::MakeReader(format, in, "fuzz"),
                                      [] { return std::string("05Mar93");
});
for (std::size_t n = 0; n <= size + 1; ++n) {
  const import::SourceStep step = source.Next();
  switch (step.kind) {
    case import::SourceStep::Kind::kEnd:
      return;
    case import::SourceStep::Kind::kFailed:
      if (step.reason.empty()) __builtin_trap();  // a failure says why
      return;
    case import::SourceStep::Kind::kRejected:
      if (step.reason.empty()) __builtin_trap();  // so does a rejected entry
      break;
    case import::SourceStep::Kind::kRecord: {
      for (const std::string& note : step.notes) {
        if (note.empty()) __builtin_trap();
      }
      const std::string text = tix::TixRecordText(step.record);
      if (text.size() < 4) __builtin_trap();  // every record text ends in "**" CR LF
      exchange::RecordToEntry(step.record);
      break;
    }
  }
}
__builtin_trap();  // more steps than the input has bytes: the reader does not end
}  // namespace tomo::fuzz

}  // namespace tomo::fuzz
