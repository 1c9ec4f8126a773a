// Fuzz target: the bytes as a BibTeX / BibLaTeX file (libbtparse in its parser process), read
// through the import's record source and the mapping into records (fuzz/exchange_input.h says what
// must hold).
#include <cstddef>
#include <cstdint>

#include "fuzz/exchange_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tomo::fuzz::ReadExchangeFile(tomo::exchange::Format::kBibtex, data, size);
  return 0;
}
