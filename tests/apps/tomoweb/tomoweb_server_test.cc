// tomoweb as a subprocess over a database of real files, driven with the HTTP library's client:
// the same matches as tomotool search, another station's changes seen at once, the pages and
// downloads, and the limits that keep requests small and slow clients harmless.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <httplib.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "formats/exchange/text_codec.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "records/record_keys.h"
#include "store/isam.h"
#include "tests/apps/tomoweb/web_server.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace st = tomo::store;
using nlohmann::json;
using tomo::records::BibRecord;
using tomo::records::Field;

// Builds one database with tomotool, runs one tomoweb over it, and checks the HTTP answers against
// tomotool's own output or fixed strings. The suite's set-up imports kSmall first, then the sample
// file, then whichever shared files exist, so tests may rely on record 1 but not on total counts.
// Requests mostly go through Get, Api and AllMatches, which use the suite's server. One test
// writes to the same database through the store library and erases its record again. Tests that
// stop a server or need other options start their own, with an output directory of its own.
std::string SharedData() {
  if (const char* d = std::getenv("TOMO_SHARED_DATA")) return d;
  return std::string(TOMO_SOURCE_DIR) + "/../shared/data";
}

// The first record must stay first, because tests ask for /record/1 and expect its name and its
// title full of markup characters. The four authors put Smith after a hyphen, at the start of a
// longer name, in capitals and before a first name. "computers compilers" and "computing" share
// the prefix comp, and one note holds both cat and dog for the search on two terms.
const char kSmall[] =
    "**\r\n"
    "A1: Jones-Smith, K.\r\nT1: Waves <and> \"tides\"\r\nPB: Clarendon\r\nP2: Oxford Univ. "
    "Press\r\n**\r\n"
    "A1: Smithson, A.\r\nT1: Particles and art\r\nSU: Particles\r\nDE: computers compilers\r\n"
    "**\r\n"
    "A1: SMITH\r\nT1: Optics\r\nCL: QC 355\r\nN5: about the cat and the dog\r\n**\r\n"
    "A1: Smith, John\r\nA2: Doe, Jane\r\nT1: A study\r\nPB: Example Press\r\nDE: computing\r\n"
    "**\r\n";

// One database for every test of the suite (made once with tomotool, read by every test;
// the one test that writes removes what it added).
class WebServer : public ::testing::Test {
 protected:
  // The order matters: Tool runs in dir_, so the directory comes first, and the server starts only
  // when the database is created and filled.
  static void SetUpTestSuite() {
    dir_ = new tomo::testing::TempDir;
    db_ = *dir_ / "BOOKS";
    Tool({"create", db_});
    const std::string small = *dir_ / "small.tix";
    // Binary mode keeps the \r\n line ends as written. The unnamed stream is closed at the end of
    // this statement, so the file is complete before tomotool imports it.
    std::ofstream(small, std::ios::binary) << kSmall;
    std::vector<std::string> files = {small, std::string(TOMO_SOURCE_DIR) + "/scripts/sample.tix"};
    // These files are optional: one that cannot be opened is left out of the import without
    // failing the suite.
    for (const char* name : {"texbook1.tix", "printing-history.tix", "biblatex-examples.tix"}) {
      const std::string f = SharedData() + "/" + name;
      if (std::ifstream(f).good()) files.push_back(f);
    }
    for (const std::string& f : files) Tool({"import", db_, f});
    web_ = new tomo::testing::RunningWeb(TOMOWEB_PATH, db_, dir_->path());
  }
  // The server goes first: its destructor sends SIGTERM and waits for the exit, so the process has
  // ended before its working files are removed.
  static void TearDownTestSuite() {
    delete web_;
    delete dir_;
  }
  // A port of 0 means that no address was read from the server's output in time. A fatal failure
  // in SetUp makes GoogleTest skip the test body, so no test sends requests to port 0.
  void SetUp() override { ASSERT_GT(web_->port(), 0) << "tomoweb did not start"; }

