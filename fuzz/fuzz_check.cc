// Fuzz target: mutated NAME.DAT / NAME.IX (fileblock_input.h) through the fileblock checker,
// once with the bibliographic key rules and layout and once generic (no expected entries),
// and the report formatted. The checker must stay bounded and never crash on garbage.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fileblock_input.h"
#include "records/bib_rules.h"
#include "store/check/checker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace check = tomo::store::check;
  const tomo::fuzz::FileblockInput in = tomo::fuzz::SplitFileblockInput(data, size);
  const std::string name = tomo::fuzz::WriteFileblock(in);

  check::CheckOptions bib;
  bib.layout = tomo::tomotool::BibLayout();
  const check::Report a = check::CheckFileblock(name, tomo::tomotool::BibExpectedKeys, bib);
  check::FormatReport(a);

  check::CheckOptions generic;
  generic.listLimit = 3;
  const check::Report b = check::CheckFileblock(
      name, [](std::span<const std::uint8_t>) { return std::vector<check::KeyEntry>{}; }, generic);
  const std::string text = check::FormatReport(b);
  // A report that found something says so.
  if (!b.Sound() && text.empty()) __builtin_trap();
  return 0;
}
