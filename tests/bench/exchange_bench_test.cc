// A short run of the exchange benchmark (N = 60): every format writes the generated records
// and imports all of them again into a fresh database; bad options are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/exchange_bench.h"
#include "platform/system.h"
#include "tests/support/temp_dir.h"

namespace tomo::bench {
namespace {

// Runs the benchmark once over the four formats and reads its printed table back, so the layout of
// a row (name, two rates, a byte count) is part of what is checked.
TEST(ExchangeBench, EveryFormatGoesOutAndComesBackIn) {
  // 1 << 24 is 16,777,216. The figure holds beyond this call, which is why the last line of the
  // test passes std::nullopt: without it, later tests in the same process would run with this
  // number.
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
    // Picks out the result rows. A heading or blank line fails to give a word followed by three
    // numbers, so it is passed over and needs no check of its own.
    if (words >> name >> out_rate >> in_rate >> bytes) {
      formats.push_back(name);
      EXPECT_GT(out_rate, 0) << line;
      EXPECT_GT(in_rate, 0) << line;
      // 60 records at 50 bytes each make 3000, so a format that wrote little more than empty
      // shells falls short.
      EXPECT_GT(bytes, 60 * 50) << line;
    }
  }
  // Order counts as well as content: a missing, repeated or extra row fails here. The row is named
  // "bibtex" although the option word is "bib".
  EXPECT_EQ(formats, (std::vector<std::string>{"tix", "bibtex", "ris", "json"})) << out.str();
  std::ostringstream o2, e2;
  EXPECT_EQ(RunExchangeBench({"--formats", "bib,endnote"}, o2, e2), 2);
  EXPECT_EQ(RunExchangeBench({"--n", "0"}, o2, e2), 2);
  platform::SetFreeMemoryForTesting(std::nullopt);
}

// Lines refused before anything runs: exit 2 and the reason, or the usage for a word it does
// not take.
TEST(ExchangeBench, RefusedLinesSayWhy) {
  const std::string usage =
      "usage: tomotool bench exchange [--n N] [--dir DIR] [--formats tix,bib,ris,json]\n"
      "       tomotool bench exchange --fidelity FILE...\n";
  // The words are taken from left to right and the first fault decides the message. "--frob
  // --formats endnote" gives the usage because --frob comes first; with the two swapped, the
  // unknown format is named instead.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--formats", "bib,endnote"}, "bench exchange: unknown format endnote\n"},
      {{"--n", "0"}, "bench exchange: --n must be at least 1\n"},
      {{"--n", "x"}, "bench exchange: --n must be at least 1\n"},
      {{"--n"}, usage},
      {{"--dir", "d", "--formats"}, usage},
      {{"--frob"}, usage},
      {{"plain"}, usage},
      {{"--n", "5", "--fidelity", "a.bib"}, usage},
      {{"--frob", "--formats", "endnote"}, usage},
      {{"--formats", "endnote", "--frob"}, "bench exchange: unknown format endnote\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(RunExchangeBench(c.args, out, err), 2) << c.args[0];
    EXPECT_EQ(err.str(), c.err) << c.args[0];
    EXPECT_EQ(out.str(), "") << c.args[0];
  }
}

// The fidelity report of a small file: each field's entries counted by what came back.
TEST(ExchangeBench, FidelityCountsEachFieldOfAFile) {
  tomo::testing::TempDir dir;
  const std::string bib = dir.path() + "/a.bib";
  {
    // The inner block closes the stream, so the text is on disk before the report opens the file.
    std::ofstream f(bib);
    f << "@article{a, author = {Knuth, Don}, title = {T}, journal = {TUGboat}, volume = 6,\n"
         "  number = 4, pages = {469--480}, year = 1985, month = nov}\n"
         "@book{b, editor = {Lamport, Leslie}, title = {U}, publisher = {Addison-Wesley},\n"
         "  address = {Reading, MA}, year = {in press}}\n";
  }
  std::ostringstream out, err;
  ASSERT_EQ(RunExchangeBench({"--fidelity", bib}, out, err), 0) << err.str();
  std::map<std::string, std::vector<int>> rows;  // field -> had, same, reported, lost, ...
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    std::vector<int> counts(6);
    if (words >> name >> counts[0] >> counts[1] >> counts[2] >> counts[3] >> counts[4] >>
        counts[5]) {
      rows[name] = counts;
    }
  }
  for (const char* field : {"author", "editor", "journal", "volume", "number", "pages", "month",
                            "publisher", "address"}) {
    // Must be an ASSERT: operator[] on a missing field would add an empty row and hide that the
    // report never printed it.
    ASSERT_TRUE(rows.count(field)) << field << "\n" << out.str();
    EXPECT_EQ(rows[field], (std::vector<int>{1, 1, 0, 0, 0, 0})) << field;
  }
  // Both entries have a year, hence 2. The book's "in press" is no number and still counts as come
  // back the same.
  EXPECT_EQ(rows["year"], (std::vector<int>{2, 2, 0, 0, 0, 0})) << out.str();
  std::ostringstream o2, e2;
  // A file that can't be read exits with 1; a --fidelity without files is a bad command line and
  // exits with 2.
  EXPECT_EQ(RunExchangeBench({"--fidelity", dir.path() + "/none.bib"}, o2, e2), 1);
  EXPECT_EQ(RunExchangeBench({"--fidelity"}, o2, e2), 2);
}

}  // namespace
}  // namespace tomo::bench
