// The round trip BibTeX -> record -> BibTeX on the shared sample bibliographies, field by
// field: what does not come back is named in the import report, nothing comes back in another
// field's place, and the fields the record's lines share come back the same where they fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "export/exchange/fidelity.h"
#include "export/exchange/formats.h"

namespace tomo::exchange {
namespace {

TEST(ExchangeFidelity, SharedBibliographiesComeBackWhole) {
  const char* dir = std::getenv("TOMO_SHARED_DATA");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "TOMO_SHARED_DATA is not set";
  FidelityReport total;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
    if (FormatOfPath(f.path().string()) != Format::kBibtex) continue;
    std::ifstream in(f.path(), std::ios::binary);
    ASSERT_TRUE(in) << f.path();
    total.Add(MeasureRoundTrip(Format::kBibtex, in, f.path().filename().string()));
  }
  if (total.entries == 0) GTEST_SKIP() << "no .bib files in " << dir;
  std::cout << total.Table();
  for (const std::string& e : total.examples) std::cout << "  " << e << "\n";
  for (const auto& [name, f] : total.fields) {
    EXPECT_EQ(f.lost, 0u) << name;
    EXPECT_EQ(f.altered, 0u) << name;
    EXPECT_EQ(f.misplaced, 0u) << name;
  }
  for (const char* name :
       {"year", "volume", "number", "pages", "journal", "booktitle", "editor", "url", "doi"}) {
    EXPECT_GE(total.fields[name].SameShare(), 0.99) << name;
  }
}

// The same for RIS files: the record's lines give back what RIS carries.
TEST(ExchangeFidelity, SharedRisFilesComeBackWhole) {
  const char* dir = std::getenv("TOMO_SHARED_DATA");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "TOMO_SHARED_DATA is not set";
  FidelityReport total;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
    if (FormatOfPath(f.path().string()) != Format::kRis) continue;
    std::ifstream in(f.path(), std::ios::binary);
    ASSERT_TRUE(in) << f.path();
    total.Add(MeasureRoundTrip(Format::kRis, in, f.path().filename().string()));
  }
  if (total.entries == 0) GTEST_SKIP() << "no .ris files in " << dir;
  std::cout << total.Table();
  for (const std::string& e : total.examples) std::cout << "  " << e << "\n";
  for (const auto& [name, f] : total.fields) {
    EXPECT_EQ(f.lost, 0u) << name;
    EXPECT_EQ(f.altered, 0u) << name;
    EXPECT_EQ(f.misplaced, 0u) << name;
  }
  for (const char* name : {"year", "volume", "number", "pages", "journal", "url", "doi"}) {
    if (total.fields.count(name)) {
      EXPECT_GE(total.fields[name].SameShare(), 0.99) << name;
    }
  }
}

}  // namespace
}  // namespace tomo::exchange
