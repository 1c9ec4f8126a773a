// tomotool run as a subprocess: usage errors, open errors, create/import/check of the shared
// sample files, export round trips, inspection output, damage found by check, and rebuild.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// Each test drives the built tool through its command line and judges it by exit code, captured
// output and the bytes of the files it leaves. The fixture's Run starts a child process and waits
// for it, and MakeDb uses Run to create and fill a database in the fixture's temporary directory.
// Damage tests then overwrite single bytes with Poke before running the tool again. Exit codes
// carry meaning throughout: 0 is success, 1 a failed command or a damaged database, 2 a usage
// error or, for check, a database that does not exist.
extern char** environ;

namespace {

struct RunResult {
  // Stays -1 when the process could not be started, a value that none of the expected exit codes
  // matches.
  int code = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps CR LF pairs and index bytes exactly as stored. A file that cannot be opened
// gives an empty string, the same result as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// gtest builds a new fixture object for every test, so each test gets its own directory and
// database names may repeat between tests.
class TomotoolTest : public ::testing::Test {
 protected:
  // Runs tomotool with args; stdout and stderr are collected through files of the temp dir.
  RunResult Run(const std::vector<std::string>& args) {
    // Every run reuses these two files, so runs within a test must follow one another; the text is
    // copied into the result before the next run truncates them.
    const std::string outPath = dir_ / "stdout.txt";
    const std::string errPath = dir_ / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors 1 and 2 are opened in the child only, leaving the test's own output alone.
    // O_TRUNC keeps the tail of a longer earlier output from showing up in this one.
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program path comes first because argv[0] is by convention the program's name; the
    // caller's args start at argv[1].
    std::vector<std::string> all = {TOMOTOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of all, so all must be complete before this loop and
    // must not change until the spawn is done.
    for (std::string& a : all) argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    RunResult r;
    // The child receives the test's own environment. posix_spawn takes the path as given and does
    // not search PATH.
    if (posix_spawn(&pid, TOMOTOOL_PATH, &fa, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      // A child killed by a signal is reported the way a shell does it: signal 11 gives 139, so a
      // crash cannot pass for an expected exit code of 1 or 2.
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
  }

  std::string Db(const std::string& name) { return dir_ / name; }

  // create + import of a TIX text; the database name is returned.
  std::string MakeDb(const std::string& name, const std::string& tix) {
    // The text stays in the directory as NAME.tix after the import, and
    // ImportTwiceAddsEveryRecordTwice relies on that to import it again.
    const std::string path = dir_ / (name + ".tix");
    WriteFile(path, tix);
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void
    // and this one returns the name.
    EXPECT_EQ(Run({"create", Db(name)}).code, 0);
    RunResult r = Run({"import", Db(name), path});
    EXPECT_EQ(r.code, 0) << r.err;
    return Db(name);
  }

  tomo::testing::TempDir dir_;
};

std::string SharedData() {
  // The environment variable takes precedence over the path relative to the source tree. The
  // directory need not exist; the tests that use it skip themselves in that case.
  if (const char* d = std::getenv("TOMO_SHARED_DATA")) return d;
  return std::string(TOMO_SOURCE_DIR) + "/../shared/data";
}

// Records in a TIX text by the reading rules: lines after the first that contain "**".
int TixRecordCount(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // The first line is dropped because it opens the first record instead of closing one. kSmallTix
  // has four "**" lines, so three are counted, which equals its three records.
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) n += line.find("**") != std::string::npos;
  return n;
}

// Records stand in the order Jones, Smith, Jonson, so record numbers differ from author order and
// a listing by key can be told from one by number. INDEXING occurs in two records, and the lone
// "x" tests the shortest word. Many tests expect exact output from this text, so a change here
// reaches them all.
const char kSmallTix[] =
    "**\r\n"
    "A1: Jones, Mary\r\nT1: Catalogues in practice\r\nDE: cataloguing; indexing x\r\n"
    "DT: 05Mar93\r\n**\r\n"
    "A1: Smith, John\r\nT1: Indexing\r\nDE: INDEXING\r\nDT: 06Mar93\r\n**\r\n"
    "A1: Jonson, Ben\r\nT1: Volpone\r\nDT: 07Mar93\r\nN1: A note.\r\n**\r\n";

// Overwrites one byte and keeps the file's length. The bound also stops a missing file, since that
// reads as empty. A failed ASSERT leaves only this function, not the calling test.
void Poke(const std::string& path, std::size_t at, char value) {
  std::string b = ReadFile(path);
  ASSERT_LT(at, b.size());
  b[at] = value;
  WriteFile(path, b);
}

// ---- usage -------------------------------------------------------------------------------------

TEST_F(TomotoolTest, UsageErrorsExitTwoWithTheUsageText) {
  // No database is created here, so the usage text has to come from the argument check: too few or
  // too many arguments, an unknown command, a key number of 5, and words where numbers belong.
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
    // Usage text belongs on stderr alone, so output piped elsewhere stays empty on an error.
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
  // Leaves the .IX file alone in place, which separates this case from the one above where neither
  // file exists.
  std::filesystem::remove(half + ".DAT");
  RunResult damaged = Run({"check", half});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.out.find("data file cannot be read"), std::string::npos) << damaged.out;
}

TEST_F(TomotoolTest, CreateRefusesAnExistingDatabase) {
  const std::string db = MakeDb("KEEP", kSmallTix);
  RunResult r = Run({"create", db});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  // The refusal alone would not show that the old files were left untouched; finding a key of the
  // second record does.
  RunResult keys = Run({"keys", db, "1"});
  EXPECT_NE(keys.out.find("SMITH, JOHN"), std::string::npos) << "records survived";
}

TEST_F(TomotoolTest, ImportOfAMissingFileFails) {
  ASSERT_EQ(Run({"create", Db("A")}).code, 0);
  RunResult r = Run({"import", Db("A"), dir_ / "none.tix"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

TEST_F(TomotoolTest, DumpOfARecordBeyondTheFileFails) {
  const std::string db = MakeDb("S", kSmallTix);
  // The values just outside 1..3 on both sides, and a negative one. They are well-formed numbers,
  // so they fail with 1 and the valid range, while "x" in the usage test exits with 2.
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
    // Two databases per sample: the source goes into A, A's export into B, and B is exported
    // again.
    const std::string a = Db(base + "_A"), b = Db(base + "_B");
    ASSERT_EQ(Run({"create", a}).code, 0);
    RunResult imp = Run({"import", a, source});
    ASSERT_EQ(imp.code, 0) << imp.err;
    const int records = TixRecordCount(ReadFile(source));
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
    const std::string first = ReadFile(tixA);
    // TixRecordCount skips the first line, so its count of an export is right only if that line is
    // the opening delimiter.
    EXPECT_EQ(first.substr(0, 4), "**\r\n");
    EXPECT_EQ(TixRecordCount(first), records);
    // The two exports are compared with each other, not with the source, because export writes in
    // author and title order and the source may be ordered differently.
    EXPECT_EQ(first, ReadFile(tixB)) << base << ": export, import, export differs";
    EXPECT_EQ(Run({"check", b}).code, 0);
  }
  // A data directory that exists but holds no .tix file fails here instead of passing with nothing
  // tested.
  EXPECT_GT(files, 0);
}

// Lines (CR LF) of a text.
std::size_t CrLfLines(const std::string& text) {
  std::size_t n = 0;
  // The search resumes two characters past each match, and npos assigned to p ends the loop. Text
  // after the last CR LF is not counted, so "a\r\nb" gives 1.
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
    const std::size_t records = static_cast<std::size_t>(TixRecordCount(ReadFile(entry.path())));
    struct Case {
      const char* kind;
      std::size_t head;  // lines before the records' lines
    };
    // With three records a titlelist must have 2 + 3 = 5 lines and a delimited file 3, as it has
    // no heading.
    for (const Case& c :
         {Case{"titlelist", 2}, Case{"authorlist", 2}, Case{"atl", 2}, Case{"delimited", 0}}) {
      const std::string file = dir_ / (base + "." + c.kind);
      RunResult r = Run({"report", db, c.kind, file});
      ASSERT_EQ(r.code, 0) << base << " " << c.kind << ": " << r.err;
      EXPECT_EQ(r.out, std::to_string(records) + " records written\n") << c.kind;
      EXPECT_EQ(CrLfLines(ReadFile(file)), c.head + records) << base << " " << c.kind;
    }
    // For these kinds only success is checked, not the number of lines.
    for (const char* kind : {"author", "title", "keywords", "user", "bibliography"}) {
      RunResult r = Run({"report", db, kind, dir_ / (base + "." + kind)});
      EXPECT_EQ(r.code, 0) << base << " " << kind << ": " << r.err;
    }
    // The tix report is the export.
    ASSERT_EQ(Run({"export", db, dir_ / "E.TIX"}).code, 0);
    ASSERT_EQ(Run({"report", db, "tix", dir_ / "R.TIX"}).code, 0);
    EXPECT_EQ(ReadFile(dir_ / "R.TIX"), ReadFile(dir_ / "E.TIX"));
  }
}

TEST_F(TomotoolTest, ReportOptionsStandardOutputAndNoMatch) {
  const std::string db = MakeDb("S", kSmallTix);
  // The lower-case "06mar" has to find "06Mar93", so the match ignores case; only the second
  // record carries that date.
  RunResult r = Run({"report", db, "bibliography", "-", "--field", "full", "--text", "06mar",
                     "--type", "labelled"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "**\r\nA1: Smith, John\r\nT1: Indexing\r\nDE: INDEXING\r\nDT: 06Mar93\r\n**\r\n");
  // With "-" the report itself takes stdout, so the count moves to stderr and the output can be
  // compared byte for byte.
  EXPECT_EQ(r.err, "1 records written\n");

  // The expected text puts title before author and is sorted by title. In author order Volpone
  // would come second, so the result shows that the sort option took effect.
  r = Run({"report", db, "user", "-", "--fields", "21", "--layout", "c", "--sort", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            " Catalogues in practice. Jones, Mary.\r\n\r\n Indexing. Smith, John.\r\n\r\n"
            " Volpone. Jonson, Ben.\r\n\r\n");

  const std::string none = dir_ / "NONE.TXT";
  r = Run({"report", db, "bibliography", none, "--field", "author", "--text", "zzz"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "0 records written (no match: no file left)\n");
  // A search without a match is a success with exit code 0, yet it must not leave an empty file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(none));

  // Only the first element names its type: the loop deduces the element type from it, and the
  // plain braced lists after it convert to that type.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"report", db, "shelf", "-"},
        {"report", db, "user", "-", "--layout", "F"},
        {"report", db, "bibliography", "-", "--field"},
        {"report", db, "bibliography", "-", "--type", "odd"}}) {
    EXPECT_EQ(Run(bad).code, 2) << bad[2] << " " << bad.back();
  }
  // The arguments are valid but the directory does not exist, so this is a failure while running,
  // with exit code 1 and not 2.
  r = Run({"report", db, "tix", dir_ / "no-such-dir/X.TIX"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("failed: store error"), std::string::npos) << r.err;
}

// ---- inspection --------------------------------------------------------------------------------

TEST_F(TomotoolTest, DumpShowsFieldsAndKeys) {
  const std::string db = MakeDb("S", kSmallTix);
  RunResult r = Run({"dump", db, "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The trailing newlines matter: they pin where a key ends. "Catalogues in practice" must appear
  // as its first 15 characters in capitals, "CATALOGUES IN P".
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
  // Each output line is a record number, a tab and the key. A prefix matches in either case and
  // also ends the listing: "jon" gives JONES and JONSON but not the later SMITH. Equal keys, such
  // as INDEXING, come in record order, and a prefix without a match prints nothing and still exits
  // with 0.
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
  // Key 4 joins author and title without a separator, so Jonson's entry runs straight on into
  // VOLPONE.
  EXPECT_NE(k4.out.find("\tJONSON, BENVOLPON"), std::string::npos) << k4.out;
  EXPECT_EQ(k4.out.find("1\t"), std::string::npos) << k4.out;
}

TEST_F(TomotoolTest, ExportIsInAuthorTitleOrder) {
  const std::string db = MakeDb("S", kSmallTix);
  const std::string out = dir_ / "ORDER.TIX";
  ASSERT_EQ(Run({"export", db, out}).code, 0);
  const std::string text = ReadFile(out);
  const auto jones = text.find("A1: Jones"), jonson = text.find("A1: Jonson"),
             smith = text.find("A1: Smith");
  // npos is the largest value of its type, so testing smith is enough: if jones or jonson were
  // missing, one of the comparisons below would fail.
  ASSERT_NE(smith, std::string::npos);
  EXPECT_LT(jones, jonson);
  EXPECT_LT(jonson, smith);
}

// ---- damage and rebuild ------------------------------------------------------------------------

constexpr std::size_t kKey2HeaderOffset = 62 * 15 + 564;  // after key 1's column
// Added to the offset of key 2's header, 62 * 15 + 564 = 1494, this puts the changed byte at 1516.
constexpr std::size_t kEntryCountField = 22;
// Three columns of 1494 bytes and one of 1804 add up to 6286, where the page slot starts.
constexpr std::size_t kIndexSlot = 3 * (62 * 15 + 564) + (62 * 20 + 564);  // four key columns
// The sum is 15, so the J of "JONES, MARY" lies at 6286 + 15 = 6301 in the .IX file. A change to
// the page layout moves this and the offsets above.
constexpr std::size_t kFirstKeyByte = 2 + 4 + 4 + 4 + 1;  // count, leftmost, ref, child, length

TEST_F(TomotoolTest, CheckNamesTheFaultOfADamagedDatabase) {
  struct Case {
    const char* what;
    std::string file;
    std::size_t offset;
    char value;
    const char* finding;
  };
  // The last two rows make the same change and expect different findings: the record's JONES key
  // no longer has an entry, and the AONES entry no longer has a record. AONES still sorts first,
  // so the order of the keys stays intact.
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
    // The position in the table gives D0, D1 and so on. Each case needs its own name because
    // create refuses an existing database.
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
  // The index is damaged first, so that check has something it could be tempted to repair; both
  // files must still be identical byte for byte afterwards.
  Poke(db + ".IX", kKey2HeaderOffset + kEntryCountField, 9);
  const std::string data = ReadFile(db + ".DAT"), index = ReadFile(db + ".IX");
  EXPECT_EQ(Run({"check", db}).code, 1);
  EXPECT_EQ(ReadFile(db + ".DAT"), data);
  EXPECT_EQ(ReadFile(db + ".IX"), index);
}

TEST_F(TomotoolTest, RebuildRestoresADamagedIndex) {
  const std::string db = MakeDb("R", kSmallTix);
  std::vector<std::string> before;
  // The listings are taken before the damage, so the rebuilt index is measured against the one
  // that import made.
  for (const char* k : {"1", "2", "3", "4"}) before.push_back(Run({"keys", db, k}).out);
  Poke(db + ".IX", kKey2HeaderOffset + kEntryCountField, 9);
  // Confirms that the damage is real; without it a rebuild that did nothing could pass.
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
  // Reads the file MakeDb left behind. Import does not look for duplicates, so three records
  // become six, and the index must stay sound with every key present twice.
  RunResult r = Run({"import", db, dir_ / "T.tix"});
  EXPECT_EQ(r.out, "3 records added\n");
  RunResult check = Run({"check", db});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("sound: 6 records"), std::string::npos) << check.out;
}

}  // namespace
