// The exchange writers' bytes: the JSON text maker against nlohmann-json's own dump (the way
// the CSL-JSON file has always been laid out), and the BibTeX, RIS and CSL-JSON exports of a
// few records pinned byte for byte, so a faster path through the record's entry and the
// writers cannot change what a file holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "formats/exchange/formats.h"
#include "formats/exchange/json_text.h"
#include "formats/exchange/mapping.h"
#include "formats/exchange/tex_text.h"
#include "formats/exchange/text_codec.h"
#include "records/bibrecord.h"

namespace tomo::exchange {
namespace {

using nlohmann::json;

std::string LibraryDump(const json& j, int indent) {
  return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

TEST(JsonText, StringsAreEscapedAsTheLibraryDumpsThem) {
  std::vector<std::string> cases = {
      "", "plain text", "quote \" backslash \\ slash /", std::string("nul \0 in the middle", 19),
      "\x7F delete, \xC3\xBC u-umlaut, \xE2\x82\xAC euro, \xF0\x9F\x98\x80 face",
      "\xEF\xBF\xBD replacement, \xF4\x8F\xBF\xBF last",
      // Not UTF-8: a lone continuation, an overlong form, a surrogate, beyond U+10FFFF, cut
      // short at the end and in the middle, bytes that never start a character.
      "\x80", "a\xC0\x80z", "\xED\xA0\x80", "\xF4\x90\x80\x80", "end \xE2\x82", "\xE2\x82z",
      "\xF5\x80\x80\x80", "\xC2", "\xE0\x9F\x80", "\xF0\x8F\x80\x80", "\xFF\xFE"};
  for (int c = 0; c < 0x20; ++c) cases.push_back(std::string("<") + static_cast<char>(c) + ">");
  for (const std::string& s : cases) {
    EXPECT_EQ(JsonStringText(s), LibraryDump(json(s), -1))
        << json(s).dump(-1, ' ', true, json::error_handler_t::replace);
    bool library_reads = true;
    try {
      (void)json(s).dump();
    } catch (const json::exception&) {
      library_reads = false;
    }
    EXPECT_EQ(IsStrictUtf8(s), library_reads) << LibraryDump(json(s), -1);
  }
}

TEST(JsonText, ObjectsAndArraysAreLaidOutAsTheLibraryDumpsThem) {
  // Members set out of key order, one set twice, nested objects and arrays, empty ones.
  JsonObjectText top(0);
  top.SetString("type", "book");
  top.SetString("ISBN", "0-201");
  top.SetString("id", "first");
  top.SetString("id", "knuth84");
  JsonObjectText inner(top.inner());
  inner.SetInt("year", 1984);
  inner.Set("date-parts",
            JsonArrayText(inner.inner(), {JsonArrayText(inner.inner() + 1, {"1984", "-3"})}));
  top.Set("issued", inner.Text());
  top.Set("author", JsonArrayText(top.inner(), {}));
  top.Set("editor", JsonArrayText(top.inner(), {JsonObjectText(top.inner() + 1).Text()}));
  JsonObjectText name(top.inner() + 1);
  name.SetString("given", "Donald");
  name.SetString("family", "Kn\xC3\xBCth");
  top.Set("translator", JsonArrayText(top.inner(), {name.Text(), JsonStringText("x\n")}));
  const json expected = {
      {"type", "book"},
      {"ISBN", "0-201"},
      {"id", "knuth84"},
      {"issued", {{"year", 1984}, {"date-parts", json::array({json::array({1984, -3})})}}},
      {"author", json::array()},
      {"editor", json::array({json::object()})},
      {"translator", json::array({json{{"given", "Donald"}, {"family", "Kn\xC3\xBCth"}}, "x\n"})}};
  EXPECT_EQ(top.Text(), LibraryDump(expected, 1));
  EXPECT_EQ(JsonObjectText(0).Text(), "{}");
}

// Texts longer than the eight bytes taken at a time: a byte above 127 at any place (and two
// far apart) is converted as it is on its own, the ASCII around it kept.
TEST(ExchangeWriters, Cp437TextOfAnyLengthConvertsByteByByte) {
  const std::string ascii = "abcdefghijklmnopqrstuvw";
  for (unsigned b : {0x80u, 0x81u, 0xE1u, 0xFFu}) {
    for (std::size_t at = 0; at < ascii.size(); ++at) {
      std::string text = ascii.substr(0, at) + static_cast<char>(b) + ascii.substr(at);
      std::string expected;
      for (char c : text) expected += Cp437ToUtf8(std::string_view(&c, 1));
      EXPECT_EQ(Cp437ToUtf8(text), expected) << b << " at " << at;
      text += ascii + static_cast<char>(b);
      expected += ascii + Cp437ToUtf8(std::string(1, static_cast<char>(b)));
      std::string appended = "kept ";
      AppendCp437AsUtf8(appended, text);
      EXPECT_EQ(appended, "kept " + expected) << b << " at " << at;
    }
  }
}

// Texts longer than the sixteen bytes the escapers look at at once: every byte value at every
// place of a plain text (and twice, far apart) is escaped as it is on its own, the plain text
// around it kept: the TeX escaping, and the JSON string against the library's own dump.
TEST(ExchangeWriters, EscapedTextOfAnyLengthEscapesEveryByteAsOnItsOwn) {
  const std::string plain = "The quick brown fox, 1234567890: jumps (over) the lazy dog.";
  for (unsigned b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    for (std::size_t at = 0; at <= plain.size(); at += (at < 40 ? 1 : 7)) {
      const std::string text = plain.substr(0, at) + one + plain.substr(at) + one;
      const std::string expected =
          plain.substr(0, at) + EscapeTex(one) + plain.substr(at) + EscapeTex(one);
      ASSERT_EQ(EscapeTex(text), expected) << "byte " << b << " at " << at;
      ASSERT_EQ(JsonStringText(text), LibraryDump(nlohmann::json(text), -1))
          << "byte " << b << " at " << at;
    }
  }
  EXPECT_EQ(EscapeTex(plain), plain);
  EXPECT_EQ(JsonStringText(plain), '"' + plain + '"');
}

// A few records of different kinds, read from BibTeX as an import makes them.
const char kFixture[] =
    "@article{Knuth84,\n"
    "  author = {Knuth, Donald E. and Ford, Jr., Henry and {World Health Organization} and "
    "others},\n"
    "  title = {Literate Programming: {TeX} and \\\"uber 50\\% of {\\\\} code \\_1 \\#2 x~y},\n"
    "  journal = {The Computer Journal}, volume = {27}, number = {2}, pages = {97--111},\n"
    "  year = {1984}, month = may, keywords = {literate programming, WEB; TeX},\n"
    "  note = {A note with \"quotes\" and a tab\there}, url = {https://example.org/a_b%20c},\n"
    "  doi = {10.1093/comjnl/27.2.97}, issn = {0010-4620}, price = {US\\$24.95},\n"
    "  abstract = {An abstract long enough to take more than one note line of seventy characters "
    "when it is filled at blanks into the record's note lines.}}\n"
    "@book{NoKey,\n"
    "  editor = {Lamport, Leslie}, title = {A Book Without a Key},\n"
    "  publisher = {Addison-Wesley}, address = {Reading, MA}, year = {1986},\n"
    "  isbn = {0-201-15790-X}, timestamp = {2001-02-03}}\n"
    "@manual{a-lower-case-key-that-is-longer-than-forty-characters,\n"
    "  organization = {Free Software Foundation}, title = {GNU Manual}, year = {n.d.},\n"
    "  library = {QA76.73}, edition = {3}}\n"
    "@misc{Same, author = {Plato}, title = {Republic}, subject = {Philosophy}}\n"
    "@inproceedings{Same, author = {Plato}, title = {Republic}, booktitle = {Proc. \\& Co.},\n"
    "  year = {1990}, pages = {3--}}\n"
    "@misc{NoKey2, author = {Plato}, title = {Laws}, year = {1990}}\n"
    "@phdthesis{Thesis, author = {M\\\"uller, J\\\"urgen}, title = {\\'Etudes}, school = {ETH},\n"
    "  year = {2001}}\n";

std::vector<records::BibRecord> FixtureRecords() {
  std::istringstream in(kFixture);
  std::unique_ptr<EntryReader> reader = MakeReader(Format::kBibtex, in, "fixture.bib");
  std::vector<records::BibRecord> out;
  for (ReadStep s = reader->Next(); s.kind != ReadStep::Kind::kEnd; s = reader->Next()) {
    EXPECT_EQ(s.kind, ReadStep::Kind::kEntry) << s.reason;
    if (s.kind != ReadStep::Kind::kEntry) break;
    out.push_back(EntryToRecord(s.entry, "04Jan27").record);
    // Records without a stored key get one made from their author and year.
    if (s.entry.key.starts_with("NoKey") || s.entry.key == "Same") {
      out.back().SetText(records::Field::kLiCode, "");
      if (out.back().Note(1).starts_with("Key: ")) out.back().SetNote(1, "");
    }
  }
  return out;
}

std::string Export(Format f, const std::vector<records::BibRecord>& records) {
  std::ostringstream out;
  std::unique_ptr<EntryWriter> w = MakeWriter(f, out);
  CitationKeys keys;
  w->Begin();
  for (const records::BibRecord& r : records) {
    Entry e = RecordToEntry(r);
    e.key = keys.Assign(r, e);
    w->Write(e);
  }
  EXPECT_TRUE(w->End());
  return out.str();
}

// What the fixture's records have always been exported as (RIS with CR LF line ends).
const char kBibtex[] = R"(@article{Knuth84,
  author = {Knuth, Donald E. and Ford, Jr., Henry and {World Health Organization} and others},
  title = {Literate Programming: {TeX} and über 50\% of code \_1 \#2 x y},
  year = {1984},
  month = {May},
  journal = {The Computer Journal},
  volume = {27},
  number = {2},
  pages = {97--111},
  issn = {0010-4620},
  keywords = {literate-programming, WEB; TeX},
  price = {US\$24.95},
  note = {A note with "quotes" and a tab here},
  url = {https://example.org/a_b%20c},
  doi = {10.1093/comjnl/27.2.97},
  abstract = {An abstract long enough to take more than one note line of seventy characters when it is filled at blanks into the record's note lines.},
}

@book{Lamport1986,
  editor = {Lamport, Leslie},
  title = {A Book Without a Key},
  publisher = {Addison-Wesley},
  address = {Reading, MA},
  year = {1986},
  isbn = {0-201-15790-X},
  timestamp = {2001-02-03},
}

@manual{a-lower-case-key-that-is-longer-than-forty-characters,
  title = {{GNU} Manual},
  organization = {Free Software Foundation},
  year = {n.d.},
  library = {QA76.73},
  timestamp = {2027-01-04},
}

@misc{Plato2027,
  author = {{Plato}},
  subject = {Philosophy},
  title = {Republic},
  timestamp = {2027-01-04},
}

@inproceedings{Plato1990,
  author = {{Plato}},
  title = {Republic},
  year = {1990},
  booktitle = {Proc. \& Co.},
  pages = {3--},
}

@misc{Plato1990a,
  author = {{Plato}},
  title = {Laws},
  year = {1990},
}

@phdthesis{Thesis,
  author = {Müller, Jürgen},
  title = {Études},
  school = {ETH},
  year = {2001},
}

)";
const char kRis[] = R"(TY  - JOUR
ID  - Knuth84
AU  - Knuth, Donald E.
AU  - Ford, Jr., Henry
AU  - World Health Organization
TI  - Literate Programming: TeX and über 50% of code _1 #2 x y
JO  - The Computer Journal
PY  - 1984
DA  - 1984/05/
SN  - 0010-4620
VL  - 27
IS  - 2
SP  - 97
EP  - 111
KW  - literate-programming
KW  - WEB
KW  - TeX
N1  - A note with "quotes" and a tab here
AB  - An abstract long enough to take more than one note line of seventy characters when it is filled at blanks into the record's note lines.
UR  - https://example.org/a_b%20c
DO  - 10.1093/comjnl/27.2.97
ER  - 
TY  - BOOK
ID  - Lamport1986
ED  - Lamport, Leslie
TI  - A Book Without a Key
PY  - 1986
DA  - 1986//
PB  - Addison-Wesley
SN  - 0-201-15790-X
CY  - Reading, MA
ER  - 
TY  - GEN
ID  - a-lower-case-key-that-is-longer-than-forty-characters
TI  - GNU Manual
PY  - n.d.
DA  - n.d.//
PB  - Free Software Foundation
CN  - QA76.73
ER  - 
TY  - GEN
ID  - Plato2027
AU  - Plato
TI  - Republic
ER  - 
TY  - CPAPER
ID  - Plato1990
AU  - Plato
TI  - Republic
T2  - Proc. & Co.
PY  - 1990
DA  - 1990//
SP  - 3--
ER  - 
TY  - GEN
ID  - Plato1990a
AU  - Plato
TI  - Laws
PY  - 1990
DA  - 1990//
ER  - 
TY  - THES
ID  - Thesis
AU  - Müller, Jürgen
TI  - Études
PY  - 2001
DA  - 2001//
PB  - ETH
ER  - 
)";
const char kCslJson[] = R"([
{
 "DOI": "10.1093/comjnl/27.2.97",
 "ISSN": "0010-4620",
 "URL": "https://example.org/a_b%20c",
 "abstract": "An abstract long enough to take more than one note line of seventy characters when it is filled at blanks into the record's note lines.",
 "author": [
  {
   "family": "Knuth",
   "given": "Donald E."
  },
  {
   "family": "Ford",
   "given": "Henry",
   "suffix": "Jr."
  },
  {
   "literal": "World Health Organization"
  }
 ],
 "citation-key": "Knuth84",
 "container-title": "The Computer Journal",
 "id": "Knuth84",
 "issue": "2",
 "issued": {
  "date-parts": [
   [
    1984,
    5
   ]
  ]
 },
 "keyword": "literate-programming, WEB; TeX",
 "note": "A note with \"quotes\" and a tab here",
 "page": "97--111",
 "title": "Literate Programming: TeX and über 50% of code _1 #2 x y",
 "type": "article-journal",
 "volume": "27"
},
{
 "ISBN": "0-201-15790-X",
 "citation-key": "Lamport1986",
 "editor": [
  {
   "family": "Lamport",
   "given": "Leslie"
  }
 ],
 "id": "Lamport1986",
 "issued": {
  "date-parts": [
   [
    1986
   ]
  ]
 },
 "publisher": "Addison-Wesley",
 "publisher-place": "Reading, MA",
 "title": "A Book Without a Key",
 "type": "book"
},
{
 "call-number": "QA76.73",
 "categories": [
  "Manual"
 ],
 "citation-key": "a-lower-case-key-that-is-longer-than-forty-characters",
 "id": "a-lower-case-key-that-is-longer-than-forty-characters",
 "issued": {
  "raw": "n.d."
 },
 "publisher": "Free Software Foundation",
 "title": "GNU Manual",
 "type": "document"
},
{
 "author": [
  {
   "literal": "Plato"
  }
 ],
 "categories": [
  "Philosophy"
 ],
 "citation-key": "Plato2027",
 "id": "Plato2027",
 "title": "Republic",
 "type": "document"
},
{
 "author": [
  {
   "literal": "Plato"
  }
 ],
 "citation-key": "Plato1990",
 "container-title": "Proc. & Co.",
 "id": "Plato1990",
 "issued": {
  "date-parts": [
   [
    1990
   ]
  ]
 },
 "page": "3--",
 "title": "Republic",
 "type": "paper-conference"
},
{
 "author": [
  {
   "literal": "Plato"
  }
 ],
 "citation-key": "Plato1990a",
 "id": "Plato1990a",
 "issued": {
  "date-parts": [
   [
    1990
   ]
  ]
 },
 "title": "Laws",
 "type": "document"
},
{
 "author": [
  {
   "family": "Müller",
   "given": "Jürgen"
  }
 ],
 "categories": [
  "PhdThesis"
 ],
 "citation-key": "Thesis",
 "id": "Thesis",
 "issued": {
  "date-parts": [
   [
    2001
   ]
  ]
 },
 "publisher": "ETH",
 "title": "Études",
 "type": "thesis"
}
]
)";

std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ExchangeWriters, RecordsAreExportedByteForByteAsBefore) {
  const std::vector<records::BibRecord> records = FixtureRecords();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(Export(Format::kBibtex, records), kBibtex);
  EXPECT_EQ(Export(Format::kRis, records), Crlf(kRis));
  const std::string json_text = Export(Format::kCslJson, records);
  EXPECT_EQ(json_text, kCslJson);
  // And laid out item by item as the library lays out the same values.
  std::string relaid = "[";
  for (const json& item : json::parse(json_text)) relaid += "\n" + LibraryDump(item, 1) + ",";
  relaid.back() = '\n';
  EXPECT_EQ(json_text, relaid + "]\n");
}

