// tomotool's command lines in-process: each line's exit code, the first line of its message and
// the usage text that follows it. The lines that are taken get as far as opening a database
// that is not there (exit 1); the others are usage errors (exit 2) and open nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "apps/tomotool/tool.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs tomotool's command lines inside the test process from tables and checks how each one ends.
// Every test hands its table to RunLines, which puts real paths in for the placeholders, calls
// RunTomotool on string streams and compares the exit code, the first error line, the start of the
// usage text and the standard output. The database and the input file are deliberately never made:
// a line that passes the argument checks fails at its first open with 1, while a refused line ends
// with 2. That difference shows whether the arguments were taken.
struct Line {
  std::vector<std::string> args;  // DB, IN: a database and a file that do not exist
  int code;
  std::string first_error_line;
  std::string usage;  // how the usage text after it begins; empty: none follows
};

// Only the beginning of each usage text is given, because RunLines compares it as a prefix; the
// rest may change without touching these tests.
constexpr char kSearchUsage[] = "usage: tomotool search NAME QUERY";
constexpr char kToolUsage[] = "usage: tomotool COMMAND ARGUMENTS";
constexpr char kReportUsage[] = "tomotool report NAME KIND FILE [OPTIONS]: one of";
// DIR stands for the temporary directory, whose real path differs from run to run.
constexpr char kNoDb[] = "tomotool: cannot open DIR/DB: store error 9903: File not found";
constexpr char kNoIn[] = "tomotool: cannot open DIR/IN (DOS error 2)";

// One directory serves the whole table, because no line is expected to create anything in it. The
// checks are EXPECTs, so a failing line does not keep the later ones from running.
void RunLines(const std::vector<Line>& lines) {
  const tomo::testing::TempDir dir;
  for (const Line& l : lines) {
    std::vector<std::string> args;
    std::string shown;
    for (const std::string& a : l.args) {
      // Only an argument that is exactly DB or IN becomes a path. The message text keeps the short
      // form, so a failure shows the line as the table has it.
      args.push_back(a == "DB" || a == "IN" ? dir / a : a);
      shown += a + " ";
    }
    // Standard input is empty, so a line that did read it would meet the end at once.
    std::istringstream in;
    std::ostringstream out, err;
    const int code = tomo::tomotool::RunTomotool(args, in, out, err);
    EXPECT_EQ(code, l.code) << shown << err.str();
    std::string text = err.str();
    // Replaces each occurrence of the path. The loop ends because DIR is too short to contain the
    // path again.
    for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;)
      text.replace(at, dir.path().size(), "DIR");
    const std::size_t end = text.find('\n');
    EXPECT_EQ(text.substr(0, end), l.first_error_line) << shown;
    // A text without a line break needs its own case: npos + 1 wraps round to 0, and substr would
    // return the first line again as the rest.
    const std::string rest = end == std::string::npos ? "" : text.substr(end + 1);
    EXPECT_EQ(rest.substr(0, l.usage.size()), l.usage) << shown << text;
    // An empty usage matches any rest in the comparison above, so here the rest itself must be
    // empty.
    if (l.usage.empty()) {
      EXPECT_EQ(rest, "") << shown;
    }
    // Holds for taken lines too: they fail before there is any result to print.
    EXPECT_EQ(out.str(), "") << shown;
  }
}

