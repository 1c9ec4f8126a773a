// tomotool search run as a subprocess: usage, the indexed and scanning searches on a small
// database, the output forms, and agreement with the search core over the shared samples.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "screens/search/search_screens.h"
#include "search/boolean.h"
#include "search/record_test.h"
#include "search/search_core.h"
#include "store/isam.h"
#include "tests/session/session_support.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace se = tomo::search;
namespace st = tomo::store;

using RunResult = tomo::testing::ProgramResult;

// The environment variable wins over the fallback beside the source tree. Nothing here checks that
// the directory exists: the callers test each sample file and skip when none is found.
std::string SharedData() {
  if (const char* d = std::getenv("TOMO_SHARED_DATA")) return d;
  return std::string(TOMO_SOURCE_DIR) + "/../shared/data";
}

// The record numbers at the start of the output lines.
std::vector<st::RecNo> NumbersOf(const std::string& out) {
  // Order and repeats are kept, because the tests compare both: a record found under two keys
  // appears twice. Each line must begin with a number, since std::stoi throws on anything else. So
  // this reads the citation output, not --tix output or the "> LINE" blocks of --queries.
  std::vector<st::RecNo> n;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) n.push_back(std::stoi(line.substr(0, line.find('\t'))));
  return n;
}

// GoogleTest builds a new fixture for every test, so each one has its own directory and the fixed
// names BOOKS, in.tix and queries.txt cannot collide between tests.
class SearchTool : public ::testing::Test {
 protected:
  // Gives the program no input text. Tests that feed lines through "-" call RunProgram themselves
  // with a pointer to the text.
  RunResult Run(const std::vector<std::string>& args) {
    return tomo::testing::RunProgram(TOMOTOOL_PATH, args, dir_.path());
  }
  // Callable once per test, since the name is fixed and create refuses a database that exists. The
  // files go in one after another, so their order decides the record numbers. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string MakeDb(const std::vector<std::string>& tix_files) {
    const std::string db = dir_ / "BOOKS";
    EXPECT_EQ(Run({"create", db}).code, 0);
    for (const std::string& f : tix_files) {
      const RunResult r = Run({"import", db, f});
      EXPECT_EQ(r.code, 0) << r.err;
    }
    return db;
  }
  std::string WriteTix(const std::string& text) {
    const std::string path = dir_ / "in.tix";
    // Binary mode keeps the CR LF pairs as written. The unnamed stream closes at the end of this
    // statement, so the file is complete before the path is handed to import.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  tomo::testing::TempDir dir_;
};

// The four records get the numbers 1 to 4 in this order, and the expected lists below are written
// in those numbers. A record put in anywhere but at the end shifts them. The texts overlap on
// purpose: "smith" occurs in all four, but begins the author key of 2, 3 and 4 alone.
const char kSmall[] =
    "**\r\n"
    "A1: Jones-Smith, K.\r\nT1: Waves\r\nPB: Clarendon\r\nP2: Oxford Univ. Press\r\n**\r\n"
    "A1: Smithson, A.\r\nT1: Particles and art\r\nSU: Particles\r\nDE: computers compilers\r\n"
    "**\r\n"
    "A1: SMITH\r\nT1: Optics\r\nCL: QC 355\r\nN5: about the cat and the dog\r\n**\r\n"
    "A1: Smith, John\r\nA2: Doe, Jane\r\nT1: A study\r\nPB: Example Press\r\nDE: computing\r\n"
    "**\r\n";

