// tomotool run as a subprocess: usage errors, open errors, create/import/check of the shared
// sample files, export round trips, inspection output, damage found by check, and rebuild;
// the exchange formats (BibTeX, RIS, CSL-JSON): the sample files, round trips, duplicates,
// standard input and output, and the exit codes of imports that bring in part or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/exchange/packing.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using RunResult = tomo::testing::ProgramResult;
using tomo::testing::ReadWholeFile;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class TomotoolTest : public ::testing::Test {
 protected:
  // Runs tomotool with args; stdout and stderr are collected through files of the temp dir.
  // input is what standard input reads.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return tomo::testing::RunProgram(TOMOTOOL_PATH, args, dir_.path(), &input);
  }

  std::string Db(const std::string& name) { return dir_ / name; }

  // create + import of a TIX text; the database name is returned.
  std::string MakeDb(const std::string& name, const std::string& tix) {
    const std::string path = dir_ / (name + ".tix");
    WriteFile(path, tix);
    EXPECT_EQ(Run({"create", Db(name)}).code, 0);
    RunResult r = Run({"import", Db(name), path});
    EXPECT_EQ(r.code, 0) << r.err;
    return Db(name);
  }

  // Runs each command: each is refused as the security database's, TOMOSEC.* keep every byte.
  void ExpectSecurityRefusals(const std::vector<std::vector<std::string>>& commands) {
    const std::string sec = dir_ / "TOMOSEC";
    const std::string data = ReadWholeFile(sec + ".DAT"), index = ReadWholeFile(sec + ".IX");
    for (const auto& args : commands) {
      const std::string what = args[0] + " " + args[1];
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 1) << what;
      EXPECT_NE(r.err.find("is the security database"), std::string::npos) << what << r.err;
      EXPECT_EQ(ReadWholeFile(sec + ".DAT"), data) << what;
      EXPECT_EQ(ReadWholeFile(sec + ".IX"), index) << what;
    }
  }

  tomo::testing::TempDir dir_;
};

std::string SharedData() {
  if (const char* d = std::getenv("TOMO_SHARED_DATA")) return d;
  return std::string(TOMO_SOURCE_DIR) + "/../shared/data";
}

// Records in a TIX text by the reading rules: lines after the first that are "**" with only
// blanks around it (a tag line holding "**" is a field).
int TixRecordCount(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    std::erase_if(line, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
    n += line == "**";
  }
  return n;
}

const char kSmallTix[] =
    "**\r\n"
    "A1: Jones, Mary\r\nT1: Catalogues in practice\r\nDE: cataloguing; indexing x\r\n"
    "DT: 05Mar93\r\n**\r\n"
    "A1: Smith, John\r\nT1: Indexing\r\nDE: INDEXING\r\nDT: 06Mar93\r\n**\r\n"
    "A1: Jonson, Ben\r\nT1: Volpone\r\nDT: 07Mar93\r\nN1: A note.\r\n**\r\n";

void Poke(const std::string& path, std::size_t at, char value) {
  std::string b = ReadWholeFile(path);
  ASSERT_LT(at, b.size());
  b[at] = value;
  WriteFile(path, b);
}

// ---- usage -------------------------------------------------------------------------------------

TEST_F(TomotoolTest, UsageErrorsExitTwoWithTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"create"},
      {"create", "a", "b"},
      {"import", "a"},
      {"keys", "a"},
      {"keys", "a", "5"},
      {"keys", "a", "one"},
      {"dump", "a", "x"},
  };
  for (const auto& args : cases) {
    RunResult r = Run(args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(r.code, 2) << line;
    EXPECT_NE(r.err.find("usage: tomotool COMMAND"), std::string::npos) << line << r.err;
    EXPECT_EQ(r.out, "") << line;
  }
}

TEST_F(TomotoolTest, HelpListsEveryCommand) {
  RunResult r = Run({"help"});
  EXPECT_EQ(r.code, 0);
  for (const char* c : {"create", "import", "export", "check", "rebuild", "dump", "keys"}) {
    std::string want = "tomotool ";  // built by appending (GCC 12 warns on + here)
    want.append(c).append(" NAME");
    EXPECT_NE(r.out.find(want), std::string::npos) << c;
  }
}

// ---- errors ------------------------------------------------------------------------------------

TEST_F(TomotoolTest, OpenErrorsNameTheStoreNumberAndText) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dump", Db("NONE"), "1"}, {"keys", Db("NONE"), "1"}, {"rebuild", Db("NONE")}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_NE(r.err.find("store error 9903: File not found"), std::string::npos) << r.err;
  }
  // A data file left with its update flag set: the store's 10010, and what to do about it.
  const std::string db = MakeDb("FLAG", kSmallTix);
  Poke(db + ".DAT", 20, 1);
  RunResult flag = Run({"dump", db, "1"});
  EXPECT_EQ(flag.code, 1);
  EXPECT_NE(flag.err.find("store error 10010: File defect, that can be corrected by rebuild"),
            std::string::npos)
      << flag.err;
  EXPECT_NE(flag.err.find("tfix"), std::string::npos) << flag.err;

  // A database without either file does not exist: no damage report, the usage exit code.
  RunResult check = Run({"check", Db("NONE")});
  EXPECT_EQ(check.code, 2);
  EXPECT_NE(check.err.find("no such database"), std::string::npos) << check.err;
  EXPECT_EQ(check.out.find("damaged"), std::string::npos) << check.out;
  // One whose index is there without its data file is damaged, and says so.
  const std::string half = MakeDb("HALF", kSmallTix);
  std::filesystem::remove(half + ".DAT");
  RunResult damaged = Run({"check", half});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.out.find("data file cannot be read"), std::string::npos) << damaged.out;
}

TEST_F(TomotoolTest, CreateRefusesAnExistingDatabase) {
  const std::string db = MakeDb("KEEP", kSmallTix);
  // Any name the store spells as KEEP.DAT: blanks removed, any case, an extension replaced.
  for (const std::string& name :
       std::vector<std::string>{db, Db("keep"), Db("K EEP"), Db("Keep.dat")}) {
    RunResult r = Run({"create", name});
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << name << r.err;
  }
  RunResult keys = Run({"keys", db, "1"});
  EXPECT_NE(keys.out.find("SMITH, JOHN"), std::string::npos) << "records survived";
}

