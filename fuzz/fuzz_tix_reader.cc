// Fuzz target: TIX bytes read record by record through a TixReader over a StringSource. The
// first input byte chooses the reader's block size (1..64), so lines and line ends fall
// across block boundaries; every record read is written back as TIX text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/tix/tix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  tomo::tix::StringSource source(text);
  tomo::tix::TixReader reader(
      source, [] { return std::string("05Mar93"); }, block);
  tomo::records::BibRecord r;
  // Each record takes at least one "**" line, so the input bounds the records.
  for (std::size_t n = 0; n <= size; ++n) {
    if (reader.Next(&r) != tomo::tix::TixReader::Result::kRecord) break;
    const std::string back = tomo::tix::TixRecordText(r);
    if (back.size() < 4) __builtin_trap();  // every record text ends in "**" CR LF
  }
  return 0;
}
