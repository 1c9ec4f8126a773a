// A short benchmark run (N = 200) on a temporary directory: every workload prints a line with
// both figures, the two sides agree on the result counts, and the CSV parses. Also the parts
// the figures rest on: the option parser, the generated records and the full-record text test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/dataset.h"
#include "bench/harness.h"
#include "bench/options.h"
#include "records/bibrecord.h"
#include "tests/support/temp_dir.h"

namespace tomo::bench {
namespace {

using records::BibRecord;
using records::Field;

// Runs the whole benchmark once on a small scale and checks its table and CSV, then tests the
// option parser, the record generator and the text search by direct calls. BenchRun's set-up calls
// RunBench inside the test process and keeps the exit code, both streams and the CSV lines in one
// Run, which its tests only read. Words cuts up the table and Split the CSV, where empty fields
// must survive because columns are found by position. IsNumber then tells a figure from a
// placeholder.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::stringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline gives nothing after a final separator, so "a,b," yields two parts in the loop and the
  // third, empty one here. A CSV row with an empty note needs this to reach its 12 fields.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::stringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// The whole text has to be used up by strtod: "1.5x" stops at the x and is refused, and "-" is
// refused because nothing in it converts.
bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

class BenchRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Inside namespace tomo::bench, plain testing means tomo::testing, so GoogleTest's own names
    // need the leading colons of ::testing.
    run_ = new Run;
    // The directory lasts only until this function returns, so the CSV is read into run_ here and
    // the tests never open the file.
    testing::TempDir dir;
    std::string csv = dir / "figures.csv";
    // No --workloads is given, so all twelve run; the tests below count on that.
    run_->result = RunBench(
        {"--n", "200", "--dir", dir / "work", "--csv", csv, "--readers", "2", "--seed", "7"},
        run_->out, run_->err, {TOMOTOOL_PATH, "bench"});
    std::ifstream in(csv);
    std::string line;
    while (std::getline(in, line)) run_->csv.push_back(line);
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  struct Run {
    // Starts at -1 so that a run that never delivered a result cannot pass for the expected 0.
    int result = -1;
    std::ostringstream out, err;
    std::vector<std::string> csv;
  };
  static Run* run_;
};
BenchRun::Run* BenchRun::run_ = nullptr;

// Table lines: N, workload, description words, pool, unit, ours, SQLite, ratio, ahead, system
// calls per operation of both sides, maybe a note. The pool is the first word after the
// description that names one.
TEST_F(BenchRun, EveryWorkloadPrintsBothFiguresAndTheSidesAgree) {
  EXPECT_EQ(run_->result, 0) << run_->err.str();
  EXPECT_EQ(run_->err.str(), "");
  EXPECT_EQ(run_->out.str().find("results differ"), std::string::npos) << run_->out.str();
  EXPECT_EQ(run_->out.str().find("passes found different counts"), std::string::npos);
  const std::set<std::string> pools = {"app", "large", "-"};
  std::set<std::string> complete;
  std::stringstream in(run_->out.str());
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> w = Words(line);
    // Passes over headings and other text: a row of figures starts with the record count 200 and a
    // workload name such as W3, and has at least ten words.
    if (w.size() < 10 || w[0] != "200" || w[1].size() < 2 || w[1][0] != 'W') continue;
    // The description starts at word 2 and has at least one word, so the search for the pool
    // starts at 3. In "200 W3 exact author one lock app ..." it stops at p = 6, which puts the
    // unit at 7, our figure at 8, SQLite's at 9, the ratio at 10 and the yes or no at 11.
    std::size_t p = 3;
    while (p < w.size() && pools.count(w[p]) == 0) ++p;
    // Also catches a row that names no pool, since p then equals the number of words. It has to
    // come before the indexed reads below.
    ASSERT_LT(p + 5, w.size()) << line;
    const std::string& ours = w[p + 2];
    const std::string& sqlite = w[p + 3];
    const std::string& ratio = w[p + 4];
    EXPECT_TRUE(IsNumber(sqlite)) << line;
    EXPECT_TRUE(IsNumber(ours) && IsNumber(ratio)) << line;
    EXPECT_TRUE(w[p + 5] == "yes" || w[p + 5] == "no") << line;
    complete.insert(w[1]);
  }
  // A workload may print several rows; the set keeps its name once, so this finds a workload with
  // no row at all.
  EXPECT_EQ(complete, (std::set<std::string>{"W1", "W2", "W3", "W4", "W5", "W6", "W7", "W8", "W9",
                                             "W10", "W11", "W12"}))
      << run_->out.str();
}