TEST_F(TomotoolTest, ImportOfAMissingFileFails) {
  ASSERT_EQ(Run({"create", Db("A")}).code, 0);
  RunResult r = Run({"import", Db("A"), dir_ / "none.tix"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

// A directory named as the exchange file opens but cannot be read: the import fails, it does
// not report "0 records added" as a whole import of an empty file.
TEST_F(TomotoolTest, ImportOfADirectoryFails) {
  ASSERT_EQ(Run({"create", Db("A")}).code, 0);
  std::filesystem::create_directory(dir_ / "refs.bib");
  for (const char* format : {"tix", "bib", "ris", "json"}) {
    RunResult r = Run({"import", Db("A"), dir_ / "refs.bib", "--format", format});
    EXPECT_EQ(r.code, 1) << format << ": " << r.out;
    EXPECT_NE(r.err.find("tomotool: "), std::string::npos) << format;
  }
  RunResult r = Run({"import", Db("A"), dir_ / "refs.bib"});
  EXPECT_NE(r.err.find("could not be read"), std::string::npos) << r.err;
}

// An export or report whose FILE is a file of the database itself (in any case) is refused
// and the database stays whole, instead of being replaced by the text written.
TEST_F(TomotoolTest, ExportOverAFileOfTheDatabaseIsRefused) {
  const std::string db = MakeDb("S", kSmallTix);
  const std::string dat = ReadWholeFile(db + ".DAT"), ix = ReadWholeFile(db + ".IX");
  for (const std::string file : {"S.DAT", "s.dat", "S.IX", "S.DIA"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", db, dir_ / file, "--format", "tix"},
          std::vector<std::string>{"export", db, dir_ / file, "--format", "bib"},
          std::vector<std::string>{"report", db, "author", dir_ / file}}) {
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 1) << file << " " << args[0] << " " << args.back() << ": " << r.out;
    }
  }
  EXPECT_EQ(ReadWholeFile(db + ".DAT"), dat);
  EXPECT_EQ(ReadWholeFile(db + ".IX"), ix);
  EXPECT_EQ(Run({"check", db}).code, 0);
}

// An output file whose name was planted as a link, or as a second name of another file,
// carries nothing into the file it reaches: refused with the reason, exit 1.
TEST_F(TomotoolTest, OutputsThroughPlantedNamesAreRefused) {
  const std::string db = MakeDb("S", kSmallTix);
  const std::string secret = dir_ / "TOMOSEC.DAT";
  WriteFile(secret, "users");
  struct Plant {
    const char* name;
    bool hard;
    const char* reason;
  };
  const Plant plants[] = {{"LINK.TXT", false, "it is a link to another file"},
                          {"SECOND.TXT", true, "the file has other names (hard links)"}};
  for (const Plant& p : plants) {
    const std::string at = dir_ / p.name;
    if (p.hard) {
      std::filesystem::create_hard_link(secret, at);
    } else {
      std::filesystem::create_symlink(secret, at);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", db, at, "--format", "tix"},
          std::vector<std::string>{"export", db, at, "--format", "ris"},
          std::vector<std::string>{"report", db, "author", at},
          std::vector<std::string>{"report", db, "keywords", at}}) {
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 1) << p.name << " " << args[0] << " " << args[3];
      EXPECT_NE(r.err.find(p.reason), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(ReadWholeFile(secret), "users");
}

// Record text given as an argument is typed in UTF-8 and compared in code page 437, as the
// importers store it: a search, a bibliography's text and a keys prefix find accented names;
// a character that code page 437 has no form for is a usage error that names it.
TEST_F(TomotoolTest, RecordTextArgumentsAreReadAsUtf8) {
  const std::string db =
      MakeDb("ACC",
             "**\r\n"
             "A1: G\x82rard, Jean\r\nT1: \x90tudes\r\nDE: caf\x82\r\nDT: 05Mar93\r\n"
             "**\r\n"
             "A1: Gerard, Paul\r\nT1: Essays\r\nDT: 05Mar93\r\n**\r\n"
             "A1: L\xA2"
             "dz, Anna\r\nT1: Cities\r\nDT: 05Mar93\r\n**\r\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // what standard output begins with
  };
  const Case cases[] = {
      {{"search", db, "--author", "g\xC3\xA9rard", "--count"}, 0, "2\n"},  // as tomonet: 2
      {{"search", db, "--text", "\xC3\xA9", "--count"}, 0, "3\n"},         // E, any accent
      {{"search", db, "--and", "g\xC3\xA9rard", "caf\xC3\xA9", "--count"}, 0, "1\n"},
      // A letter code page 437 lacks is searched as its near form, as it was imported.
      {{"search", db, "--author",
        "\xC5\x81\xC3\xB3"
        "d\xC5\xBA",
        "--count"},
       0,
       "1\n"},
      {{"search", db, "--author",
        "l\xC3\xB3"
        "dz",
        "--count"},
       0,
       "1\n"},
      {{"keys", db, "1", "g\xC3\xA9"}, 0, "1\tGERARD, JEAN\n2\tGERARD, PAUL\n"},
      {{"report", db, "bibliography", dir_ / "B.TXT", "--field", "author", "--text",
        "g\xC3\xA9rard"},
       0,
       "2 records written\n"},
      {{"search", db, "--author", "\xD0\xB6"}, 2, ""},
      {{"search", db, "--and", "cat", "\xE2\x98\x83"}, 2, ""},
      {{"report", db, "bibliography", "-", "--text", "\xD0\xB6"}, 2, ""},
      {{"keys", db, "1", "\xD0\xB6"}, 2, ""},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[2] << " " << c.args[3] << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args[3];
    if (c.code == 2) {
      EXPECT_NE(r.err.find("has no form in code page 437"), std::string::npos) << r.err;
    }
  }
}

// The word-processor bibliography writes what the screen writes after "TAB before the author?"
// Yes (--tab) or No (the default, or --no-tab): the last of the two counts.
TEST_F(TomotoolTest, WordProcessorBibliographyWritesTheTabWhenAsked) {
  const std::string db =
      MakeDb("WP", "**\r\nA1: Smith, J.\r\nT1: A study\r\nN1: On birds\r\nDT: 05Mar93\r\n**\r\n");
  const std::vector<std::string> base = {"report",  db,          "bibliography", "-",
                                         "--field", "author",    "--text",       "smith",
                                         "--type",  "annotated", "--style",      "wp"};
  const std::string without = "\r\nSmith, J.A study.\r\nOn birds\r\n";
  const std::string with = "\r\n\tSmith, J.A study.\r\n\tOn birds\r\n";
  struct Case {
    std::vector<std::string> extra;
    std::string out;
  };
  const Case cases[] = {
      {{}, without},
      {{"--no-tab"}, without},
      {{"--tab"}, with},
      {{"--tab", "--no-tab"}, without},
      {{"--no-tab", "--tab"}, with},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << (c.extra.empty() ? "default" : c.extra.back());
  }
  // The TAB belongs to the word-processor style.
  std::vector<std::string> ascii = base;
  ascii.back() = "ascii";
  ascii.push_back("--tab");
  EXPECT_EQ(Run(ascii).code, 2);
}

TEST_F(TomotoolTest, DumpOfARecordBeyondTheFileFails) {
  const std::string db = MakeDb("S", kSmallTix);
  for (const char* n : {"0", "4", "-1"}) {
    RunResult r = Run({"dump", db, n});
    EXPECT_EQ(r.code, 1) << n;
    EXPECT_NE(r.err.find("records 1..3"), std::string::npos) << r.err;
  }
}

// ---- sample files ------------------------------------------------------------------------------

TEST_F(TomotoolTest, SampleFilesImportCheckAndRoundTrip) {
  const std::string data = SharedData();
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "no shared sample data at " << data;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().extension() != ".tix") continue;
    ++files;
    const std::string source = entry.path().string();
    const std::string base = entry.path().stem().string();
    const std::string a = Db(base + "_A"), b = Db(base + "_B");
    ASSERT_EQ(Run({"create", a}).code, 0);
    RunResult imp = Run({"import", a, source});
    ASSERT_EQ(imp.code, 0) << imp.err;
    const int records = TixRecordCount(ReadWholeFile(source));
    EXPECT_EQ(imp.out, std::to_string(records) + " records added\n");

    RunResult check = Run({"check", a});
    EXPECT_EQ(check.code, 0) << base << "\n" << check.out;
    EXPECT_NE(check.out.find("sound: " + std::to_string(records) + " records"), std::string::npos)
        << check.out;

    const std::string tixA = dir_ / (base + "_A.TIX"), tixB = dir_ / (base + "_B.TIX");
    RunResult exp = Run({"export", a, tixA});
    ASSERT_EQ(exp.code, 0) << exp.err;
    EXPECT_EQ(exp.out, std::to_string(records) + " records exported\n");
    ASSERT_EQ(Run({"create", b}).code, 0);
    ASSERT_EQ(Run({"import", b, tixA}).code, 0);
    ASSERT_EQ(Run({"export", b, tixB}).code, 0);
    const std::string first = ReadWholeFile(tixA);
    EXPECT_EQ(first.substr(0, 4), "**\r\n");
    EXPECT_EQ(TixRecordCount(first), records);
    EXPECT_EQ(first, ReadWholeFile(tixB)) << base << ": export, import, export differs";
    EXPECT_EQ(Run({"check", b}).code, 0);
  }
  EXPECT_GT(files, 0);
}