  // An exit code above 1 is recorded as a failure but does not stop the caller, which still gets
  // the result. dir_ must be set before the first call.
  static tomo::testing::ProgramResult Tool(const std::vector<std::string>& args) {
    const tomo::testing::ProgramResult r =
        tomo::testing::RunProgram(TOMOTOOL_PATH, args, dir_->path());
    EXPECT_LE(r.code, 1) << r.err;
    return r;
  }
  // Each call makes a new client, so no connection carries over from one request to the next. The
  // result is empty when no response came, and callers check that before they read it.
  httplib::Result Get(const std::string& path) {
    httplib::Client c("127.0.0.1", web_->port());
    c.set_read_timeout(60, 0);
    return c.Get(path.c_str());
  }
  // Gives a null value when there was no response, which AllMatches uses to stop. Another status
  // than 200 is a recorded failure, but the body is still parsed, and one that is not JSON throws.
  json Api(const std::string& path) {
    const httplib::Result r = Get(path);
    EXPECT_TRUE(r) << path;
    if (!r) return json();
    EXPECT_EQ(r->status, 200) << path << "\n" << r->body;
    return json::parse(r->body);
  }
  // Every match of an API search, page by page: "number\tcitation" lines, as tomotool prints.
  std::string AllMatches(const std::string& query) {
    std::string lines;
    // The number of pages is known only from an answer, so page 1 is always asked for. With 3
    // pages the loop returns after the third, as 3 >= 3; with 0 or 1 it returns after the first.
    for (int page = 1;; ++page) {
      const json j = Api("/api/search?" + query + "&page=" + std::to_string(page));
      if (j.is_null()) return lines;
      for (const json& m : j["matches"]) {
        lines +=
            std::to_string(m["number"].get<int>()) + "\t" + m["citation"].get<std::string>() + "\n";
      }
      if (page >= j["pages"].get<int>()) return lines;
    }
  }

  // Static because GoogleTest makes a new fixture object for each test, while the directory and
  // the server last for the suite. Plain pointers let the tear-down choose the order in which they
  // end.
  static tomo::testing::TempDir* dir_;
  static std::string db_;
  static tomo::testing::RunningWeb* web_;
};
tomo::testing::TempDir* WebServer::dir_ = nullptr;
std::string WebServer::db_;
tomo::testing::RunningWeb* WebServer::web_ = nullptr;

