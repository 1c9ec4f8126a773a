// The round trip file -> record -> file on the shared sample bibliographies (BibTeX and RIS),
// field by field: what does not come back is named in the import report, nothing comes back
// in another field's place, and the fields the record's lines share come back the same where
// they fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "formats/exchange/fidelity.h"
#include "formats/exchange/formats.h"
#include "tests/support/shared_data.h"

namespace tomo::exchange {
namespace {

using tomo::testing::SharedDataDir;

// The fidelity of the shared data's files of a format; nullopt when there are none.
std::optional<FidelityReport> SharedFiles(Format format) {
  const std::filesystem::path dir = SharedDataDir();
  FidelityReport total;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
    if (FormatOfPath(f.path().string()) != format) continue;
    std::ifstream in(f.path(), std::ios::binary);
    EXPECT_TRUE(in) << f.path();
    total.Add(MeasureRoundTrip(format, in, f.path().filename().string()));
  }
  if (total.entries == 0) return std::nullopt;
  std::cout << total.Table();
  for (const std::string& e : total.examples) std::cout << "  " << e << "\n";
  return total;
}

void ExpectWhole(FidelityReport& total, const std::vector<const char*>& same_fields) {
  for (const auto& [name, f] : total.fields) {
    EXPECT_EQ(f.lost, 0u) << name;
    EXPECT_EQ(f.altered, 0u) << name;
    EXPECT_EQ(f.misplaced, 0u) << name;
  }
  for (const char* name : same_fields) {
    ASSERT_TRUE(total.fields.count(name)) << name;
    EXPECT_GE(total.fields[name].SameShare(), 0.99) << name;
  }
}

TEST(ExchangeFidelity, SharedBibliographiesComeBackWhole) {
  std::optional<FidelityReport> total = SharedFiles(Format::kBibtex);
  if (!total) GTEST_SKIP() << "no .bib files in " << SharedDataDir();
  ExpectWhole(*total, {"year", "volume", "number", "pages", "journal", "booktitle", "editor", "url",
                       "doi"});
}

TEST(ExchangeFidelity, SharedRisFilesComeBackWhole) {
  std::optional<FidelityReport> total = SharedFiles(Format::kRis);
  if (!total) GTEST_SKIP() << "no .ris files in " << SharedDataDir();
  ExpectWhole(*total, {"year", "volume", "number", "pages", "journal"});
}

}  // namespace
}  // namespace tomo::exchange