// Lines (CR LF) of a text.
std::size_t CrLfLines(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2) ++n;
  return n;
}

TEST_F(TomotoolTest, ReportsOfTheSampleFilesHaveALinePerRecord) {
  const std::string data = SharedData();
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "no shared sample data at " << data;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().extension() != ".tix") continue;
    const std::string base = entry.path().stem().string();
    const std::string db = Db(base);
    ASSERT_EQ(Run({"create", db}).code, 0);
    ASSERT_EQ(Run({"import", db, entry.path().string()}).code, 0);
    const std::size_t records =
        static_cast<std::size_t>(TixRecordCount(ReadWholeFile(entry.path())));
    struct Case {
      const char* kind;
      std::size_t head;  // lines before the records' lines
    };
    for (const Case& c :
         {Case{"titlelist", 2}, Case{"authorlist", 2}, Case{"atl", 2}, Case{"delimited", 0}}) {
      const std::string file = dir_ / (base + "." + c.kind);
      RunResult r = Run({"report", db, c.kind, file});
      ASSERT_EQ(r.code, 0) << base << " " << c.kind << ": " << r.err;
      EXPECT_EQ(r.out, std::to_string(records) + " records written\n") << c.kind;
      EXPECT_EQ(CrLfLines(ReadWholeFile(file)), c.head + records) << base << " " << c.kind;
    }
    for (const char* kind : {"author", "title", "keywords", "user", "bibliography"}) {
      RunResult r = Run({"report", db, kind, dir_ / (base + "." + kind)});
      EXPECT_EQ(r.code, 0) << base << " " << kind << ": " << r.err;
    }
    // The tix report is the export.
    ASSERT_EQ(Run({"export", db, dir_ / "E.TIX"}).code, 0);
    ASSERT_EQ(Run({"report", db, "tix", dir_ / "R.TIX"}).code, 0);
    EXPECT_EQ(ReadWholeFile(dir_ / "R.TIX"), ReadWholeFile(dir_ / "E.TIX"));
  }
}

