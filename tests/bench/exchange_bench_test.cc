// A short run of the exchange benchmark (N = 60): every format writes the generated records
// and imports all of them again into a fresh database; bad options are refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench/exchange_bench.h"
#include "platform/system.h"
#include "tests/support/temp_dir.h"

namespace tomo::bench {
namespace {

TEST(ExchangeBench, EveryFormatGoesOutAndComesBackIn) {
  platform::SetFreeMemoryForTesting(std::int64_t{1} << 24);
  tomo::testing::TempDir dir;
  std::ostringstream out, err;
  EXPECT_EQ(RunExchangeBench({"--n", "60", "--dir", dir.path()}, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  std::istringstream lines(out.str());
  std::string line;
  std::vector<std::string> formats;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    double out_rate = 0, in_rate = 0, bytes = 0;
    if (words >> name >> out_rate >> in_rate >> bytes) {
      formats.push_back(name);
      EXPECT_GT(out_rate, 0) << line;
      EXPECT_GT(in_rate, 0) << line;
      EXPECT_GT(bytes, 60 * 50) << line;
    }
  }
  EXPECT_EQ(formats, (std::vector<std::string>{"tix", "bibtex", "ris", "json"})) << out.str();
  std::ostringstream o2, e2;
  EXPECT_EQ(RunExchangeBench({"--formats", "bib,endnote"}, o2, e2), 2);
  EXPECT_EQ(RunExchangeBench({"--n", "0"}, o2, e2), 2);
  platform::SetFreeMemoryForTesting(std::nullopt);
}

}  // namespace
}  // namespace tomo::bench