// One entry reused over records of every shape is each record's entry as a fresh one would
// be: nothing of the record before stays behind (fields, names, key, what reading noticed).
TEST(ExchangeWriters, AReusedEntryHoldsOnlyTheRecordAtHand) {
  std::vector<records::BibRecord> records = FixtureRecords();
  const std::vector<records::BibRecord> forward = records;
  records.insert(records.end(), forward.rbegin(), forward.rend());
  records.emplace_back();  // an empty record last
  Entry reused;
  reused.warnings = {"from reading"};
  reused.line = 7;
  CitationKeys by_entry, by_key;
  for (std::size_t i = 0; i < records.size(); ++i) {
    RecordToEntry(records[i], &reused);
    const Entry fresh = RecordToEntry(records[i]);
    // The key given by the entry (its year read from it) is the one the record alone gives.
    EXPECT_EQ(by_entry.Assign(records[i], reused), by_key.Assign(records[i], fresh.key)) << i;
    EXPECT_EQ(reused.type, fresh.type) << i;
    EXPECT_EQ(reused.key, fresh.key) << i;
    EXPECT_EQ(reused.authors, fresh.authors) << i;
    EXPECT_EQ(reused.editors, fresh.editors) << i;
    EXPECT_EQ(reused.fields, fresh.fields) << i;
    EXPECT_TRUE(reused.warnings.empty()) << i;
    EXPECT_EQ(reused.line, 0u) << i;
  }
  EXPECT_EQ(by_entry.generated(), by_key.generated());
  EXPECT_EQ(by_entry.renamed(), by_key.renamed());
  EXPECT_GT(by_entry.renamed(), 4u);
}

}  // namespace
}  // namespace tomo::exchange