TEST_F(TomotoolTest, ReportOptionsStandardOutputAndNoMatch) {
  const std::string db = MakeDb("S", kSmallTix);
  RunResult r = Run({"report", db, "bibliography", "-", "--field", "full", "--text", "06mar",
                     "--type", "labelled"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "**\r\nA1: Smith, John\r\nT1: Indexing\r\nDE: INDEXING\r\nDT: 06Mar93\r\n**\r\n");
  EXPECT_EQ(r.err, "1 records written\n");

  r = Run({"report", db, "user", "-", "--fields", "21", "--layout", "c", "--sort", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            " Catalogues in practice. Jones, Mary.\r\n\r\n Indexing. Smith, John.\r\n\r\n"
            " Volpone. Jonson, Ben.\r\n\r\n");

  const std::string none = dir_ / "NONE.TXT";
  r = Run({"report", db, "bibliography", none, "--field", "author", "--text", "zzz"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "0 records written (no match: no file left)\n");
  EXPECT_FALSE(std::filesystem::exists(none));

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"report", db, "shelf", "-"},
        {"report", db, "user", "-", "--layout", "F"},
        {"report", db, "bibliography", "-", "--field"},
        {"report", db, "bibliography", "-", "--type", "odd"}}) {
    EXPECT_EQ(Run(bad).code, 2) << bad[2] << " " << bad.back();
  }
  r = Run({"report", db, "tix", dir_ / "no-such-dir/X.TIX"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("failed: store error"), std::string::npos) << r.err;
}

TEST_F(TomotoolTest, ReportHelpListsTheKindsAndAShortReportIsAUsageError) {
  for (const std::vector<std::string>& help : {std::vector<std::string>{"report", "--help"},
                                               {"report", "BOOKS", "--help"},
                                               {"report", "BOOKS", "help"}}) {
    RunResult r = Run(help);
    EXPECT_EQ(r.code, 0) << help[1] << r.err;
    EXPECT_NE(r.out.find("KIND: author"), std::string::npos) << help[1] << r.out;
    EXPECT_NE(r.out.find("--type full|annotated|brief|labelled"), std::string::npos);
  }
  RunResult r = Run({"report", "BOOKS", "author"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("usage: tomotool COMMAND"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// ---- inspection --------------------------------------------------------------------------------

TEST_F(TomotoolTest, DumpShowsFieldsAndKeys) {
  const std::string db = MakeDb("S", kSmallTix);
  RunResult r = Run({"dump", db, "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line :
       {"record 1: live\n", "Author1     Jones, Mary\n", "Title1      Catalogues in practice\n",
        "Created     05Mar93\n", "key 1       JONES, MARY\n", "key 2       CATALOGUES IN P\n",
        "key 3       CATALOGUING\n", "key 3       INDEXING\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("key 3       X\n"), std::string::npos) << "one-letter words get no key";
}

TEST_F(TomotoolTest, KeysListsEntriesInOrderFromAPrefix) {
  const std::string db = MakeDb("S", kSmallTix);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"1"}, "1\tJONES, MARY\n3\tJONSON, BEN\n2\tSMITH, JOHN\n"},
      {{"1", "jon"}, "1\tJONES, MARY\n3\tJONSON, BEN\n"},
      {{"1", "JONS"}, "3\tJONSON, BEN\n"},
      {{"1", "ZZ"}, ""},
      {{"3"}, "1\tCATALOGUING\n1\tINDEXING\n2\tINDEXING\n"},
      {{"2", "IN"}, "2\tINDEXING\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"keys", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  // Key 4 is packed: shown escaped and unpacked; a prefix is packed the same way.
  RunResult k4 = Run({"keys", db, "4", "jonson"});
  EXPECT_EQ(k4.code, 0);
  EXPECT_NE(k4.out.find("3\t"), std::string::npos) << k4.out;
  EXPECT_NE(k4.out.find("\tJONSON, BENVOLPON"), std::string::npos) << k4.out;
  EXPECT_EQ(k4.out.find("1\t"), std::string::npos) << k4.out;
}

TEST_F(TomotoolTest, ExportIsInAuthorTitleOrder) {
  const std::string db = MakeDb("S", kSmallTix);
  const std::string out = dir_ / "ORDER.TIX";
  ASSERT_EQ(Run({"export", db, out}).code, 0);
  const std::string text = ReadWholeFile(out);
  const auto jones = text.find("A1: Jones"), jonson = text.find("A1: Jonson"),
             smith = text.find("A1: Smith");
  ASSERT_NE(smith, std::string::npos);
  EXPECT_LT(jones, jonson);
  EXPECT_LT(jonson, smith);
}

// ---- damage and rebuild ------------------------------------------------------------------------

constexpr std::size_t kKey2HeaderOffset = 62 * 15 + 564;  // after key 1's column
constexpr std::size_t kEntryCountField = 22;
constexpr std::size_t kIndexSlot = 3 * (62 * 15 + 564) + (62 * 20 + 564);  // four key columns
constexpr std::size_t kFirstKeyByte = 2 + 4 + 4 + 4 + 1;  // count, leftmost, ref, child, length

TEST_F(TomotoolTest, CheckNamesTheFaultOfADamagedDatabase) {
  struct Case {
    const char* what;
    std::string file;
    std::size_t offset;
    char value;
    const char* finding;
  };
  const std::vector<Case> cases = {
      {"entry count", ".IX", kKey2HeaderOffset + kEntryCountField, 9, "EntryCount wrong"},
      {"update flag", ".DAT", 20, 1, "update flag set"},
      {"chain head", ".DAT", 0, 5, "erased-record chain link out of range"},
      {"page size", ".IX", 12, 1, "key header PageSize invalid"},
      // key 1's root leaf (page 1): "JONES, MARY" becomes "AONES, MARY"
      {"missing", ".IX", kIndexSlot + kFirstKeyByte, 'A', "missing index entry: key 1: \"JONES"},
      {"stale", ".IX", kIndexSlot + kFirstKeyByte, 'A', "stale index entry: key 1: \"AONES"},
  };
  for (const Case& c : cases) {
    std::string name = "D";  // appended, not added: GCC 12 warns wrongly on "D" + string
    name.append(std::to_string(&c - cases.data()));
    const std::string db = MakeDb(name, kSmallTix);
    Poke(db + c.file, c.offset, c.value);
    RunResult r = Run({"check", db});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
  }
}

TEST_F(TomotoolTest, CheckNeverWrites) {
  const std::string db = MakeDb("RO", kSmallTix);
  Poke(db + ".IX", kKey2HeaderOffset + kEntryCountField, 9);
  const std::string data = ReadWholeFile(db + ".DAT"), index = ReadWholeFile(db + ".IX");
  EXPECT_EQ(Run({"check", db}).code, 1);
  EXPECT_EQ(ReadWholeFile(db + ".DAT"), data);
  EXPECT_EQ(ReadWholeFile(db + ".IX"), index);
}

TEST_F(TomotoolTest, RebuildRestoresADamagedIndex) {
  const std::string db = MakeDb("R", kSmallTix);
  std::vector<std::string> before;
  for (const char* k : {"1", "2", "3", "4"}) before.push_back(Run({"keys", db, k}).out);
  Poke(db + ".IX", kKey2HeaderOffset + kEntryCountField, 9);
  ASSERT_EQ(Run({"check", db}).code, 1);

  RunResult r = Run({"rebuild", db});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "3 records indexed\n");
  RunResult check = Run({"check", db});
  EXPECT_EQ(check.code, 0) << check.out;
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(Run({"keys", db, std::to_string(k)}).out, before[k - 1]) << "key " << k;
  }
}

TEST_F(TomotoolTest, ImportTwiceAddsEveryRecordTwice) {
  const std::string db = MakeDb("T", kSmallTix);
  RunResult r = Run({"import", db, dir_ / "T.tix"});
  EXPECT_EQ(r.out, "3 records added\n");
  RunResult check = Run({"check", db});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("sound: 6 records"), std::string::npos) << check.out;
}

// ---- damaged and hostile files -----------------------------------------------------------------

void PokeI32(const std::string& path, std::size_t at, std::int32_t value) {
  for (int i = 0; i < 4; ++i) {
    Poke(path, at + static_cast<std::size_t>(i),
         static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i)));
  }
}

// A damaged header field of the data file, under every command that opens the database: exit 1
// with the store's 10010 and its text, in bounded time, and not a byte written to either file.
TEST_F(TomotoolTest, DamagedHeaderFieldsEndInTheStoreErrorWithoutWrites) {
  struct Field {
    const char* what;
    std::size_t offset;
    std::int32_t value;
  };
  const Field fields[] = {
      {"RecordLength 40000", 12, 40000},
      {"RecordLength 4096", 12, 4096},
      {"RecordLength 76", 12, 76},
      {"HighestRecord 0", 8, 0},
      {"HighestRecord -1", 8, -1},
      {"HighestRecord 0x7fffffff", 8, 0x7fffffff},
      {"HighestRecord 0x7ffffffe", 8, 0x7ffffffe},
  };
  WriteFile(dir_ / "one.tix", "**\r\nA1: One, Only\r\nT1: A single record\r\n**\r\n");
  const std::string db = MakeDb("H", kSmallTix);
  const std::string data = ReadWholeFile(db + ".DAT"), index = ReadWholeFile(db + ".IX");
  const std::vector<std::vector<std::string>> commands = {
      {"dump", db, "1"}, {"export", db, dir_ / "out.tix"}, {"rebuild", db},
      {"keys", db, "1"}, {"import", db, dir_ / "one.tix"},
  };
  for (const Field& f : fields) {
    WriteFile(db + ".DAT", data);
    PokeI32(db + ".DAT", f.offset, f.value);
    const std::string damaged = ReadWholeFile(db + ".DAT");
    for (const auto& args : commands) {
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 1) << f.what << " " << args[0] << r.out;
      EXPECT_NE(r.err.find("store error 10010: File defect, that can be corrected by rebuild"),
                std::string::npos)
          << f.what << " " << args[0] << r.err;
      EXPECT_EQ(ReadWholeFile(db + ".DAT"), damaged) << f.what << " " << args[0];
      EXPECT_EQ(ReadWholeFile(db + ".IX"), index) << f.what << " " << args[0];
    }
    if (f.offset == 12) {
      EXPECT_NE(Run({"dump", db, "1"}).err.find("holds records of " + std::to_string(f.value)),
                std::string::npos)
          << f.what;
    }
  }
}

// Without its index file a database is refused with 10010 like a damaged data file, but the
// explanation names the missing index, not the data file.
TEST_F(TomotoolTest, AMissingIndexFileIsNamedAsTheCauseOfTheRefusal) {
  const std::string db = MakeDb("X", kSmallTix);
  const std::string data = ReadWholeFile(db + ".DAT");
  std::filesystem::remove(db + ".IX");
  for (const char* command : {"rebuild", "dump"}) {
    std::vector<std::string> args = {command, db};
    if (args[0] == "dump") args.push_back("1");
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_NE(r.err.find("store error 10010"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("X.IX does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not closed cleanly"), std::string::npos) << r.err;
    EXPECT_EQ(ReadWholeFile(db + ".DAT"), data);
  }
}

// A coordination file NAME.DIA without its marker is not the store's to cut back (10180): the
// explanation names it and the cure, deleting it while no station works on the database, after
// which the database opens with every record.
TEST_F(TomotoolTest, ADamagedCoordinationFileIsNamedWithItsCure) {
  const std::string db = MakeDb("C", kSmallTix);
  ASSERT_TRUE(std::filesystem::exists(db + ".DIA"));
  Poke(db + ".DIA", 1, '\x55');
  RunResult r = Run({"dump", db, "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("store error 10180"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(db + ".DIA, the coordination file, is damaged"), std::string::npos) << r.err;
  std::filesystem::remove(db + ".DIA");
  EXPECT_NE(Run({"check", db}).out.find("sound: 3 records"), std::string::npos);
  EXPECT_EQ(Run({"dump", db, "1"}).code, 0);
}

// A file of the database that is a symbolic link is refused with 9908 and a line that names it;
// the file the link points at is not written.
TEST_F(TomotoolTest, ALinkAmongTheFilesOfADatabaseIsRefusedByName) {
  const std::string db = MakeDb("L", kSmallTix);
  WriteFile(dir_ / "victim.txt", "not coordination data");
  for (const char* ext : {".DIA", ".DAT"}) {
    const std::string path = db + ext;
    const std::string kept = path + ".kept";
    if (std::filesystem::exists(path)) std::filesystem::rename(path, kept);
    std::filesystem::create_symlink(dir_ / "victim.txt", path);
    RunResult r = Run({"import", db, dir_ / "L.tix"});
    EXPECT_EQ(r.code, 1) << ext;
    EXPECT_NE(r.err.find("store error 9908"), std::string::npos) << ext << r.err;
    EXPECT_NE(r.err.find(path + " is a symbolic link"), std::string::npos) << ext << r.err;
    EXPECT_EQ(ReadWholeFile(dir_ / "victim.txt"), "not coordination data") << ext;
    std::filesystem::remove(path);
    if (std::filesystem::exists(kept)) std::filesystem::rename(kept, path);
  }
  EXPECT_EQ(Run({"check", db}).code, 0);
}

// The bytes of record offsets 5..34 that make a security record: name, password, stamp and level
// at their packed places. Written as the 40 six-bit characters of a TIX "LI" line, they land on
// exactly those bytes of a 76-byte slot when the record is stored as a security record.
std::string ForgedLiLine() {
  std::string want(30, '\0');
  const auto pack = [&](std::size_t at, std::size_t n, const std::string& text) {
    if (at >= 5) want[at - 5] = static_cast<char>(n);  // the name's length byte is LI's own
    std::size_t bit = 0;
    for (char ch : text) {
      const auto code = static_cast<std::uint8_t>(ch - 0x20);
      for (int b = 5; b >= 0; --b, ++bit) {
        if (code >> b & 1) want[at - 4 + bit / 8] |= static_cast<char>(0x80 >> (bit % 8));
      }
    }
  };
  pack(4, 12, "FORGER");
  pack(17, 11, "PW");
  pack(29, 3, "FRG");
  want[33 - 5] = 5;  // SecLevel 5
  std::string line;
  for (std::size_t g = 0; g < 40; ++g) {
    std::uint8_t code = 0;
    for (std::size_t bit = 6 * g; bit < 6 * g + 6; ++bit) {
      code = static_cast<std::uint8_t>(
          code << 1 | (static_cast<std::uint8_t>(want[bit / 8]) >> (7 - bit % 8) & 1));
    }
    line.push_back(static_cast<char>(0x20 + code));
  }
  return line;
}

// The security database is never a bibliographic database: by name in any spelling the store
// gives the same files, and, renamed, by its 76-byte records. A forged TIX record whose LI line
// would become a level-5 user is refused and no such user appears.
TEST_F(TomotoolTest, TheSecurityDatabaseIsRefusedByEveryBibliographicCommand) {
  ASSERT_EQ(Run({"adduser", dir_.path(), "ADMIN", "ADM", "5"}, "secret\n").code, 0);
  const std::string sec = dir_ / "TOMOSEC";
  const std::string data = ReadWholeFile(sec + ".DAT"), index = ReadWholeFile(sec + ".IX");
  const std::string li = ForgedLiLine();
  ASSERT_EQ(li.find("**"), std::string::npos);
  WriteFile(dir_ / "forged.tix", "**\r\nLI: " + li + "\r\nA1: X\r\nT1: Y\r\n**\r\n");
  for (const std::string& name :
       std::vector<std::string>{sec, dir_ / "tomosec", dir_ / "TomoSec.dat", dir_ / "TOMO SEC"}) {
    const std::vector<std::vector<std::string>> commands = {
        {"create", name},
        {"import", name, dir_ / "forged.tix"},
        {"export", name, dir_ / "out.tix"},
        {"rebuild", name},
        {"dump", name, "1"},
        {"keys", name, "1"},
        {"check", name},
        {"search", name, "--author", "A"},
    };
    ExpectSecurityRefusals(commands);
  }
  // A copy under another name is refused by its record length.
  WriteFile(dir_ / "COPY.DAT", data);
  WriteFile(dir_ / "COPY.IX", index);
  RunResult copy = Run({"import", dir_ / "COPY", dir_ / "forged.tix"});
  EXPECT_EQ(copy.code, 1);
  EXPECT_NE(copy.err.find("store error 10010"), std::string::npos) << copy.err;
  EXPECT_NE(copy.err.find("holds records of 76 bytes"), std::string::npos) << copy.err;
  EXPECT_EQ(ReadWholeFile(dir_ / "COPY.DAT"), data);

  RunResult users = Run({"users", dir_.path()});
  EXPECT_EQ(users.code, 0) << users.err;
  EXPECT_NE(users.out.find("ADMIN"), std::string::npos) << users.out;
  EXPECT_EQ(users.out.find("FORGER"), std::string::npos) << users.out;
}

// Every part of a name is the security database's when it leads there: the index part of
// "DATA;INDEX", another directory, a link (also one that leads nowhere yet), a hard link.
// Before, "create NEWDB;TOMOSEC" replaced TOMOSEC.IX and rebuild and import wrote into it.
TEST_F(TomotoolTest, EveryPartOfANameThatReachesTheSecurityDatabaseIsRefused) {
  namespace fs = std::filesystem;
  ASSERT_EQ(Run({"adduser", dir_.path(), "ADMIN", "ADM", "5"}, "secret\n").code, 0);
  const std::string sec = dir_ / "TOMOSEC";
  const std::string books = MakeDb("BOOKS", kSmallTix);
  fs::create_directories(dir_ / "sub");
  fs::create_symlink(sec + ".IX", dir_ / "LINK.IX");
  fs::create_symlink(sec + ".DAT", dir_ / "LINKDB.DAT");
  fs::create_symlink("sub/TOMOSEC.IX", dir_ / "GHOST.IX");
  fs::create_hard_link(sec + ".IX", dir_ / "HARD.IX");
  WriteFile(dir_ / "x.tix", kSmallTix);
  const std::vector<std::string> names = {
      books + ";" + sec,
      Db("NEWDB") + ";" + Db("tomosec"),
      books + ";" + (dir_ / "sub/../TomoSec"),
      books + ";" + Db("LINK"),
      books + ";" + Db("HARD"),
      books + ";" + Db("GHOST"),
      Db("LINKDB"),
      Db("sub/../TOMOSEC;BOOKS"),
  };
  for (const std::string& name : names) {
    const std::vector<std::vector<std::string>> commands = {
        {"create", name},    {"import", name, dir_ / "x.tix"},
        {"rebuild", name},   {"export", name, dir_ / "out.tix"},
        {"check", name},     {"dump", name, "1"},
        {"keys", name, "1"},
    };
    ExpectSecurityRefusals(commands);
  }
  EXPECT_FALSE(fs::exists(dir_ / "sub/TOMOSEC.IX"));
  EXPECT_FALSE(fs::exists(Db("NEWDB") + ".DAT"));
  // The database itself is still one, and the user still logs in.
  EXPECT_EQ(Run({"check", books}).code, 0);
  RunResult users = Run({"users", dir_.path()});
  EXPECT_EQ(users.code, 0) << users.err;
  EXPECT_NE(users.out.find("ADMIN"), std::string::npos) << users.out;
}

// The text index: made with the database, kept by the import, made again by the rebuild,
// checked against the records; a search without a usable one reads every record and says how
// to make it. The matches are the same either way.
TEST_F(TomotoolTest, TheTextIndexIsKeptCheckedAndNeverUsedWhenStale) {
  const std::string db = MakeDb("T", kSmallTix);
  const std::vector<std::string> search = {"search", db, "--text", "ndexin"};
  const RunResult indexed = Run(search);
  EXPECT_EQ(indexed.code, 0) << indexed.err;
  EXPECT_EQ(indexed.err, "");
  EXPECT_NE(indexed.out.find("Indexing"), std::string::npos) << indexed.out;
  RunResult check = Run({"check", db});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("text index: agrees with every record\n"), std::string::npos)
      << check.out;

  std::filesystem::remove(db + ".TXI");
  const RunResult scanned = Run(search);
  EXPECT_EQ(scanned.code, 0) << scanned.err;
  EXPECT_EQ(scanned.out, indexed.out);
  EXPECT_NE(scanned.err.find("no text index that fits its records"), std::string::npos)
      << scanned.err;
  EXPECT_NE(scanned.err.find("tomotool rebuild " + db + " makes one"), std::string::npos);
  EXPECT_EQ(Run({"check", db}).out.find("text index"), std::string::npos);
  // On a network file system no station keeps one: the search reads every record and says
  // nothing of a rebuild that could not help.
  ::setenv("TOMO_REMOTE_FILES", "1", 1);
  const RunResult remote = Run(search);
  ::unsetenv("TOMO_REMOTE_FILES");
  EXPECT_EQ(remote.out, indexed.out);
  EXPECT_EQ(remote.err, "");

  ASSERT_EQ(Run({"rebuild", db}).code, 0);
  check = Run({"check", db});
  EXPECT_NE(check.out.find("text index: agrees with every record\n"), std::string::npos)
      << check.out;
  EXPECT_EQ(Run(search).err, "");

  // Bits lost behind the stamp's back: the check finds them.
  std::string bits = ReadWholeFile(db + ".TXI");
  ASSERT_GT(bits.size(), 4096u);
  std::fill(bits.begin() + 4096, bits.end(), '\0');
  WriteFile(db + ".TXI", bits);
  check = Run({"check", db});
  EXPECT_EQ(check.code, 1) << check.out;
  EXPECT_NE(check.out.find("fault: the text index differs from 3 records (the first: record 1)"),
            std::string::npos)
      << check.out;

  // Rebuilt, then the data file changed without it (here only its time): not used, a note.
  ASSERT_EQ(Run({"rebuild", db}).code, 0);
  std::filesystem::last_write_time(db + ".DAT", std::filesystem::file_time_type::clock::now());
  check = Run({"check", db});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("note: the text index is not known to match the records"),
            std::string::npos)
      << check.out;
  const RunResult stale = Run(search);
  EXPECT_EQ(stale.out, scanned.out);
  EXPECT_NE(stale.err.find("no text index that fits its records"), std::string::npos);
}

// Many queries in one run on a database without its text index: the hint how to make one comes
// once, after the first query that read every record; queries the index would not narrow (an
// indexed search, a two-letter term) neither say it nor keep it from coming.
TEST_F(TomotoolTest, ManyScannedQueriesSayOnceHowToMakeTheTextIndex) {
  const std::string db = MakeDb("T", kSmallTix);
  std::filesystem::remove(db + ".TXI");
  const std::string hint = "tomotool: " + db +
                           " has no text index that fits its records: every record was read "
                           "(tomotool rebuild " +
                           db + " makes one)\n";
  const std::string lines =
      "--author a\n--text in\n--text ndexin\n--and index card\n--text ndexin --count\n";
  const RunResult r = Run({"search", db, "--queries", "-"}, lines);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, hint);
  // One query alone says it as before.
  EXPECT_EQ(Run({"search", db, "--text", "ndexin"}).err, hint);
}

}  // namespace