TEST_F(BenchRun, CsvParses) {
  ASSERT_FALSE(run_->csv.empty());
  EXPECT_EQ(run_->csv[0],
            "n,workload,what,pool,unit,ours,sqlite,ratio,ahead,ours_syscalls,sqlite_syscalls,note");
  std::set<std::string> workloads;
  // Starts at 1 because row 0 is the heading. The positions used below follow that heading: 3 is
  // the pool, 5 to 7 the two figures and their ratio, 8 the yes or no, 9 and 10 the system calls.
  for (std::size_t i = 1; i < run_->csv.size(); ++i) {
    std::vector<std::string> f = Split(run_->csv[i], ',');
    ASSERT_EQ(f.size(), 12u) << run_->csv[i];
    EXPECT_EQ(f[0], "200");
    EXPECT_TRUE(IsNumber(f[6])) << run_->csv[i];
    EXPECT_TRUE(IsNumber(f[5]) && IsNumber(f[7])) << run_->csv[i];
    EXPECT_TRUE(f[8] == "yes" || f[8] == "no") << run_->csv[i];
    EXPECT_TRUE(f[3] == "app" || f[3] == "large") << run_->csv[i];
    // Every store workload except the file sizes, the W8 readers and the tool processes of
    // W9 and W10 counts system calls.
    if (f[4] != "bytes" && f[4] != "ms" && f[2].rfind("reader", 0) != 0 && f[1] != "W9" &&
        f[1] != "W10") {
      EXPECT_TRUE(IsNumber(f[9]) && IsNumber(f[10])) << run_->csv[i];
    }
    workloads.insert(f[1]);
  }
  EXPECT_EQ(workloads.size(), 12u);
}

// Beside the per-step rows of W3 to W6, the rows read under one lock per range appear in both
// pools (their match counts are held against SQLite's like every other row's).
TEST_F(BenchRun, OneLockRowsStandBesideThePerStepRows) {
  // These must equal the CSV's what column word for word; a renamed row would leave its set of
  // pools empty and fail here.
  const std::vector<std::string> rows = {"exact author one lock", "author prefix one lock",
                                         "keyword one lock", "scan in runs of slots"};
  for (const std::string& what : rows) {
    std::set<std::string> pools;
    for (std::size_t i = 1; i < run_->csv.size(); ++i) {
      std::vector<std::string> f = Split(run_->csv[i], ',');
      if (f.size() == 12 && f[2] == what) pools.insert(f[3]);
    }
    EXPECT_EQ(pools, (std::set<std::string>{"app", "large"})) << what;
  }
}

TEST(BenchOptions, BadArgumentsAreRefusedWithUsage) {
  // One bad entry spoils a whole list: "100,x" and "W0,W1" are refused although 100 and W1 are
  // valid by themselves.
  const std::vector<std::vector<std::string>> cases = {
      {"--n"},
      {"--n", "0"},
      {"--n", "100,x"},
      {"--workloads", "W13"},
      {"--workloads", "W0,W1"},
      {"--readers", "0"},
      {"--seed", "-1"},
      {"--frobnicate"},
  };
  for (const auto& args : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(RunBench(args, out, err), 2) << args[0];
    EXPECT_NE(err.str().find("usage: bench"), std::string::npos) << args[0];
    EXPECT_EQ(out.str(), "") << args[0];
  }
}