// tomotool prints code page 437, the API gives UTF-8.
TEST_F(WebServer, FindsWhatTomotoolSearchFinds) {
  struct Case {
    std::string query;
    std::vector<std::string> tool;
  };
  // Each row is one search written twice, as a query string and as tomotool options, so a new row
  // needs both forms to mean the same.
  const std::vector<Case> cases = {
      {"kind=author&q=smith", {"--author", "smith"}},
      {"kind=author&q=kn", {"--author", "kn"}},
      {"kind=title&q=the", {"--title", "the"}},
      {"kind=keyword&q=comp", {"--keyword", "comp"}},
      {"kind=keyword&q=t", {"--keyword", "t"}},
      {"kind=publisher&q=oxford", {"--publisher", "oxford"}},
      {"kind=location&q=qc", {"--location", "qc"}},
      {"kind=subject&q=art", {"--subject", "art"}},
      {"kind=text&q=press", {"--text", "press"}},
      {"kind=text&q=e", {"--text", "e"}},
      {"kind=and&t1=cat&t2=dog", {"--and", "cat", "dog"}},
      {"kind=or&t1=metafont&t2=optics&t3=waves", {"--or", "metafont", "optics", "waves"}},
      {"kind=not&t1=smith&t2=john", {"--not", "smith", "john"}},
      {"kind=or&t1=comp&t2=typ&target=keywords", {"--or", "comp", "typ", "--keywords-only"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"search", db_};
    args.insert(args.end(), c.tool.begin(), c.tool.end());
    // AllMatches reads to the last page, so tomotool's limit must stay above the number of matches
    // of every row, or the two lists would differ.
    args.insert(args.end(), {"--limit", "1000"});
    const tomo::testing::ProgramResult tool = Tool(args);
    // Without this check, two empty lists would count as agreement. The comparison after it covers
    // the order of the matches as well as their content.
    EXPECT_FALSE(tool.out.empty()) << c.query;
    EXPECT_EQ(AllMatches(c.query), tomo::exchange::Cp437ToUtf8(tool.out)) << c.query;
  }
}

TEST_F(WebServer, ResultDownloadIsTomotoolsTixAndEachFormatIsAnAttachment) {
  const tomo::testing::ProgramResult tool =
      Tool({"search", db_, "--author", "smith", "--tix", "--limit", "1000"});
  const httplib::Result tix = Get("/download?kind=author&q=smith&fmt=tix");
  ASSERT_TRUE(tix);
  EXPECT_EQ(tix->status, 200);
  // Compared byte for byte without the conversion from code page 437 that the search test makes:
  // the download has to carry the same bytes that tomotool writes.
  EXPECT_EQ(tix->body, tool.out);
  EXPECT_EQ(tix->get_header_value("Content-Disposition"), "attachment; filename=\"matches.tix\"");
  for (const char* fmt : {"bib", "ris", "json"}) {
    const httplib::Result r = Get(std::string("/record/1/download?fmt=") + fmt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << fmt;
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              std::string("attachment; filename=\"record-1.") + fmt + "\"");
    EXPECT_NE(r->body.find("Jones-Smith"), std::string::npos) << fmt << r->body;
  }
  // Record 1 exists, so the 400 is about the unknown format and not about a missing record.
  const httplib::Result bad = Get("/record/1/download?fmt=exe");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(WebServer, PagesEscapeWhatTheyShow) {
  const httplib::Result search = Get("/search?kind=title&q=%3Cscript%3Ealert(1)");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->status, 200);
  EXPECT_EQ(search->body.find("<script>"), std::string::npos);
  // The page shows the search term in capitals, so the escaped term is looked for as
  // &lt;SCRIPT&gt;, although the request has it in small letters.
  EXPECT_NE(search->body.find("&lt;SCRIPT&gt;ALERT(1)"), std::string::npos);
  const httplib::Result record = Get("/record/1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, 200);
  EXPECT_NE(record->body.find("Waves &lt;and&gt; &quot;tides&quot;"), std::string::npos);
  EXPECT_EQ(record->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(record->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
  // The API gives the same title with its plain characters: HTML escaping belongs to the pages and
  // must not leak into the JSON values.
  const json j = Api("/api/record/1");
  EXPECT_EQ(j["fields"]["title1"], "Waves <and> \"tides\"");
  const json kw = Api("/api/keywords?from=comp");
  ASSERT_FALSE(kw["keywords"].empty());
  // rfind with position 0 matches only at the start, so this is a prefix test. The request says
  // comp in small letters, and the keyword comes back in capitals.
  EXPECT_EQ(kw["keywords"][0]["keyword"].get<std::string>().rfind("COMP", 0), 0u);
}

TEST_F(WebServer, RefusesWhatItCannotAnswer) {
  struct Case {
    std::string path;
    int status;
  };
  // 99999999999 does not fit in 32 bits and must still end as a plain 404. The long query string
  // has 18 parameters: kind, q and the sixteen from a to p.
  const std::vector<Case> cases = {
      {"/record/999999", 404},
      {"/record/0", 404},
      {"/api/record/99999999999", 404},
      {"/nowhere", 404},
      {"/search?kind=author&q=" + std::string(300, 'a'), 400},
      {"/api/search?kind=author", 400},
      {"/api/search", 400},
      {"/search?kind=author&q=x&page=abc", 400},
      {"/search?kind=author&q=x&a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9&j=10&k=11&l=12&m=13&n=14&o=15"
       "&p=16",
       400},
      {"/download?kind=author&q=x&fmt=doc", 400},
      {"/" + std::string(9000, 'x'), 414},
  };
  for (const Case& c : cases) {
    const httplib::Result r = Get(c.path);
    ASSERT_TRUE(r) << c.path.substr(0, 60);
    EXPECT_EQ(r->status, c.status) << c.path.substr(0, 60);
  }
  httplib::Client client("127.0.0.1", web_->port());
  const httplib::Result post =
      client.Post("/search", "kind=author&q=x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_GE(post->status, 400);
}

// A client that sends half a request and then nothing holds one worker, never the others and
// never the database.
TEST_F(WebServer, AHalfSentRequestHoldsNobodyUp) {
  // A bare socket is used because the HTTP client sends complete requests only.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(web_->port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The blank line that ends the headers is left out, so the server has to go on waiting for the
  // rest. The socket stays open until the search below has been answered.
  const std::string half = "GET /search?kind=author&q=kn HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(::send(s, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
  const json j = Api("/api/search?kind=author&q=smith");
  EXPECT_GT(j["total"].get<int>(), 0);
  ::close(s);
}

// The test process is a second station: what it files and erases is found, and then no longer
// found, by the very next request.
TEST_F(WebServer, SeesAnotherStationsChangesAtOnce) {
  st::BTInitIsam(1, tomo::platform::FreeMemory() - 4'000'000, false);
  ASSERT_TRUE(st::IsamSucceeded());
  st::Fileblock* fb = nullptr;
  st::FileblockOpen(fb, db_, false, false, false, true);
  ASSERT_TRUE(st::IsamSucceeded()) << st::IsamError();
  // Asked before the record is filed, so the server has already answered this very query with 0.
  // If it then went on using that answer, the same request below would fail.
  EXPECT_EQ(Api("/api/search?kind=author&q=zyzzyva")["total"], 0);
  BibRecord r;
  r.SetText(Field::kAuthor1, "Zyzzyva, Q.");
  r.SetText(Field::kTitle1, "Filed meanwhile");
  r.SetText(Field::kKeywords, "QUIXOTIC");
  // The record and its keys are filed under one lock. RecordInsert comes first because it sets n,
  // the number under which the keys are entered.
  st::FileblockLock(fb);
  st::RecNo n = 0;
  st::RecordInsert(fb, n, r.data());
  tomo::records::InsertRecordKeys(fb, n, r);
  st::FileblockUnlock(fb);
  ASSERT_TRUE(st::IsamSucceeded()) << st::IsamError();

  const json found = Api("/api/search?kind=author&q=zyzzyva");
  ASSERT_EQ(found["total"], 1);
  EXPECT_EQ(found["matches"][0]["number"], n);
  EXPECT_EQ(Api("/api/search?kind=text&q=filed%20meanwhile")["total"], 1);
  EXPECT_EQ(Api("/api/keywords?from=QUIXOTIC")["keywords"][0]["keyword"], "QUIXOTIC");

  st::FileblockLock(fb);
  BibRecord old;
  // The keys to erase are worked out from the record's content, so it is read back while it still
  // exists, and the record itself is erased last.
  st::RecordRead(fb, n, old.data(), false);
  tomo::records::EraseRecordKeys(fb, n, old);
  st::RecordErase(fb, n);
  st::FileblockUnlock(fb);
  ASSERT_TRUE(st::IsamSucceeded()) << st::IsamError();
  EXPECT_EQ(Api("/api/search?kind=author&q=zyzzyva")["total"], 0);
  EXPECT_EQ(Api("/api/search?kind=text&q=filed%20meanwhile")["total"], 0);
  const httplib::Result gone = Get("/record/" + std::to_string(n));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  st::FileblockClose(fb);
  st::IsamShutdown();
}

TEST_F(WebServer, EndsCleanlyOnSigterm) {
  // A directory of its own is needed because every start truncates tomoweb.out and tomoweb.err in
  // the directory it is given, and the suite's server is still using its own.
  const std::string own_dir = *dir_ / "own";
  std::filesystem::create_directory(own_dir);
  tomo::testing::RunningWeb own(TOMOWEB_PATH, db_, own_dir);
  ASSERT_GT(own.port(), 0);
  // Stop gives the exit status, so 0 means that the program handled the signal and exited by
  // itself. Death by SIGTERM would show as 128 + 15 = 143.
  EXPECT_EQ(own.Stop(), 0);
}

// A SIGTERM that comes while tomoweb is still starting (before it listens) ends it as well: the
// program is started with the signal blocked and already pending, so its signal thread takes
// it at once, before the server listens.
TEST_F(WebServer, EndsOnASigtermThatCameBeforeItListened) {
  const std::string own_dir = *dir_ / "early";
  std::filesystem::create_directory(own_dir);
  EXPECT_EQ(tomo::testing::StopAtStart(TOMOWEB_PATH, db_, own_dir), 0);
}

// Log-in required: anonymous readers are sent to the sign-in page; a right password (sent in
// the form body only) gives a session cookie that opens the catalogue until sign-out.
TEST_F(WebServer, LogInAgainstTheSecurityDatabase) {
  const std::string sec = *dir_ / "sec";
  std::filesystem::create_directory(sec);
  const std::string password = "read1\n";
  const tomo::testing::ProgramResult added = tomo::testing::RunProgram(
      TOMOTOOL_PATH, {"adduser", sec, "READER", "RDR", "1"}, sec, &password);
  ASSERT_EQ(added.code, 0) << added.err;
  tomo::testing::RunningWeb web(TOMOWEB_PATH, db_, sec, {"--security", sec, "--login-required"});
  ASSERT_GT(web.port(), 0);
  httplib::Client c("127.0.0.1", web.port());
  const httplib::Result anonymous = c.Get("/search?kind=author&q=smith");
  ASSERT_TRUE(anonymous);
  // The client does not follow redirects by default, so the 303 itself is seen. A page sends the
  // reader to the form, while the API answers 401.
  EXPECT_EQ(anonymous->status, 303);
  EXPECT_EQ(anonymous->get_header_value("Location"), "/login");
  const httplib::Result api = c.Get("/api/search?kind=author&q=smith");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 401);
  const httplib::Result form = c.Get("/login");
  ASSERT_TRUE(form);
  EXPECT_NE(form->body.find("type=\"password\""), std::string::npos);

  const char* kForm = "application/x-www-form-urlencoded";
  // The name and password are the right ones, so the 400 comes from their place in the address and
  // not from a failed check.
  const httplib::Result in_address = c.Post("/login?name=READER&password=read1", "", kForm);
  ASSERT_TRUE(in_address);
  EXPECT_EQ(in_address->status, 400);
  EXPECT_FALSE(in_address->has_header("Set-Cookie"));
  const httplib::Result wrong = c.Post("/login", "name=READER&password=nope", kForm);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));

  // The account was made as READER with read1; signing in as reader with READ1 shows that case
  // does not matter in either.
  const httplib::Result right = c.Post("/login", "name=reader&password=READ1", kForm);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 303);
  const std::string cookie = right->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
  // A Cookie header carries only the name=value pair, so everything from the first semicolon on,
  // the attributes, is cut off.
  const std::string token = cookie.substr(0, cookie.find(';'));
  const httplib::Headers with = {{"Cookie", token}};
  const httplib::Result in = c.Get("/search?kind=author&q=smith", with);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->status, 200);
  EXPECT_NE(in->body.find("Signed in as READER"), std::string::npos);
  EXPECT_EQ(c.Get("/api/search?kind=author&q=smith", with)->status, 200);

  const httplib::Result out = c.Post("/logout", with, "", kForm);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  // The old cookie is sent again on purpose: sign-out has to end the session in the server, not
  // just have the browser forget the cookie.
  EXPECT_EQ(c.Get("/search?kind=author&q=smith", with)->status, 303);
}

}  // namespace