// ---- exchange formats ---------------------------------------------------------------------------

namespace exchange_files {

// Regular entries of a BibTeX text: lines starting with '@' that are not @string, @comment or
// @preamble; with their "type{key" texts.
std::vector<std::string> BibEntries(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '@') continue;
    std::string head = line.substr(at + 1, line.find(',') - at - 1);
    for (char& c : head) {
      if (c == '{' || c == '(') break;
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (head.starts_with("string") || head.starts_with("comment") || head.starts_with("preamble")) {
      continue;
    }
    out.push_back(head);
  }
  return out;
}

int RisRecords(const std::string& text) {
  int n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) n += line.find("TY  - ") != std::string::npos;
  return n;
}

// "386 records added, 2 entries not readable, ..." -> {386, 2}.
std::pair<int, int> AddedAndRejected(const std::string& out) {
  int added = std::atoi(out.c_str());
  int rejected = 0;
  if (const std::size_t at = out.find(", ");
      at != std::string::npos && out.find("entries not readable") != std::string::npos) {
    rejected = std::atoi(out.c_str() + at + 2);
  }
  return {added, rejected};
}

// TIX text with the blanks at the ends of the lines removed (BibTeX does not keep them).
std::string WithoutTrailingBlanks(const std::string& tix) {
  std::string out;
  std::istringstream in(tix);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// A TIX file with the parts of its shared lines read out: the names of A1 and A2, the parts of
// PB and P2. Records packed before the labels come back packed with them, and the same parts.
std::string WithPartsRead(const std::string& tix) {
  std::string out, names;
  auto flush_names = [&] {
    if (names.empty()) return;
    std::vector<std::string> authors, editors;
    tomo::exchange::UnpackNames(names, &authors, &editors);
    out += "names:";
    for (const std::string& a : authors) out += " [" + a + "]";
    out += " eds:";
    for (const std::string& e : editors) out += " [" + e + "]";
    out += "\n";
    names.clear();
  };
  std::istringstream in(WithoutTrailingBlanks(tix));
  std::string line;
  while (std::getline(in, line)) {
    const std::string tag = line.substr(0, 4), text = line.size() > 4 ? line.substr(4) : "";
    if (tag == "A1: " || tag == "A2: ") {
      names += (names.empty() ? "" : " ") + text;
      continue;
    }
    flush_names();
    if (tag == "PB: ") {
      const tomo::exchange::PublisherParts p = tomo::exchange::UnpackPublisher(text);
      out += "PB: [" + p.publisher + "] [" + p.address + "] [" + p.month + "] [" + p.year + "]\n";
    } else if (tag == "P2: ") {
      const tomo::exchange::ContainerParts p = tomo::exchange::UnpackContainer(text);
      out += "P2: [" + p.name + "] [" + p.volume + "] [" + p.number + "] [" + p.pages + "]\n";
    } else {
      out += line + "\n";
    }
  }
  flush_names();
  return out;
}

}  // namespace exchange_files