// Each refused line's explanation, word for word; and the help, in full.
TEST(BenchOptions, EachRefusalSaysWhy) {
  // Where a line has two faults, the first from the left is reported. --help does not end the
  // parsing, so a bad option after it is still refused, and for a bad list entry only that entry
  // is named, x and not 100,x.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--n"}, "--n needs a value"},
      {{"--seed", "1", "--csv"}, "--csv needs a value"},
      {{"--n", "0"}, "--n: not a record count from 1 to 10000000: 0"},
      {{"--n", "10000001"}, "--n: not a record count from 1 to 10000000: 10000001"},
      {{"--n", "100,x"}, "--n: not a record count from 1 to 10000000: x"},
      {{"--n", ""}, "--n: empty list"},
      {{"--workloads", "W13"}, "--workloads: not one of W1..W12: W13"},
      {{"--workloads", ""}, "--workloads: empty list"},
      {{"--readers", "65"}, "--readers: not a count from 1 to 64: 65"},
      {{"--seed", "-1"}, "--seed: not a non-negative number: -1"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"plain"}, "unknown option plain"},
      {{"--help", "--"}, "unknown option --"},
      {{"--readers", "0", "--frob"}, "--readers: not a count from 1 to 64: 0"},
      {{"--frob", "--readers", "0"}, "unknown option --frob"},
  };
  for (const auto& c : cases) {
    std::string error;
    // Each line is tried twice: ParseOptions gives the bare reason, and RunBench adds the "bench:
    // " in front and the usage text after it.
    EXPECT_FALSE(ParseOptions(c.args, error)) << c.args[0];
    EXPECT_EQ(error, c.error) << c.args[0];
    std::ostringstream out, err;
    EXPECT_EQ(RunBench(c.args, out, err), 2) << c.args[0];
    EXPECT_EQ(err.str(), "bench: " + c.error + "\n" + kUsage) << c.args[0];
  }
  // Help is recognised between other valid options too, and then RunBench prints the usage text
  // and returns 0 instead of running anything.
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--seed", "3", "-h", "--n", "5"}}) {
    std::string error;
    const auto o = ParseOptions(help, error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->help);
    std::ostringstream out, err;
    EXPECT_EQ(RunBench(help, out, err), 0);
    EXPECT_EQ(out.str(), kUsage);
  }
  // The checks above compare the output with kUsage itself and would pass with any wording; this
  // one fixes the text.
  EXPECT_EQ(
      std::string(kUsage),
      "usage: bench [--n LIST] [--csv FILE] [--dir DIR] [--workloads W1,W3,...]\n"
      "             [--readers K] [--seed S] [--help]\n"
      "  --n LIST        record counts, comma separated (default 10000,100000)\n"
      "  --csv FILE      also write the figures as CSV to FILE\n"
      "  --dir DIR       work directory (kept); default a fresh temporary one, removed after\n"
      "  --workloads L   which of W1..W12 to run (default all)\n"
      "  --readers K     reader processes of W8 (default 3)\n"
      "  --seed S        seed of the generated records and queries (default 1)\n");
}

TEST(BenchOptions, ValuesAreTaken) {
  std::string error;
  // Workloads are accepted with a capital W, a small w or the bare number, and the set puts them
  // in order: "W3,w1,5" becomes 1, 3, 5.
  auto o = ParseOptions({"--n", "10,20", "--workloads", "W3,w1,5", "--readers", "4", "--seed", "9",
                         "--csv", "x.csv", "--dir", "d"},
                        error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->sizes, (std::vector<std::int64_t>{10, 20}));
  EXPECT_EQ(o->workloads, (std::set<int>{1, 3, 5}));
  EXPECT_EQ(o->readers, 4);
  EXPECT_EQ(o->seed, 9u);
  EXPECT_EQ(o->csv_path, "x.csv");
  EXPECT_EQ(o->dir, "d");
  auto defaults = ParseOptions({}, error);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->sizes, (std::vector<std::int64_t>{10'000, 100'000}));
  EXPECT_EQ(defaults->workloads.size(), 12u);
}