// Arguments are judged from left to right, so "--limit x --frob" complains of the limit and
// "--frob --author" of --frob. An option that takes a value takes the next argument whatever it
// looks like: in "--author --title" the prefix is "--title".
TEST(TomotoolArguments, SearchLines) {
  // The limit must fit a signed 32-bit number: 2147483647 is taken, while 2147483648 gets the same
  // message as 0. Another option ends a list of terms, which leaves "--or a --count" one short. A
  // bare "--" does not end it: "--and a -- b" is taken, though a alone would be too few.
  RunLines({
      {{"search", "DB", "--author"}, 2, "tomotool search: --author needs a value", kSearchUsage},
      {{"search", "DB", "--author", "Smi", "--limit", "0"},
       2,
       "tomotool search: --limit needs a count of at least 1: 0",
       kSearchUsage},
      {{"search", "DB", "--author", "Smi", "--limit", "2147483648"},
       2,
       "tomotool search: --limit needs a count of at least 1: 2147483648",
       kSearchUsage},
      {{"search", "DB", "--limit", "x", "--frob"},
       2,
       "tomotool search: --limit needs a count of at least 1: x",
       kSearchUsage},
      {{"search", "DB", "--and", "a", "b", "c", "d", "e"},
       2,
       "tomotool search: --and takes at most 4 terms",
       kSearchUsage},
      {{"search", "DB", "--not", "a", "b", "c"},
       2,
       "tomotool search: --not takes at most 2 terms",
       kSearchUsage},
      {{"search", "DB", "--and", "a"},
       2,
       "tomotool search: --and needs at least two terms that are not blank",
       kSearchUsage},
      {{"search", "DB", "--or", "a", "--count"},
       2,
       "tomotool search: --or needs at least two terms that are not blank",
       kSearchUsage},
      {{"search", "DB", "--not"}, 2, "tomotool search: --not needs a FIND term", kSearchUsage},
      {{"search", "DB", "--tix", "--count", "--author", "x"},
       2,
       "tomotool search: --tix and --count exclude each other",
       kSearchUsage},
      {{"search", "DB", "--author", "x", "--frob"},
       2,
       "tomotool search: unknown option --frob",
       kSearchUsage},
      {{"search", "DB", "--frob", "--author"},
       2,
       "tomotool search: unknown option --frob",
       kSearchUsage},
      {{"search", "DB", "plain"}, 2, "tomotool search: unknown option plain", kSearchUsage},
      {{"search", "DB", "--author", "x", "-h"},
       2,
       "tomotool search: unknown option -h",
       kSearchUsage},
      {{"search", "DB", "--author", "x", "--"},
       2,
       "tomotool search: unknown option --",
       kSearchUsage},
      {{"search", "DB", "--author", "x", "--keywords-only"},
       2,
       "tomotool search: --keywords-only belongs to --and, --or and --not",
       kSearchUsage},
      {{"search", "DB", "--author", "x", "--title", "y"},
       2,
       "tomotool search: only one query option at a time",
       kSearchUsage},
      {{"search", "DB"}, 2, "tomotool search: one query option is needed", kSearchUsage},
      {{"search", "DB", "--count"}, 2, "tomotool search: one query option is needed", kSearchUsage},
      {{"search", "--author", "x"}, 2, "tomotool search: NAME comes first", kSearchUsage},
      {{"search", "DB", "--author", "x", "--queries"},
       2,
       "tomotool search: --queries needs a FILE (- for standard input)",
       kSearchUsage},
      {{"search", "DB", "--author", "  "},
       2,
       "tomotool search: --author needs a prefix that is not blank",
       kSearchUsage},
      {{"search", "DB", "--text", " "},
       2,
       "tomotool search: --text needs a word that is not blank",
       kSearchUsage},
      // Taken: each gets as far as the database.
      {{"search", "DB", "--author", "x"}, 1, kNoDb, ""},
      {{"search", "DB", "--author", "--title"}, 1, kNoDb, ""},
      {{"search", "DB", "--and", "a", "--", "b"}, 1, kNoDb, ""},
      {{"search", "DB", "--not", "a", "b", "--keywords-only", "--tix", "--limit", "5"},
       1,
       kNoDb,
       ""},
      {{"search", "DB", "--count", "--subject", "s", "--limit", "2147483647"}, 1, kNoDb, ""},
  });
}