TEST_F(TomotoolTest, SampleBibAndRisFilesImportWithEveryEntryAccountedFor) {
  using namespace exchange_files;
  const std::string data = SharedData();
  if (!std::filesystem::exists(data + "/texbook1.bib")) GTEST_SKIP() << "no sample data";
  for (const char* file :
       {"biblatex-examples.bib", "texbook1.bib", "printing-history.bib", "texbook1.ris"}) {
    SCOPED_TRACE(file);
    const std::string source = data + "/" + file;
    const std::string text = ReadWholeFile(source);
    const bool ris = std::string(file).ends_with(".ris");
    const int entries = ris ? RisRecords(text) : static_cast<int>(BibEntries(text).size());
    std::string name = std::to_string(entries);
    name += ris ? "r" : "b";
    const std::string db = Db(name);
    ASSERT_EQ(Run({"create", db}).code, 0);
    const RunResult imp = Run({"import", db, source});
    const auto [added, rejected] = AddedAndRejected(imp.out);
    EXPECT_EQ(added + rejected, entries) << imp.out;
    EXPECT_EQ(imp.code, rejected == 0 ? 0 : 3) << imp.out;
    // What was not kept is named per entry, with the file and the entry's line.
    EXPECT_NE(imp.err.find("tomotool: " + source + ": line "), std::string::npos);
    const RunResult check = Run({"check", db});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find("sound: " + std::to_string(added) + " records"), std::string::npos);
  }
}