TEST(BenchRecords, SameSeedAndIndexGiveTheSameRecord) {
  // Made twice from the same seed and index, a record must be equal; a step of one in either the
  // index (41 to 42) or the seed (3 to 4) must change it.
  EXPECT_EQ(MakeRecord(3, 41), MakeRecord(3, 41));
  EXPECT_NE(MakeRecord(3, 41), MakeRecord(3, 42));
  EXPECT_NE(MakeRecord(3, 41), MakeRecord(4, 41));
}

TEST(BenchRecords, RecordsAreLiveWithDistinctIndexedKeywords) {
  for (std::int64_t i = 0; i < 300; ++i) {
    BibRecord r = MakeRecord(1, i);
    EXPECT_EQ(r.DeleteMark(), 0);
    EXPECT_FALSE(r.Text(Field::kAuthor1).empty());
    EXPECT_FALSE(r.Text(Field::kTitle1).empty());
    std::vector<std::string> words = IndexedKeywords(r);
    // The set drops duplicates, so equal sizes mean that no indexed keyword occurs twice in the
    // record.
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size())
        << r.Text(Field::kKeywords);
    BibRecord clean;
    // The clean copy holds nothing after the end of each text, so it can equal the generated
    // record only if that has no stray bytes there either.
    records::CopyRecordClean(clean, r);
    EXPECT_EQ(clean, r) << "generated record " << i << " has bytes after a text's end";
  }
}

TEST(BenchScan, RecordHasTextLooksInTheTwentySearchedFieldsOnly) {
  struct Case {
    Field field;
    const char* text;
    const char* term;
    bool found;
  };
  // Each row fills one field of an empty record, so a match can only come from that field. Terms
  // are given in capitals and the field's text in any case. In code page 437, 0x84 is a small a
  // with umlaut and 0x8E its capital, a pair that ASCII case rules would miss.
  const Case cases[] = {
      {Field::kAuthor1, "Smith, J.", "SMITH", true},
      {Field::kPublisher2, "Oxford Univ. Press", "OXFORD", true},
      {Field::kSubject, "Particles", "ART", true},  // inside a word
      {Field::kNote10, "last line", "LAST LINE", true},
      {Field::kKeywords, "cats; dogs", "DOGS", true},
      {Field::kTitle3, "abc", "ABCD", false},  // longer than the field
      {Field::kValue, "12.50", "12.50", false},
      {Field::kCreated, "05Mar93", "MAR", false},
      {Field::kLocation, "\x84quator", "\x8E", true},  // code page 437 case table
  };
  for (const Case& c : cases) {
    BibRecord r;
    r.SetText(c.field, c.text);
    EXPECT_EQ(RecordHasText(c.term, r.data()), c.found) << c.text << " / " << c.term;
  }
  EXPECT_FALSE(RecordHasText("A", BibRecord().data()));  // empty fields never match
}

TEST(BenchScan, OverlongLengthByteIsCutToTheField) {
  // Keywords (70 characters) is followed by OwnerStamp and Created, which are not searched.
  BibRecord r;
  r.SetText(Field::kKeywords, "cats");
  // Serves as bait: this text lies beyond Keywords in the record, so finding it would mean that
  // the search ran past the field.
  r.SetText(Field::kCreated, "05Mar93");
  // The length byte sits at the field's offset, before the text. It now claims 255 characters
  // where the field holds 70, so the search has to stop at 70; CATS at the start is still found.
  r.data()[records::Describe(Field::kKeywords).offset] = 255;
  EXPECT_TRUE(RecordHasText("CATS", r.data()));
  EXPECT_FALSE(RecordHasText("05MAR93", r.data()));
}

}  // namespace
}  // namespace tomo::bench