TEST_F(SearchTool, SearchesOfEveryKind) {
  const std::string db = MakeDb({WriteTix(kSmall)});
  struct Case {
    std::vector<std::string> args;
    std::vector<st::RecNo> expected;
  };
  // The indexed searches (author, title, keyword) answer in key order, one number per matching
  // key; the scanning ones answer in record order. --not takes the records with the first term and
  // drops those with the second: "smith" is in 1, 2, 3 and 4, "optics" in 3, which leaves 1, 2, 4.
  // With --keywords-only "study" finds nothing, as it stands in the title of record 4, so
  // "computers" alone gives 2.
  const Case cases[] = {
      {{"--author", "smith"}, {3, 4, 2}},  // SMITH, SMITH, JOHN, SMITHSON, A.; not JONES-SMITH
      {{"--keyword", "comp"}, {2, 2, 4}},  // COMPILERS, COMPUTERS (one record), COMPUTING
      {{"--title", "PART"}, {2}},
      {{"--publisher", "oxford"}, {1}},  // Publisher2
      {{"--subject", "art"}, {2}},       // inside PARTICLES
      {{"--location", "355"}, {3}},
      {{"--text", "the cat"}, {3}},  // a note line
      {{"--and", "cat", "dog"}, {3}},
      {{"--or", "waves", "optics"}, {1, 3}},
      {{"--not", "smith", "optics"}, {1, 2, 4}},
      {{"--not", "particles"}, {2}},
      {{"--or", "computers", "study", "--keywords-only"}, {2}},
      {{"--author", "smith", "--limit", "2"}, {3, 4}},
      {{"--text", "a", "--limit", "1"}, {1}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"search", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << c.args[0] << " " << c.args[1] << r.err;
    EXPECT_EQ(NumbersOf(r.out), c.expected) << c.args[0] << " " << c.args[1];
  }
  // No match: exit 1, nothing printed.
  for (const std::vector<std::string>& none : {std::vector<std::string>{"--author", "zz"},
                                               {"--text", "absent"},
                                               {"--and", "cat", "art"}}) {
    // The --and case has both words in the database but in different records, "cat" in 3 and "art"
    // in 2, so it fails if the terms are matched across records.
    std::vector<std::string> args = {"search", db};
    args.insert(args.end(), none.begin(), none.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << none[1];
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(SearchTool, OutputForms) {
  const std::string db = MakeDb({WriteTix(kSmall)});
  // The query holds a blank and is one argument. The comma and the "j" narrow the three SMITH keys
  // to record 4.
  RunResult r = Run({"search", db, "--author", "smith, j"});
  EXPECT_EQ(r.code, 0);
  // The brief citation: author part, title part, publisher part run together.
  EXPECT_EQ(r.out, "4\tSmith, John Doe, Jane.A study.Example Press.\n");
  r = Run({"search", db, "--author", "smith", "--count"});
  EXPECT_EQ(r.out, "3\n");
  // A count of zero is still printed, but the exit code stays that of a search without a match, so
  // a script can test either.
  r = Run({"search", db, "--author", "zz", "--count"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "0\n");
  // "press" is found in both publisher fields: P2 of record 1 and PB of record 4. Those are the
  // two records the import below must count.
  r = Run({"search", db, "--publisher", "press", "--tix"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, 4), "**\r\n");
  EXPECT_NE(r.out.find("P2: Oxford Univ. Press\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("A1: Smith, John\r\nA2: Doe, Jane\r\n"), std::string::npos);
  // The TIX output is read back by import as the same two records.
  const std::string tix = dir_ / "out.tix";
  std::ofstream(tix, std::ios::binary) << r.out;
  const std::string copy = dir_ / "COPY";
  ASSERT_EQ(Run({"create", copy}).code, 0);
  EXPECT_EQ(Run({"import", copy, tix}).out, "2 records added\n");
}

TEST_F(SearchTool, BadUsageExitsTwo) {
  const std::string db = MakeDb({WriteTix(kSmall)});
  // The database is a real one, so exit code 2 can come from the arguments alone. The limits sit
  // at their edges: --and refuses one term and five, --not refuses none and three, --limit refuses
  // 0 and a word. --tix with --count, and --keywords-only without a boolean search, are options
  // that do not go together.
  const std::vector<std::vector<std::string>> cases = {
      {db},
      {"--author", "x"},
      {db, "--author"},
      {db, "--author", "   "},
      {db, "--author", "a", "--title", "b"},
      {db, "--and", "cat"},
      {db, "--or"},
      {db, "--not"},
      {db, "--and", "a", "b", "c", "d", "e"},
      {db, "--not", "a", "b", "c"},
      {db, "--author", "a", "--limit", "0"},
      {db, "--author", "a", "--limit", "x"},
      {db, "--author", "a", "--tix", "--count"},
      {db, "--author", "a", "--keywords-only"},
      {db, "--frobnicate"},
  };
  for (const auto& a : cases) {
    std::vector<std::string> args = {"search"};
    args.insert(args.end(), a.begin(), a.end());
    const RunResult r = Run(args);
    std::string line;
    for (const std::string& s : a) line += s + " ";
    EXPECT_EQ(r.code, 2) << line;
    EXPECT_NE(r.err.find("usage: tomotool search"), std::string::npos) << line;
    // Standard output stays empty on a usage error, so a command reading it through a pipe never
    // takes the usage text for results.
    EXPECT_EQ(r.out, "") << line;
  }
  EXPECT_EQ(Run({"search", "--help"}).code, 0);
  // The arguments are well formed here and the database is what fails, so the code is 1 and not 2.
  const RunResult missing = Run({"search", dir_ / "NOPE", "--author", "a"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

// The tool and the core give the same record numbers in the same order on real data.
// Many queries in one run: each line's block is "> LINE" and then exactly what the same query
// prints as a command of its own; the words of a line split at blanks (quotes keep them
// together) or at TABs; a bad line is reported and the others still answered.
TEST_F(SearchTool, ManyQueriesGiveOneBlockEachAsTheirOwnRunsWould) {
  const std::string db = MakeDb({WriteTix(kSmall)});
  struct Case {
    std::string line;
    std::vector<std::string> args;  // the same query on the command line
  };
  // The second and third lines give the same query in two ways: quotes keep "smith, j" together,
  // and a line with a TAB is split at the TAB, so its blank stays inside the value.
  const Case cases[] = {
      {"--author smith", {"--author", "smith"}},
      {"--author \"smith, j\"", {"--author", "smith, j"}},
      {"--author\tsmith, j", {"--author", "smith, j"}},
      {"--keyword comp --limit 2", {"--keyword", "comp", "--limit", "2"}},
      {"--and cat dog", {"--and", "cat", "dog"}},
      {"--text \"the cat\"", {"--text", "the cat"}},
      {"--or computers study --keywords-only", {"--or", "computers", "study", "--keywords-only"}},
      {"--author zz", {"--author", "zz"}},  // no match: an empty block
      {"--publisher press --tix", {"--publisher", "press", "--tix"}},
  };
  std::string lines = "\n";  // blank lines make no block
  std::string expected;
  for (const Case& c : cases) {
    // The lines end in CR LF while the expected echo ends in LF alone, so the reader must drop the
    // CR before it echoes or parses the line.
    lines += c.line + "\r\n";
    std::vector<std::string> args = {"search", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The expected text comes from the single runs, so a change to an output form needs no change
    // here. Their exit codes are not compared: "--author zz" exits 1 as a command of its own, yet
    // the whole run below must exit 0.
    expected += "> " + c.line + "\n" + Run(args).out;
  }
  const std::string file = dir_ / "queries.txt";
  std::ofstream(file, std::ios::binary) << lines;
  RunResult r = Run({"search", db, "--queries", file});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  r = tomo::testing::RunProgram(TOMOTOOL_PATH, {"search", db, "--queries", "-"}, dir_.path(),
                                &lines);
  EXPECT_EQ(r.out, expected);
  // Options given with --queries apply to every line.
  const std::string two = "--author smith\n--keyword comp\n";
  r = tomo::testing::RunProgram(TOMOTOOL_PATH, {"search", db, "--count", "--queries", "-"},
                                dir_.path(), &two);
  // Both counts are 3 for different reasons: "smith" begins the keys of three records, while
  // "comp" begins three keys of two records, since record 2 has two of them.
  EXPECT_EQ(r.out, "> --author smith\n3\n> --keyword comp\n3\n");
  // A line that is no query: its block stays empty, the error names the line, exit 2.
  const std::string bad = "--author smith --count\n--author\n--frobnicate\n--title part --count\n";
  r = tomo::testing::RunProgram(TOMOTOOL_PATH, {"search", db, "--queries", "-"}, dir_.path(), &bad);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out,
            "> --author smith --count\n3\n> --author\n> --frobnicate\n> --title part "
            "--count\n1\n");
  EXPECT_NE(r.err.find("line 2: --author needs a value"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 3: unknown option --frobnicate"), std::string::npos) << r.err;
  // No query file, or no NAME: nothing answered.
  r = Run({"search", db, "--queries", dir_ / "none.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos);
  EXPECT_EQ(r.out, "");
  // In turn: --queries without its file, no database name, and --queries given twice.
  for (const std::vector<std::string>& a : {std::vector<std::string>{"search", db, "--queries"},
                                            {"search", "--queries", file},
                                            {"search", db, "--queries", file, "--queries", file}}) {
    EXPECT_EQ(Run(a).code, 2) << a.back();
  }
}

TEST_F(SearchTool, ManyKeyPrefixesGiveOneBlockEach) {
  const std::string db = MakeDb({WriteTix(kSmall)});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "smith"}, {"1", "smith, j"}, {"1", "zz"}, {"3", "comp"}, {"4", "smith"}, {"2", "a s"}};
  // The key number is an argument of the command, not part of a line, so the prefixes are grouped
  // into one run per key.
  for (const std::string key : {"1", "2", "3", "4"}) {
    std::string lines;
    std::string expected;
    for (const auto& [k, prefix] : cases) {
      if (k != key) continue;
      // Here the whole line is the prefix and is not split at blanks, unlike the lines of search
      // --queries: "smith, j" and "a s" need no quotes.
      lines += prefix + "\n";
      expected += "> " + prefix + "\n" + Run({"keys", db, key, prefix}).out;
    }
    const RunResult r = tomo::testing::RunProgram(
        TOMOTOOL_PATH, {"keys", db, key, "--queries", "-"}, dir_.path(), &lines);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected) << "key " << key;
    // An echoed prefix has no TAB, but a listed entry has one. Without this check a key whose
    // blocks were all empty on both sides would pass.
    EXPECT_NE(r.out.find('\t'), std::string::npos) << "key " << key;  // something was listed
  }
  // A prefix on the command line and --queries exclude each other (2); a query file that is not
  // there is a failed run (1).
  EXPECT_EQ(Run({"keys", db, "1", "smith", "--queries", "-"}).code, 2);
  EXPECT_EQ(Run({"keys", db, "1", "--queries", dir_ / "none.txt"}).code, 1);
}

TEST_F(SearchTool, AgreesWithTheCoreOnTheSharedSamples) {
  std::vector<std::string> files;
  // The test runs with whichever samples are present and is skipped if there are none.
  for (const char* f : {"texbook1.tix", "printing-history.tix", "biblatex-examples.tix"}) {
    const std::string p = SharedData() + "/" + f;
    if (std::filesystem::exists(p)) files.push_back(p);
  }
  if (files.empty()) GTEST_SKIP() << "no shared data at " << SharedData();
  const std::string db = MakeDb(files);

  // A key_no other than 0 selects the indexed search on that key, and target and boolean are then
  // unused. With 0 the records are scanned, and boolean counts when target is kBoolean.
  struct Query {
    std::vector<std::string> args;
    int key_no = 0;
    se::ScanTarget target = se::ScanTarget::kFull;
    se::BooleanQuery boolean{};
  };
  // full is the opposite of --keywords-only: false limits the terms to the keywords, as in the
  // --or query below.
  auto boolean = [](se::Connector c, std::array<std::string, 4> t, bool full) {
    se::BooleanQuery q;
    q.connector = c;
    for (std::size_t i = 0; i < 4; ++i) q.terms[i] = se::BooleanTerm(t[i]);
    q.full_record = full;
    return q;
  };
  const std::vector<Query> queries = {
      {{"--author", "kn"}, 1},
      {{"--author", "a"}, 1},
      {{"--title", "the"}, 2},
      {{"--keyword", "pri"}, 3},
      {{"--publisher", "addison"}, 0, se::ScanTarget::kPublisher},
      {{"--location", "0-"}, 0, se::ScanTarget::kLocation},
      {{"--subject", "art"}, 0, se::ScanTarget::kSubject},
      {{"--text", "printing"}, 0, se::ScanTarget::kFull},
      {{"--and", "tex", "book"},
       0,
       se::ScanTarget::kBoolean,
       boolean(se::Connector::kAnd, {"tex", "book", "", ""}, true)},
      {{"--not", "print", "history"},
       0,
       se::ScanTarget::kBoolean,
       boolean(se::Connector::kNot, {"print", "history", "", ""}, true)},
      {{"--or", "primary", "secondary", "--keywords-only"},
       0,
       se::ScanTarget::kBoolean,
       boolean(se::Connector::kOr, {"primary", "secondary", "", ""}, false)},
  };
  // The tool's runs are all finished before this process opens the database below, so the two
  // never have it open together.
  std::vector<std::vector<st::RecNo>> from_tool;
  for (const Query& q : queries) {
    std::vector<std::string> args = {"search", db};
    args.insert(args.end(), q.args.begin(), q.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << q.args[0] << " " << q.args[1] << r.err;
    from_tool.push_back(NumbersOf(r.out));
  }

  // The store must be initialized before a file is opened. It reports failure through
  // IsamSucceeded and not through a return value, so the state is asked after each of the two
  // calls.
  st::BTInitIsam(1, tomo::platform::FreeMemory() - 1'000'000, false);
  ASSERT_TRUE(st::IsamSucceeded());
  st::Fileblock* fb = nullptr;
  st::FileblockOpen(fb, db, false, false, false, true);
  ASSERT_TRUE(st::IsamSucceeded());
  // Gathers the scan's matches in the order they are reported, which gives them the same shape as
  // the list CollectPrefix fills.
  struct Collector : se::ScanObserver {
    std::vector<st::RecNo> got;
    bool Match(st::RecNo j, const tomo::records::BibRecord&) override {
      got.push_back(j);
      return true;
    }
  };
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Query& q = queries[i];
    std::vector<st::RecNo> core;
    // args[1] is the raw text the tool was given. It passes through IndexedQuery or ScanQuery
    // first, since the core functions take a prepared query.
    if (q.key_no != 0) {
      ASSERT_EQ(se::CollectPrefix(fb, q.key_no, se::IndexedQuery(q.args[1]), 1'000'000, core, {}),
                0);
    } else {
      Collector c;
      const se::TextFinder finder(se::ScanQuery(q.args[1]));
      const se::BooleanMatcher matcher(q.boolean);
      // The predicate gets the raw bytes of a record. A boolean query is decided by the matcher,
      // and the finder built from its first term is then ignored; the other targets use the finder
      // on their own fields.
      se::ScanRecords(fb,
                      [&](const std::uint8_t* r) {
                        return q.target == se::ScanTarget::kBoolean
                                   ? matcher.Matches(r)
                                   : se::TargetHasText(q.target, finder, r);
                      },
                      c, {});
      core = c.got;
    }
    // Two empty lists would compare equal, so a query that finds nothing in the samples must fail
    // here.
    EXPECT_FALSE(core.empty()) << q.args[1];
    EXPECT_EQ(from_tool[i], core) << q.args[0] << " " << q.args[1];
  }
  // The file is closed before the store is shut down, the reverse of the order in which they were
  // started.
  st::FileblockClose(fb);
  st::IsamShutdown();
}

// The screens and the tool on one database made from the shared samples: the same record
// numbers in the same order (the screens keep at most 1000 of them).
TEST_F(SearchTool, AgreesWithTheScreensOnTheSharedSamples) {
  std::vector<std::string> files;
  for (const char* f : {"texbook1.tix", "printing-history.tix", "biblatex-examples.tix"}) {
    const std::string p = SharedData() + "/" + f;
    if (std::filesystem::exists(p)) files.push_back(p);
  }
  if (files.empty()) GTEST_SKIP() << "no shared data at " << SharedData();
  tomo::session::testing::Installation inst;
  inst.AddStandardUsers();
  // The database lies in the installation's directory, where the screens work, so MakeDb, which
  // uses dir_, does not serve here.
  const std::string db = inst / "BOOKS";
  ASSERT_EQ(Run({"create", db}).code, 0);
  for (const std::string& f : files) ASSERT_EQ(Run({"import", db, f}).code, 0);

  struct Query {
    std::vector<std::string> args;  // of the tool
    std::string keys;               // of the screens, after the log-in ('\r' Enter, '\x1b' Esc)
  };
  // The keys mirror the options: after SB come A, N or O for the connector, then the terms, then F
  // for the full record or K for keywords only. The strings are split after \x1b because F is a
  // hex digit and would otherwise be read as part of the escape.
  const std::vector<Query> queries = {
      {{"--author", "kn"}, "SAkn\r"},
      {{"--author", "a"}, "SAa\r"},
      {{"--title", "the"}, "STthe\r"},
      {{"--keyword", "pri"}, "SKpri\r"},
      {{"--publisher", "addison"}, "SPaddison\r"},
      {{"--location", "0-"}, "SL0-\r"},
      {{"--subject", "art"}, "SSart\r"},
      {{"--text", "printing"}, "SFprinting\r"},
      {{"--and", "tex", "book"},
       "SBAtex\rbook\x1b"
       "FS"},
      {{"--not", "print", "history"}, "SBNprint\rhistory\rFS"},
      {{"--or", "primary", "secondary", "--keywords-only"},
       "SBOprimary\rsecondary\x1b"
       "KS"},
  };
  for (const Query& q : queries) {
    std::vector<std::string> args = {"search", db};
    args.insert(args.end(), q.args.begin(), q.args.end());
    const RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << q.args[0] << " " << q.args[1] << r.err;
    std::vector<st::RecNo> tool = NumbersOf(r.out);

    // Each query gets a session of its own from log-in on, so no match set of an earlier query
    // carries over. The keys are queued first, and Go then runs the session through them.
    tomo::session::testing::TomonetRun run(inst);
    run.Login("ADMIN", "admin5").Keys(q.keys);
    run.display.Idle(1000);  // the scans' looks for a key find none
    run.Go();
    // The screens run inside this process, so their result is read from the search state itself
    // and not from the display. The entries are copied before the next session can replace them.
    const se::MatchSet& m = se::TheSearchState().matches;
    std::vector<st::RecNo> screen(m.entries.begin(), m.entries.begin() + m.Browsable());
    // The tool has no such limit by itself, so its list is cut to the length the screens keep:
    // 1200 numbers would become the first 1000. The screens' count must then have reached the
    // limit too, which shows that their list was cut and did not merely end early.
    if (tool.size() > static_cast<std::size_t>(se::kMatchLimit)) {
      tool.resize(static_cast<std::size_t>(se::kMatchLimit));
      EXPECT_GT(m.count, se::kMatchLimit - 1) << q.keys;
    }
    EXPECT_FALSE(screen.empty()) << q.keys;
    EXPECT_EQ(screen, tool) << q.keys;
  }
}

}  // namespace
