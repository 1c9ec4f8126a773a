// The catalogue's HTTP-free core: queries read from form fields, the searches over a real
// database, and the pages, JSON documents and downloads made from them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/bib_fileblock.h"
#include "tests/search/search_fixture.h"
#include "web/api.h"
#include "web/catalogue.h"
#include "web/downloads.h"
#include "web/fields.h"
#include "web/pages.h"
#include "web/query.h"
#include "web/turns.h"

namespace tomo::web {
namespace {

using records::Field;
using search::testing::BibDatabase;
using search::testing::MakeBib;

// ---- queries --------------------------------------------------------------------------------

struct ParseCase {
  FormFields fields;
  ParsedQuery::State state;
  // The number of the index to search, or 0 when the records are scanned instead.
  int key_no;
  std::string query;  // the indexed or scan query, or the problem's beginning when refused
};

TEST(WebQuery, FormFieldsMakeTheSearchMenusQueries) {
  // One byte over the limit, so the case fails on length and nothing else.
  const std::string long_text(kMaxFieldBytes + 1, 'a');
  // Author, title and keyword queries use indexes 1 to 3, while publisher and text are scans with
  // key 0. Accepted text is trimmed and raised to capitals: "  smith " becomes "SMITH". No fields
  // at all is kEmpty, which is not a refusal and carries no problem text to compare.
  const std::vector<ParseCase> cases = {
      {{}, ParsedQuery::State::kEmpty, 0, ""},
      {{{"kind", "author"}, {"q", "  smith "}}, ParsedQuery::State::kQuery, 1, "SMITH"},
      {{{"kind", "title"}, {"q", "tex"}}, ParsedQuery::State::kQuery, 2, "TEX"},
      {{{"kind", "keyword"}, {"q", "comp"}}, ParsedQuery::State::kQuery, 3, "COMP"},
      {{{"kind", "publisher"}, {"q", "oxford"}}, ParsedQuery::State::kQuery, 0, "OXFORD"},
      // UTF-8 becomes code page 437 before the query is made: e-acute is byte 0x82, which
      // the case table upper-cases to a plain E.
      {{{"kind", "text"}, {"q", "caf\xC3\xA9"}}, ParsedQuery::State::kQuery, 0, "CAFE"},
      {{{"kind", "author"}, {"q", "   "}}, ParsedQuery::State::kRefused, 0, "Type something"},
      {{{"kind", "sideways"}, {"q", "x"}}, ParsedQuery::State::kRefused, 0, "There is no"},
      {{{"kind", "author"}, {"q", long_text}}, ParsedQuery::State::kRefused, 0, "A field"},
      {{{"kind", "author"}, {"q", "x"}, {"page", "0"}},
       ParsedQuery::State::kRefused,
       0,
       "The page"},
      {{{"kind", "author"}, {"q", "x"}, {"page", "2x"}},
       ParsedQuery::State::kRefused,
       0,
       "The page"},
      {{{"kind", "and"}, {"t1", "cat"}}, ParsedQuery::State::kRefused, 0, "This search needs"},
      {{{"kind", "not"}}, ParsedQuery::State::kRefused, 0, "A not-search needs"},
      {{{"kind", "not"}, {"t1", "a"}, {"t3", "b"}},
       ParsedQuery::State::kRefused,
       0,
       "A not-search takes"},
      {{{"kind", "or"}, {"t1", "a"}, {"t2", "b"}, {"target", "x"}},
       ParsedQuery::State::kRefused,
       0,
       "The target"},
  };
  for (const ParseCase& c : cases) {
    const ParsedQuery p = ParseQuery(c.fields);
    ASSERT_EQ(p.state, c.state) << c.query << " " << p.problem;
    if (c.state == ParsedQuery::State::kQuery) {
      EXPECT_EQ(p.query.key_no, c.key_no);
      EXPECT_EQ(p.query.query, c.query);
    } else if (c.state == ParsedQuery::State::kRefused) {
      // rfind with position 0 can only match at the start, so this tests for a prefix; the rest of
      // the message may change freely.
      EXPECT_EQ(p.problem.rfind(c.query, 0), 0u) << p.problem;
    }
  }
}

TEST(WebQuery, BooleanFieldsMakeTheBooleanQueryAndComeBackAsFields) {
  // t2 is left out on purpose: a missing term keeps its place as an empty string, so "dog" stays
  // the third term instead of moving up.
  const ParsedQuery p = ParseQuery(
      {{"kind", "and"}, {"t1", "cat"}, {"t3", "dog"}, {"target", "keywords"}, {"page", "3"}});
  ASSERT_EQ(p.state, ParsedQuery::State::kQuery) << p.problem;
  EXPECT_EQ(p.query.boolean.connector, search::Connector::kAnd);
  EXPECT_EQ(p.query.boolean.terms[0], "CAT");
  EXPECT_EQ(p.query.boolean.terms[1], "");
  EXPECT_EQ(p.query.boolean.terms[2], "DOG");
  EXPECT_FALSE(p.query.boolean.full_record);
  EXPECT_EQ(p.query.page, 3u);
  // The page number is not among the fields given back, and the terms return in their capital
  // form.
  EXPECT_EQ(QueryString(QueryFields(p.query)), "kind=and&t1=CAT&t3=DOG&target=keywords");
  EXPECT_EQ(DescribeQuery(p.query), "CAT and DOG (keywords only)");
}

TEST(WebQuery, UrlEncodingLeavesOnlyUnreservedBytes) {
  // A blank becomes %20, not a plus sign, and a UTF-8 character is encoded byte by byte, so
  // e-acute gives %C3%A9. The tilde is unreserved and stays.
  EXPECT_EQ(UrlEncode("a b&c=d/\xC3\xA9~"), "a%20b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(QueryString({{"q", "<x>"}, {"page", "2"}}), "q=%3Cx%3E&page=2");
}

// ---- pages ----------------------------------------------------------------------------------

TEST(WebPages, EscapeEveryMarkupCharacter) {
  // The ampersands of the replacements must not be escaped a second time: "<" ends as "&lt;", not
  // "&amp;lt;".
  EXPECT_EQ(HtmlEscape("<a href=\"x\">O'Neil & co</a>"),
            "&lt;a href=&quot;x&quot;&gt;O&#39;Neil &amp; co&lt;/a&gt;");
}

// The part of a page between <main id="main"> and </main>.
std::string MainOf(const std::string& page) {
  const std::size_t a = page.find("<main id=\"main\">\n");
  const std::size_t b = page.find("</main>");
  if (a == std::string::npos || b == std::string::npos) return "(no main)";
  // 17 is the length of the opening tag with its line end; change it together with the text
  // searched for above.
  return page.substr(a + 17, b - a - 17);
}

// A record with markup in its author and keywords, quotes and an ampersand in its title, and byte
// 0x82, which is e-acute in code page 437. Only the second note is filled, so leaving out or
// renumbering empty fields shows up. The page and JSON tests both use it.
records::BibRecord HostileRecord() {
  return MakeBib({{Field::kAuthor1, "O'Hara, <b>Kim</b>"},
                  {Field::kTitle1, "Caf\x82 & \"bar\""},
                  {Field::kKeywords, "CATS, <X>"},
                  {records::NoteField(2), "line two"}});
}

TEST(WebPages, RecordPageShowsEveryFilledFieldEscaped) {
  const std::string page = RecordPage({"BOOKS"}, 7, HostileRecord());
  // The whole main part is compared, so an empty field that printed a row would fail the test. The
  // keyword links need two layers: "<X>" is URL-encoded to %3CX%3E inside the address, where the &
  // between parameters is then escaped for HTML.
  EXPECT_EQ(MainOf(page),
            "<h1>Café &amp; &quot;bar&quot;</h1>\n<dl>\n<dt>Record</dt><dd>7</dd>\n"
            "<dt>Author</dt><dd>O&#39;Hara, &lt;b&gt;Kim&lt;/b&gt;</dd>\n"
            "<dt>Title</dt><dd>Café &amp; &quot;bar&quot;</dd>\n"
            "<dt>Keywords</dt><dd>CATS, &lt;X&gt;<br>Find: <a "
            "href=\"/search?kind=keyword&amp;q=CATS\">CATS</a>, <a "
            "href=\"/search?kind=keyword&amp;q=%3CX%3E\">&lt;X&gt;</a></dd>\n"
            "<dt>Note 2</dt><dd>line two</dd>\n<dt>Created</dt><dd>05Mar93</dd>\n</dl>\n"
            "<p aria-label=\"Download this record\">Download: <a "
            "href=\"/record/7/download?fmt=bib\">BibTeX</a> | <a "
            "href=\"/record/7/download?fmt=ris\">RIS</a> | <a "
            "href=\"/record/7/download?fmt=json\">CSL-JSON</a> | <a "
            "href=\"/record/7/download?fmt=tix\">TIX</a></p>\n");
  EXPECT_NE(page.find("<title>Café &amp; &quot;bar&quot; - BOOKS</title>"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
}

TEST(WebPages, FormKeepsTheTypedFieldsEscaped) {
  // The typed text tries to close the value attribute and open a tag. It has to come back in the
  // form as text, with the chosen kind still selected.
  const std::string page =
      RefusedPage({"DB"}, {{"kind", "title"}, {"q", "\"><script>"}}, "Type <something>.");
  EXPECT_NE(page.find("<p class=\"problem\" role=\"alert\">Type &lt;something&gt;.</p>"),
            std::string::npos);
  EXPECT_NE(page.find("value=\"&quot;&gt;&lt;script&gt;\""), std::string::npos);
  EXPECT_NE(page.find("<option value=\"title\" selected>"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST(WebPages, PageCountRoundsUp) {
  // No matches still make one page, so a page number of 1 is valid for an empty result.
  EXPECT_EQ(PageCount(0), 1u);
  EXPECT_EQ(PageCount(kPageSize), 1u);
  EXPECT_EQ(PageCount(kPageSize + 1), 2u);
  // 1000 matches on 50 pages fixes the page size at 20.
  EXPECT_EQ(PageCount(1000), 50u);
}

// ---- the catalogue over a real database ------------------------------------------------------

class CatalogueTest : public BibDatabase {
 protected:
  // Goes through ParseQuery, so the searches below get queries in the same form as a request would
  // make them. A failed check here is reported but does not stop the test.
  WebQuery Query(FormFields f) {
    ParsedQuery p = ParseQuery(f);
    EXPECT_EQ(p.state, ParsedQuery::State::kQuery) << p.problem;
    return p.query;
  }
};

TEST_F(CatalogueTest, IndexedSearchPagesThroughTheEntriesInKeyOrder) {
  std::vector<store::RecNo> numbers;
  for (int i = 0; i < 45; ++i) {
    char name[32];
    // i = 0 stores "Smith, 44" and i = 44 stores "Smith, 00", so file order and key order are
    // opposite and a result in file order cannot pass.
    std::snprintf(name, sizeof name, "Smith, %02d", 44 - i);  // stored in reverse key order
    numbers.push_back(Add({{Field::kAuthor1, name}, {Field::kTitle1, "T"}}));
  }
  // Contains the word but does not begin with it, so an index search for "smith" must leave it out
  // of the total.
  Add({{Field::kAuthor1, "Jones-Smith"}});
  Catalogue c(fb_);
  const WebQuery q = Query({{"kind", "author"}, {"q", "smith"}});
  // Skipping 40 of 45 matches leaves a window of five, although a full page was asked for.
  const SearchResult page3 = c.Search(q, 40, kPageSize);
  ASSERT_EQ(page3.error, 0);
  EXPECT_EQ(page3.total, 45u);
  ASSERT_EQ(page3.window.size(), 5u);
  // Key order: "SMITH, 40" .. "SMITH, 44", the first five records stored.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(page3.window[i].number, numbers[4 - i]);
  EXPECT_FALSE(page3.near.has_value());
  Erase(numbers[0]);
  // The same Catalogue object is asked again, so it must not answer from an earlier result.
  EXPECT_EQ(c.Search(q, 0, kPageSize).total, 44u);  // seen at once
}

// An entry left behind for a slot that now holds another record (its keys were never erased,
// as another station's interrupted change could leave them) does not show that record.
TEST_F(CatalogueTest, AStaleEntryDoesNotShowTheRecordNowInItsSlot) {
  const store::RecNo kept = Add({{Field::kAuthor1, "Smith, Kept"}});
  const store::RecNo n = Add({{Field::kAuthor1, "Smith, Gone"}});
  store::FileblockLock(fb_);
  store::RecordErase(fb_, n);  // the record goes, its keys stay
  store::FileblockUnlock(fb_);
  // Asserted because the test means nothing unless the freed slot is reused: the old key "SMITH,
  // GONE" must now lead to the Jones record.
  ASSERT_EQ(Add({{Field::kAuthor1, "Jones, Other"}}), n);  // the slot is filled again
  Catalogue c(fb_);
  const SearchResult r = c.Search(Query({{"kind", "author"}, {"q", "smith"}}), 0, kPageSize);
  ASSERT_EQ(r.error, 0);
  // The index still has two entries for "smith", but the one whose record no longer bears it out
  // is dropped from the window.
  ASSERT_EQ(r.window.size(), 1u);
  EXPECT_EQ(r.window[0].number, kept);
}

TEST_F(CatalogueTest, IndexedSearchWithoutMatchesGivesTheNearEntries) {
  Add({{Field::kAuthor1, "Adams"}});
  Add({{Field::kAuthor1, "Zeller"}});
  Catalogue c(fb_);
  const SearchResult r = c.Search(Query({{"kind", "author"}, {"q", "m"}}), 0, kPageSize);
  ASSERT_TRUE(r.near.has_value());
  // "M" falls between the two names. The list before is filled from its end, so index 4 is the
  // nearest earlier entry, while the list after starts with the nearest later one.
  EXPECT_EQ(r.near->before[4], "ADAMS");
  EXPECT_EQ(r.near->after[0], "ZELLER");
  const nlohmann::json j =
      nlohmann::json::parse(SearchJson(Query({{"kind", "author"}, {"q", "m"}}), r));
  // The unused places before ADAMS are left out of the JSON, not written as empty strings.
  EXPECT_EQ(j["near"]["before"], nlohmann::json::array({"ADAMS"}));
  EXPECT_EQ(j["total"], 0);
  // With no query and no result, the page must have no results section.
  const std::string page = SearchPage({"DB"}, {}, nullptr, nullptr);
  EXPECT_EQ(page.find("<section"), std::string::npos);
}

TEST_F(CatalogueTest, ScanKeepsTheFirstThousandAndSaysTheLimitWasExceeded) {
  // Two matches beyond the limit, held in the second publisher field, so the scan has to look past
  // the first one.
  for (int i = 0; i < search::kMatchLimit + 2; ++i) Add({{Field::kPublisher2, "Oxford Univ."}});
  Add({{Field::kPublisher1, "Cambridge"}});
  Catalogue c(fb_);
  // The window starts at 990 of the 1000 matches kept, so only ten remain for it. The offset
  // counts from 0 and the records from 1, which makes the first one number 991.
  const SearchResult r = c.Search(Query({{"kind", "publisher"}, {"q", "oxford"}}), 990, kPageSize);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.total, 1000u);
  EXPECT_TRUE(r.limit_exceeded);
  ASSERT_EQ(r.window.size(), 10u);
  EXPECT_EQ(r.window.front().number, 991);
  EXPECT_EQ(r.window.back().number, 1000);
}

TEST_F(CatalogueTest, BooleanSearchFindsWhatTheMatcherFinds) {
  const store::RecNo both = Add({{Field::kTitle1, "Cat and dog"}});
  const store::RecNo cat = Add({{Field::kTitle1, "Cat alone"}});
  Add({{Field::kTitle1, "Dog alone"}});
  Catalogue c(fb_);
  // A not-search keeps records with the first term and without the second. "Cat and dog" fails on
  // the second term and "Dog alone" on the first.
  const SearchResult r = c.Search(Query({{"kind", "not"}, {"t1", "cat"}, {"t2", "dog"}}), 0, 20);
  ASSERT_EQ(r.window.size(), 1u);
  EXPECT_EQ(r.window[0].number, cat);
  const SearchResult a = c.Search(Query({{"kind", "and"}, {"t1", "cat"}, {"t2", "dog"}}), 0, 20);
  ASSERT_EQ(a.window.size(), 1u);
  EXPECT_EQ(a.window[0].number, both);
}

TEST_F(CatalogueTest, RecordLookupSeesErasedAndMissingSlots) {
  const store::RecNo n = Add({{Field::kAuthor1, "Kept"}});
  const store::RecNo gone = Add({{Field::kAuthor1, "Gone"}});
  Erase(gone);
  Catalogue c(fb_);
  const RecordLookup found = c.Record(n);
  ASSERT_EQ(found.state, RecordLookup::State::kFound);
  EXPECT_EQ(found.record.Text(Field::kAuthor1), "Kept");
  // An erased slot, number 0 and a number past the end all give the same answer, so a caller need
  // not check the range first.
  EXPECT_EQ(c.Record(gone).state, RecordLookup::State::kNone);
  EXPECT_EQ(c.Record(0).state, RecordLookup::State::kNone);
  EXPECT_EQ(c.Record(9999).state, RecordLookup::State::kNone);
}

TEST_F(CatalogueTest, KeywordSlicesCountEntriesAndGoOnWhereTheyStopped) {
  Add({{Field::kKeywords, "ART, BIRDS"}});
  Add({{Field::kKeywords, "BIRDS CATS"}});
  Add({{Field::kKeywords, "BIRDS; DOGS X"}});  // X has no entry: one character
  Catalogue c(fb_);
  // An empty start means the beginning of the index. BIRDS counts three entries, one from each
  // record, and next names the first keyword that did not fit.
  const KeywordSlice first = c.Keywords("", 2);
  ASSERT_EQ(first.error, 0);
  ASSERT_EQ(first.keywords.size(), 2u);
  EXPECT_EQ(first.keywords[0].keyword, "ART");
  EXPECT_EQ(first.keywords[0].entries, 1);
  EXPECT_EQ(first.keywords[1].keyword, "BIRDS");
  EXPECT_EQ(first.keywords[1].entries, 3);
  EXPECT_EQ(first.next, "CATS");
  // The start is inclusive: passing next back gives CATS first, with nothing skipped or repeated
  // between slices.
  const KeywordSlice rest = c.Keywords(first.next, 2);
  ASSERT_EQ(rest.keywords.size(), 2u);
  EXPECT_EQ(rest.keywords[1].keyword, "DOGS");
  EXPECT_EQ(rest.next, "");
  // The start need not be a keyword itself; the slice begins at the first one that sorts after it.
  EXPECT_EQ(c.Keywords("BZ").keywords.front().keyword, "CATS");
  // An empty next, meaning the end of the list, is written as null in the JSON.
  EXPECT_EQ(KeywordsJson(rest),
            "{\"keywords\":[{\"entries\":1,\"keyword\":\"CATS\"},{\"entries\":1,\"keyword\":"
            "\"DOGS\"}],\"next\":null}\n");
}

// ---- JSON and downloads ----------------------------------------------------------------------

TEST(WebApi, RecordJsonHoldsEveryFieldAsUtf8) {
  const nlohmann::json j = nlohmann::json::parse(RecordJson(7, HostileRecord()));
  EXPECT_EQ(j["number"], 7);
  // The code page 437 byte arrives as UTF-8, and the markup characters are not HTML-escaped here
  // as they are on the pages.
  EXPECT_EQ(j["fields"]["title1"], "Café & \"bar\"");
  EXPECT_EQ(j["fields"]["note2"], "line two");
  // Unlike the record page, the JSON has a member for each shown field, including the empty ones.
  EXPECT_EQ(j["fields"].size(), kShownFields.size());
  EXPECT_EQ(j["keywords"], nlohmann::json::array({"CATS", "<X>"}));
  EXPECT_EQ(ErrorJson(404, "No \"x\""),
            "{\"error\":{\"message\":\"No \\\"x\\\"\",\"status\":404}}\n");
}

TEST(WebDownloads, EachFormatWritesTheRecordsWithItsWriter) {
  // The two records are identical, so they would get the same BibTeX key unless the writer tells
  // them apart.
  const std::vector<records::BibRecord> two = {
      MakeBib({{Field::kAuthor1, "Knuth, Donald"}, {Field::kTitle1, "The TeXbook"}}),
      MakeBib({{Field::kAuthor1, "Knuth, Donald"}, {Field::kTitle1, "The TeXbook"}})};
  const Download tix = MakeDownload(*DownloadFormatByName("tix"), two, "a/b");
  // The slash in the requested name becomes an underscore, since it would otherwise read as a
  // directory.
  EXPECT_EQ(tix.file_name, "a_b.tix");
  EXPECT_EQ(tix.body.rfind("**\r\n", 0), 0u);
  const Download bib = MakeDownload(*DownloadFormatByName("bib"), two, "matches");
  EXPECT_EQ(bib.file_name, "matches.bib");
  // Two entries with keys made unique within the download.
  const std::size_t first = bib.body.find("@");
  const std::size_t second = bib.body.find("@", first + 1);
  ASSERT_NE(second, std::string::npos);
  // Compares the text from each "@" to its first comma, which is the entry type and its key. The
  // types are the same, so a difference can only come from the keys.
  EXPECT_NE(bib.body.substr(first, bib.body.find(',', first) - first),
            bib.body.substr(second, bib.body.find(',', second) - second));
  const Download json = MakeDownload(*DownloadFormatByName("json"), two, "m");
  EXPECT_EQ(nlohmann::json::parse(json.body).size(), 2u);
  const Download ris = MakeDownload(*DownloadFormatByName("ris"), two, "m");
  EXPECT_NE(ris.body.find("AU  - Knuth, Donald"), std::string::npos);
  // An unknown format gives an empty optional. The calls above dereference the result unchecked
  // because their names are known to exist.
  EXPECT_FALSE(DownloadFormatByName("exe").has_value());
}

TEST(WebTurns, RequestsPastTheBoundAreTurnedAwayUntilOneEnds) {
  // Two places in all. A Turn takes its place when constructed and gives it back when destroyed,
  // so the inner block decides when the places are free again.
  Turns turns(2);
  {
    const Turns::Turn a(turns, true), b(turns, true);
    EXPECT_TRUE(a.admitted() && b.admitted());
    const Turns::Turn c(turns, true);
    EXPECT_FALSE(c.admitted());
    // With false the request is not held to the bound, so it is admitted although both places are
    // taken.
    const Turns::Turn unbounded(turns, false);
    EXPECT_TRUE(unbounded.admitted());
  }
  // Both places are free again (the refused one never took one).
  const Turns::Turn d(turns, true), e(turns, true);
  EXPECT_TRUE(d.admitted() && e.admitted());
  // d and e are still alive and hold both places, so this temporary is refused.
  EXPECT_FALSE(Turns::Turn(turns, true).admitted());
}

}  // namespace
}  // namespace tomo::web