TEST_F(TomotoolTest, BibtexRoundTripsKeepEntriesAndRecords) {
  using namespace exchange_files;
  const std::string data = SharedData();
  if (!std::filesystem::exists(data + "/texbook1.bib")) GTEST_SKIP() << "no sample data";
  for (const char* base : {"biblatex-examples", "texbook1", "printing-history"}) {
    SCOPED_TRACE(base);
    // A BibTeX file -> TOMO -> BibTeX keeps every entry with its type and key, and the
    // records read from that BibTeX are the records read from the file.
    const std::string a = Db(std::string(base) + "A"), b = Db(std::string(base) + "B");
    ASSERT_EQ(Run({"create", a}).code, 0);
    ASSERT_EQ(Run({"import", a, data + "/" + base + ".bib"}).code, 0);
    const std::string bib = dir_ / (std::string(base) + ".out.bib");
    const RunResult exp = Run({"export", a, bib});
    ASSERT_EQ(exp.code, 0) << exp.err;
    std::vector<std::string> in = BibEntries(ReadWholeFile(data + "/" + base + ".bib"));
    std::vector<std::string> out = BibEntries(ReadWholeFile(bib));
    std::sort(in.begin(), in.end());
    std::sort(out.begin(), out.end());
    EXPECT_EQ(in, out);
    ASSERT_EQ(Run({"create", b}).code, 0);
    const RunResult back = Run({"import", b, bib});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.err, "") << "the written BibTeX loses nothing on reading";
    const std::string ta = dir_ / "a.tix", tb = dir_ / "b.tix";
    ASSERT_EQ(Run({"export", a, ta}).code, 0);
    ASSERT_EQ(Run({"export", b, tb}).code, 0);
    EXPECT_EQ(ReadWholeFile(ta), ReadWholeFile(tb));

    // TOMO -> BibTeX -> TOMO: every field comes back (but blanks at the ends of fields).
    const std::string t = Db(std::string(base) + "T"), u = Db(std::string(base) + "U");
    ASSERT_EQ(Run({"create", t}).code, 0);
    ASSERT_EQ(Run({"import", t, data + "/" + base + ".tix"}).code, 0);
    ASSERT_EQ(Run({"export", t, bib}).code, 0);
    ASSERT_EQ(Run({"create", u}).code, 0);
    ASSERT_EQ(Run({"import", u, bib}).code, 0);
    ASSERT_EQ(Run({"export", t, ta}).code, 0);
    ASSERT_EQ(Run({"export", u, tb}).code, 0);
    EXPECT_EQ(WithPartsRead(ReadWholeFile(ta)), WithPartsRead(ReadWholeFile(tb)));
    // Once packed with the labels, the records come back byte for byte.
    const std::string v = Db(std::string(base) + "V"), tc = dir_ / "c.tix";
    ASSERT_EQ(Run({"export", u, bib}).code, 0);
    ASSERT_EQ(Run({"create", v}).code, 0);
    ASSERT_EQ(Run({"import", v, bib}).code, 0);
    ASSERT_EQ(Run({"export", v, tc}).code, 0);
    EXPECT_EQ(WithoutTrailingBlanks(ReadWholeFile(tb)), WithoutTrailingBlanks(ReadWholeFile(tc)));
  }
}

TEST_F(TomotoolTest, ExchangeThroughStandardInputAndOutputAndSkippedDuplicates) {
  const std::string db = MakeDb("S", kSmallTix);
  // Export to standard output: the data alone on stdout, the count on stderr.
  for (const char* format : {"bib", "ris", "json", "tix"}) {
    SCOPED_TRACE(format);
    const RunResult r = Run({"export", db, "-", "--format", format});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "3 records exported" +
                         std::string(std::string(format) == "tix"
                                         ? ""
                                         : ", 3 citation keys made from author and year") +
                         "\n");
    const std::string file = dir_ / (std::string("s.") + format);
    WriteFile(file, r.out);
    const std::string other = Db(std::string("from_") + format);
    ASSERT_EQ(Run({"create", other}).code, 0);
    const RunResult in = Run({"import", other, "-", "--format", format}, r.out);
    EXPECT_EQ(in.code, 0) << in.err;
    EXPECT_EQ(in.out, "3 records added\n") << in.err;
    // The same again, leaving out what is stored already: nothing is added, all is listed.
    const RunResult again = Run({"import", other, file, "--skip-duplicates"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out,
              "0 records added, 3 duplicates left out: every entry is in the database already\n");
    EXPECT_NE(again.err.find(": left out: duplicate of record 1"), std::string::npos) << again.err;
  }
  const RunResult json = Run({"export", db, "-", "--format", "json"});
  EXPECT_EQ(json.out.substr(0, 2), "[\n");
  EXPECT_NE(json.out.find("\"citation-key\": \"Jones1993\""), std::string::npos) << json.out;
  // - needs a format; an unknown format or option is a usage error.
  EXPECT_EQ(Run({"export", db, "-"}).code, 2);
  EXPECT_EQ(Run({"import", db, "-"}).code, 2);
  EXPECT_EQ(Run({"export", db, dir_ / "x.bib", "--format", "endnote"}).code, 2);
  EXPECT_EQ(Run({"import", db, dir_ / "x.bib", "--skip"}).code, 2);
  EXPECT_EQ(Run({"export", db, dir_ / "x.bib", "--skip-duplicates"}).code, 2);
}