// Import opens its input before the database: with both absent, the message names IN. Export has
// only the database to open first, so it reports that.
TEST(TomotoolArguments, ImportAndExportLines) {
  // An option left without its value at the end is reported here as unknown, not as lacking a
  // value. The batch size is tested at both ends, with 0 and 1001 refused and 1000 taken. "-h" is
  // taken as a file name and looked for in the working directory, so no file of that name may be
  // there.
  RunLines({
      {{"import", "DB"},
       2,
       "tomotool: import takes NAME FILE [--format F] [--skip-duplicates] [--batch N]",
       kToolUsage},
      {{"import", "DB", "f.tix", "--format"}, 2, "tomotool: unknown option --format", kToolUsage},
      {{"import", "DB", "f.tix", "--format", "xx"},
       2,
       "tomotool: unknown format xx (tix, bib, ris or json)",
       kToolUsage},
      {{"import", "DB", "f.tix", "--batch", "0"},
       2,
       "tomotool: --batch needs a number from 1 to 1000",
       kToolUsage},
      {{"import", "DB", "f.tix", "--batch", "1001"},
       2,
       "tomotool: --batch needs a number from 1 to 1000",
       kToolUsage},
      {{"import", "DB", "f.tix", "--batch", ""},
       2,
       "tomotool: --batch needs a number from 1 to 1000",
       kToolUsage},
      {{"import", "DB", "f.tix", "--batch"}, 2, "tomotool: unknown option --batch", kToolUsage},
      {{"import", "DB", "f.tix", "--frob"}, 2, "tomotool: unknown option --frob", kToolUsage},
      {{"import", "DB", "f.tix", "--"}, 2, "tomotool: unknown option --", kToolUsage},
      {{"import", "DB", "-"}, 2, "tomotool: - needs --format tix|bib|ris|json", kToolUsage},
      {{"import", "DB", "a", "b"}, 2, "tomotool: NAME and FILE are needed", kToolUsage},
      {{"import", "--format", "bib", "DB"}, 2, "tomotool: NAME and FILE are needed", kToolUsage},
      {{"export", "DB", "f.tix", "--skip-duplicates"},
       2,
       "tomotool: unknown option --skip-duplicates",
       kToolUsage},
      {{"export", "DB", "f.tix", "--batch", "3"},
       2,
       "tomotool: unknown option --batch",
       kToolUsage},
      {{"export", "DB", "f.tix", "x"}, 2, "tomotool: NAME and FILE are needed", kToolUsage},
      // Taken: each gets as far as the database.
      {{"import", "DB", "IN", "--batch", "1000", "--skip-duplicates"}, 1, kNoIn, ""},
      {{"import", "DB", "-h", "--format", "ris"}, 1, "tomotool: cannot open -h", ""},
      {{"export", "DB", "-", "--format", "json"}, 1, kNoDb, ""},
  });
}

// Which usage text follows depends on how far the line got: too few arguments bring the general
// one, while a wrong kind or option brings the one for report.
TEST(TomotoolArguments, ReportLines) {
  // Options are read in pairs, so "plain --tab" is one bad option with its value, and the final
  // "--text --tab" gives --text the value "--tab". By itself --tab takes no value but needs
  // --style wp. What is allowed depends on the kind: author refuses --sort 3, while user accepts
  // --sort 2 and layout E but not F.
  RunLines({
      {{"report", "DB", "author", "-", "--frob"},
       2,
       "tomotool: report: --frob needs a value",
       kReportUsage},
      {{"report", "DB", "author", "-", "--frob", "v"},
       2,
       "tomotool: report: bad option --frob v",
       kReportUsage},
      {{"report", "DB", "author", "-", "--sort", "3"},
       2,
       "tomotool: report: bad option --sort 3",
       kReportUsage},
      {{"report", "DB", "user", "-", "--layout", "F"},
       2,
       "tomotool: report: bad option --layout F",
       kReportUsage},
      {{"report", "DB", "author", "-", "--sort"},
       2,
       "tomotool: report: --sort needs a value",
       kReportUsage},
      {{"report", "DB", "bibliography", "-", "--tab"},
       2,
       "tomotool: report: --tab belongs to --style wp",
       kReportUsage},
      {{"report", "DB", "author", "-", "plain"},
       2,
       "tomotool: report: plain needs a value",
       kReportUsage},
      {{"report", "DB", "author", "-", "plain", "--tab"},
       2,
       "tomotool: report: bad option plain --tab",
       kReportUsage},
      {{"report", "DB", "nokind", "-"},
       2,
       "tomotool: unknown KIND nokind (one of author, title, bibliography, titlelist, "
       "authorlist, keywords, delimited, tix, atl, user)",
       kReportUsage},
      {{"report", "DB"}, 2, "tomotool: report takes NAME KIND FILE [OPTIONS]", kToolUsage},
      // Taken: each gets as far as the database.
      {{"report", "DB", "author", "-"}, 1, kNoDb, ""},
      {{"report", "DB", "bibliography", "-", "--style", "wp", "--tab", "--no-tab", "--type", "A",
        "--field", "7", "--text", "--tab"},
       1,
       kNoDb,
       ""},
      {{"report", "DB", "user", "out", "--fields", "123", "--sort", "2", "--layout", "E"},
       1,
       kNoDb,
       ""},
  });
}

}  // namespace