// A file that holds no record -- empty, random bytes, only a head, an empty array, text in
// UTF-16 -- brings nothing in: exit 1, and a line on standard error that says why.
TEST_F(TomotoolTest, AFileWithNoRecordInItIsExit1WithAReason) {
  const std::string db = MakeDb("N", kSmallTix);
  std::string random;
  std::uint32_t x = 1403;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    const char c = static_cast<char>(x >> 24);
    random += c == '*' ? '+' : c;  // no "**" line by chance
  }
  const auto utf16 = [](std::string_view text, bool big_endian, bool mark) {
    std::string out = mark ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : text) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  struct Case {
    const char* file;
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"empty.tix", "", "no record in it (a TIX file"},
      {"head.tix", "**\r\n", "no record in it (a TIX file"},
      {"random.tix", random, "no record in it (a TIX file"},
      {"empty.bib", "", "no record in it (no entry"},
      {"text.bib", "% only a comment\n", "no record in it (no entry"},
      {"empty.ris", "", "no record in it (no record starting"},
      {"empty.json", "[]", "no record in it (an empty array"},
      {"bom.tix", utf16(kSmallTix, false, true), "the file is UTF-16LE text"},
      {"bom-be.tix", utf16(kSmallTix, true, true), "the file is UTF-16BE text"},
      {"plain.bib", utf16("@book{k, title = {T}}\n", false, false), "the file is UTF-16LE text"},
      {"plain-be.bib", utf16("@book{k, title = {T}}\n", true, false), "the file is UTF-16BE"},
      {"plain.tix", utf16(kSmallTix, false, false), "the file is UTF-16LE text"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ / c.file;
    WriteFile(path, c.bytes);
    const RunResult r = Run({"import", db, path});
    EXPECT_EQ(r.code, 1) << c.file << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "0 records added\n") << c.file;
    EXPECT_NE(r.err.find(path + ": " + c.why), std::string::npos) << c.file << ": " << r.err;
  }
  EXPECT_EQ(Run({"check", db}).code, 0);
}

TEST_F(TomotoolTest, ExchangeImportsSayWhetherAllPartOrNothingCameIn) {
  const std::string db = MakeDb("S", kSmallTix);
  const std::string part = dir_ / "part.bib";
  WriteFile(part,
            "@book{a, title = {One}}\n"
            "@book{b, title = {Two, author = {X}}\n"
            "@book{c, title = {Three}, journal = nosuchmacro}\n");
  RunResult r = Run({"import", db, part});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "2 records added, 1 entries not readable, 1 changed or shortened\n");
  EXPECT_NE(r.err.find(part + ": line 2, entry 2 (b): not imported: line "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(part + ": line 3, entry 3 (c): line 3, warning: undefined macro"),
            std::string::npos)
      << r.err;

  const std::string none = dir_ / "none.json";
  WriteFile(none, "[{\"id\": \"a\", \"type\": \"book\",\n \"title\": }]\n");
  r = Run({"import", db, none});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "0 records added\n");
  EXPECT_NE(r.err.find(none + ": not JSON (line 2)"), std::string::npos) << r.err;

  const std::string cut = dir_ / "cut.ris";
  WriteFile(cut, "TY  - BOOK\r\nTI  - One\r\nER  - \r\nTY  - BOOK\r\nTI  - Cut off\r\n");
  r = Run({"import", db, cut});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find(cut + ": line 4, entry 2: not imported: the file ends inside the record"),
            std::string::npos)
      << r.err;
  // Everything stored is sound, and nothing of the rejected entries is in it.
  EXPECT_EQ(Run({"check", db}).code, 0);
  EXPECT_EQ(Run({"keys", db, "2", "CUT"}).out, "");
}

// Records with a NUL byte and with the other control bytes in their fields go out in every
// exchange format and come back in, every one of them (BibTeX gives the NUL back as a blank).
TEST_F(TomotoolTest, RecordsWithControlBytesComeBackFromEveryExchangeFormat) {
  std::string ctl;
  for (int b = 1; b < 32; ++b) {
    if (b != '\r' && b != '\n') ctl += static_cast<char>(b);
  }
  const std::string db = MakeDb("C", "**\r\nA1: Nul, A\r\nT1: Before" + std::string(1, '\0') +
                                         "after\r\nDT: 01Jan90\r\n**\r\nA1: Ctl, B\r\nT1: x" + ctl +
                                         "y\r\nDT: 01Jan90\r\n**\r\n");
  for (const char* ext : {"bib", "ris", "json"}) {
    SCOPED_TRACE(ext);
    const std::string file = dir_ / (std::string("ctl.") + ext);
    ASSERT_EQ(Run({"export", db, file}).code, 0);
    const std::string back = Db(std::string("back") + ext);
    ASSERT_EQ(Run({"create", back}).code, 0);
    const RunResult r = Run({"import", back, file});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "2 records added\n") << r.err;
    EXPECT_NE(Run({"keys", back, "1", "NUL"}).out.find("\tNUL, A"), std::string::npos);
  }
}

// Entries on which libbtparse itself would end the program (exit over a quoted key) or fault
// (a blank type), and a JSON element nested 100,000 deep: each costs only itself, the import
// goes on to the end, says that only part came in, and the database stays sound.
TEST_F(TomotoolTest, HostileEntriesAreRejectedAndTheImportGoesOn) {
  const std::string db = MakeDb("H", kSmallTix);
  const std::string bib = dir_ / "hostile.bib";
  WriteFile(bib,
            "@string{p = {Pub}}\n"
            "@book{a, title = {First}, publisher = p}\n"
            "@L\"\"\n"
            "@ A\"\"\n"
            "@book{b, title = {Second}, publisher = p}\n");
  RunResult r = Run({"import", db, bib});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "2 records added, 2 entries not readable\n");
  EXPECT_NE(r.err.find(bib + ": line 3, entry 2: not imported: the BibTeX parser "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(bib + ": line 4, entry 3: not imported: the BibTeX parser "),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(Run({"keys", db, "2", "SECOND"}).out.empty());

  const std::string json = dir_ / "deep.json";
  WriteFile(json, "[{\"type\": \"book\", \"title\": " + std::string(100000, '[') +
                      std::string(100000, ']') + "}, {\"type\": \"book\", \"title\": \"Third\"}]");
  r = Run({"import", db, json});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "1 records added, 1 entries not readable\n");
  EXPECT_NE(r.err.find(json + ": entry 1: not imported: not a CSL item: nested deeper"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Run({"check", db}).code, 0);
}
