// The format readers and writers: BibTeX through libbtparse (bad entries cost only themselves,
// macros, crossref, names), written BibTeX read back by libbtparse without a message, RIS
// records with and without their ER line, CSL-JSON that is not JSON or not CSL, and written
// CSL-JSON checked against the CSL item types and variable names.
#include <btparse.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "formats/exchange/entry_types.h"
#include "formats/exchange/formats.h"
#include "formats/exchange/mapping.h"
#include "records/bibrecord.h"
#include "tests/support/temp_dir.h"

namespace tomo::exchange {
namespace {

using Kind = ReadStep::Kind;

std::vector<ReadStep> ReadAll(Format f, const std::string& text) {
  std::istringstream in(text);
  std::unique_ptr<EntryReader> reader = MakeReader(f, in, "test.bib");
  std::vector<ReadStep> out;
  for (ReadStep s = reader->Next(); s.kind != Kind::kEnd; s = reader->Next()) {
    const bool failed = s.kind == Kind::kFailed;
    out.push_back(std::move(s));
    if (failed) break;
  }
  return out;
}

std::vector<std::string> Keys(const std::vector<ReadStep>& steps, Kind kind) {
  std::vector<std::string> out;
  for (const ReadStep& s : steps) {
    if (s.kind == kind) out.push_back(s.entry.key);
  }
  return out;
}

const ReadStep& ByKey(const std::vector<ReadStep>& steps, const std::string& key) {
  for (const ReadStep& s : steps) {
    if (s.entry.key == key) return s;
  }
  static const ReadStep kNone;
  ADD_FAILURE() << "no entry " << key;
  return kNone;
}

// ---- BibTeX -----------------------------------------------------------------------------------

const char kBadBib[] =
    "Text before the first entry is a comment.\n"
    "@string{acm = \"ACM Press\"}\n"
    "@article{good1, author = {Smith, Ann and Donald E. Knuth}, title = {First},\n"
    "  year = 1990, month = jul}\n"
    "@article{broken, author = {B. Jones, title = {Unbalanced}, year = 1991}\n"
    "@book{good2, author = \"de la Fontaine, Jean and {World Health Organization}\",\n"
    "  title = {Third}, publisher = acm # \" Ltd\", journal = undefinedmacro}\n"
    "@weird{good3, title = {Fourth}, editor = {Ford, Jr., Henry}}\n"
    "@comment{nothing here}\n"
    "@inproceedings{child, author = {Lamport, L.}, title = {Paper}, crossref = {parent}}\n"
    "@book{nocomma title = {x}}\n"
    "@proceedings{parent, title = {The Proceedings}, editor = {Ed, Itor}, year = 1985,\n"
    "  publisher = {Pub}}\n"
    "@book{latin1, title = {Caf\xE9}}\n";

TEST(BibtexReader, BadEntriesCostOnlyThemselves) {
  const std::vector<ReadStep> steps = ReadAll(Format::kBibtex, kBadBib);
  EXPECT_EQ(Keys(steps, Kind::kEntry),
            (std::vector<std::string>{"good1", "good2", "good3", "child", "parent", "latin1"}));
  ASSERT_EQ(Keys(steps, Kind::kRejected), (std::vector<std::string>{"broken", "nocomma"}));
  for (const ReadStep& s : steps) {
    if (s.kind != Kind::kRejected) continue;
    EXPECT_NE(s.reason.find("syntax error"), std::string::npos) << s.reason;
    EXPECT_GT(s.entry.line, 0u);
  }
  EXPECT_EQ(ByKey(steps, "broken").entry.line, 5u);
  EXPECT_EQ(ByKey(steps, "broken").entry.index, 2u);
  EXPECT_EQ(ByKey(steps, "good2").entry.line, 6u);
}

TEST(BibtexReader, MacrosNamesCrossrefAndTextAreRead) {
  const std::vector<ReadStep> steps = ReadAll(Format::kBibtex, kBadBib);
  const Entry& good1 = ByKey(steps, "good1").entry;
  EXPECT_EQ(good1.authors, (std::vector<std::string>{"Smith, Ann", "Knuth, Donald E."}));
  EXPECT_EQ(good1.Get("month"), "July");  // the month macros are predefined
  EXPECT_EQ(good1.Get("year"), "1990");
  EXPECT_TRUE(good1.warnings.empty());

  const Entry& good2 = ByKey(steps, "good2").entry;
  EXPECT_EQ(good2.authors,
            (std::vector<std::string>{"de la Fontaine, Jean", "World Health Organization"}));
  EXPECT_EQ(good2.Get("publisher"), "ACM Press Ltd");
  ASSERT_EQ(good2.warnings.size(), 1u);
  EXPECT_NE(good2.warnings[0].find("undefined macro \"undefinedmacro\""), std::string::npos);
  EXPECT_NE(good2.warnings[0].find("line 7"), std::string::npos) << good2.warnings[0];

  EXPECT_EQ(ByKey(steps, "good3").entry.type, "weird");
  EXPECT_EQ(ByKey(steps, "good3").entry.editors, std::vector<std::string>{"Ford, Jr., Henry"});

  const Entry& child = ByKey(steps, "child").entry;
  EXPECT_EQ(child.Get("booktitle"), "The Proceedings");  // the parent's title
  EXPECT_EQ(child.Get("title"), "Paper");
  EXPECT_EQ(child.Get("year"), "1985");
  EXPECT_EQ(child.Get("publisher"), "Pub");
  EXPECT_EQ(child.editors, std::vector<std::string>{"Ed, Itor"});

  const Entry& latin1 = ByKey(steps, "latin1").entry;
  EXPECT_EQ(latin1.Get("title"), "Caf\xE9");  // kept for the record's conversion to count
}

TEST(BibtexReader, AFileWithoutEntriesAndAnUnterminatedLastEntry) {
  EXPECT_TRUE(ReadAll(Format::kBibtex, "").empty());
  EXPECT_TRUE(ReadAll(Format::kBibtex, "just text\n% no entries\n").empty());
  const std::vector<ReadStep> steps =
      ReadAll(Format::kBibtex, "@book{a, title = {A}}\n@book{b, title = {B\n");
  EXPECT_EQ(Keys(steps, Kind::kEntry), std::vector<std::string>{"a"});
  EXPECT_EQ(Keys(steps, Kind::kRejected), std::vector<std::string>{"b"});
}

// Pieces on which libbtparse itself ends the program (exit over a quoted key) or faults (a
// blank type before a quoted key): the reader rejects each with a reason and reads on, with
// the macros defined before them still known.
TEST(BibtexReader, EntriesThatStopTheParserAreRejectedAndReadingGoesOn) {
  const std::vector<ReadStep> steps = ReadAll(Format::kBibtex,
                                              "@string{pub = \"Pub\"}\n"
                                              "@book{a, title = {A}, publisher = pub}\n"
                                              "@L\"\"\n"
                                              "@book{b, title = {B}, publisher = pub # \" Ltd\"}\n"
                                              "@ A\"\"\n"
                                              "@book{c, author = {van Berg, Jr, Jan}}\n");
  EXPECT_EQ(Keys(steps, Kind::kEntry), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(steps.size(), 5u);
  for (std::size_t i : {1u, 3u}) {
    EXPECT_EQ(steps[i].kind, Kind::kRejected);
    EXPECT_NE(steps[i].reason.find("BibTeX parser"), std::string::npos) << steps[i].reason;
    EXPECT_EQ(steps[i].entry.index, i + 1);
  }
  EXPECT_EQ(steps[1].entry.line, 3u);
  EXPECT_EQ(steps[3].entry.line, 5u);
  EXPECT_EQ(ByKey(steps, "b").entry.Get("publisher"), "Pub Ltd");
  EXPECT_EQ(ByKey(steps, "c").entry.authors, std::vector<std::string>{"van Berg, Jr, Jan"});
}

// Macros that double the last one: the piece whose expansion would pass 1 MB is rejected with
// the reason before anything is expanded; the later ones paste an undefined macro (empty), and
// no value read is larger than the bound.
TEST(BibtexReader, AMacroExpansionHasASizeBound) {
  std::string file = "@string{m0 = \"xx\"}\n";
  for (int i = 1; i <= 24; ++i) {
    file += "@string{m" + std::to_string(i) + " = m" + std::to_string(i - 1) + " # m" +
            std::to_string(i - 1) + "}\n";
  }
  file += "@book{k, title = m24, author = {Ann Author}}\n@book{small, title = m3}\n";
  const std::vector<ReadStep> steps = ReadAll(Format::kBibtex, file);
  ASSERT_EQ(Keys(steps, Kind::kEntry), (std::vector<std::string>{"k", "small"}));
  std::vector<std::size_t> refused_lines;
  for (const ReadStep& st : steps) {
    if (st.kind != Kind::kRejected) continue;
    refused_lines.push_back(st.entry.line);
    EXPECT_NE(st.reason.find("expand to more than 1 MB"), std::string::npos) << st.reason;
  }
  // m19 pastes 2^20 characters, the bound; m20 (line 21) would paste twice that: the first
  // refused; m21..m24 paste nothing.
  EXPECT_EQ(refused_lines, std::vector<std::size_t>{21});
  EXPECT_EQ(ByKey(steps, "k").entry.Get("title"), "");
  EXPECT_EQ(ByKey(steps, "k").entry.authors, std::vector<std::string>{"Author, Ann"});
  EXPECT_EQ(ByKey(steps, "small").entry.Get("title"), std::string(16, 'x'));
  // A long value of the entry's own is no expansion: a 2 MB abstract is read.
  const std::vector<ReadStep> long_own =
      ReadAll(Format::kBibtex, "@book{long, abstract = {" + std::string(2 << 20, 'a') + "}}\n");
  EXPECT_EQ(Keys(long_own, Kind::kEntry), std::vector<std::string>{"long"});
}

// More @string names than libbtparse's table of names holds (it ends the process when it is
// full, and every restart fed the table again): the definitions past the bound are rejected
// with the reason, the macros before them still paste, and the process never gives up.
TEST(BibtexReader, MacroNamesBeyondTheParsersTableAreRejected) {
  const std::string stem(200, 'n');
  std::string file;
  for (int i = 0; i < 2200; ++i) {
    file += "@string{" + stem + std::to_string(i) + " = \"v" + std::to_string(i) + "\"}\n";
  }
  file += "@book{early, title = " + stem + "7}\n@book{late, title = " + stem + "2199}\n";
  const std::vector<ReadStep> steps = ReadAll(Format::kBibtex, file);
  ASSERT_EQ(Keys(steps, Kind::kEntry), (std::vector<std::string>{"early", "late"}));
  std::size_t refused = 0;
  for (const ReadStep& st : steps) {
    if (st.kind != Kind::kRejected) continue;
    ++refused;
    EXPECT_NE(st.reason.find("too many @string macros"), std::string::npos) << st.reason;
  }
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, 2200u - 1500u);  // 360,000 characters hold some 1,780 of these names
  EXPECT_EQ(ByKey(steps, "early").entry.Get("title"), "v7");
  EXPECT_EQ(ByKey(steps, "late").entry.Get("title"), "");
  ASSERT_FALSE(ByKey(steps, "late").entry.warnings.empty());
  EXPECT_NE(ByKey(steps, "late").entry.warnings[0].find("undefined macro"), std::string::npos);
}

// A macro defined again and again restores as its last value after the parser is restarted.
TEST(BibtexReader, ARestartRestoresEachMacroAsLastDefined) {
  std::string file;
  for (int i = 0; i < 300; ++i) file += "@string{pub = \"P" + std::to_string(i) + "\"}\n";
  file += "@STRING{Pub = pub # \" Ltd\"}\n@L\"\"\n@book{b, publisher = PUB}\n";
  const std::vector<ReadStep> steps = ReadAll(Format::kBibtex, file);
  ASSERT_EQ(Keys(steps, Kind::kEntry), std::vector<std::string>{"b"});
  EXPECT_EQ(ByKey(steps, "b").entry.Get("publisher"), "P299 Ltd");
  EXPECT_TRUE(ByKey(steps, "b").entry.warnings.empty());
}

// A stream that cannot seek (standard input, a pipe): a few bytes at a time, counting what it
// has given.
class OneWayBuffer : public std::streambuf {
 public:
  explicit OneWayBuffer(std::string text) : text_(std::move(text)) {}
  std::size_t given() const { return given_; }

 protected:
  int_type underflow() override {
    if (given_ >= text_.size()) return traits_type::eof();
    const std::size_t n = std::min<std::size_t>(7, text_.size() - given_);
    char* at = text_.data() + given_;
    setg(at, at, at + n);
    given_ += n;
    return traits_type::to_int_type(*at);
  }

 private:
  std::string text_;
  std::size_t given_ = 0;
};

std::vector<ReadStep> ReadAllFrom(std::istream& in, Format f) {
  std::unique_ptr<EntryReader> reader = MakeReader(f, in, "test.bib");
  std::vector<ReadStep> out;
  for (ReadStep s = reader->Next(); s.kind != Kind::kEnd; s = reader->Next()) {
    out.push_back(std::move(s));
  }
  return out;
}

// Both ways a file is read: from a file that can be read twice (where a first pass finds the
// entries crossref fields name) and from standard input (every entry kept).
std::vector<std::vector<ReadStep>> ReadBothWays(Format f, const std::string& text) {
  std::istringstream file(text);
  OneWayBuffer pipe_buffer(text);
  std::istream pipe(&pipe_buffer);
  return {ReadAllFrom(file, f), ReadAllFrom(pipe, f)};
}

// One line a step: kind, index, key and the fields a crossref brings in (booktitle, year,
// editors, publisher), and whether it was warned of a missing parent.
std::string Outline(const std::vector<ReadStep>& steps) {
  std::string out;
  for (const ReadStep& s : steps) {
    const Entry& e = s.entry;
    out += (s.kind == Kind::kEntry ? "E" : "R") + std::to_string(e.index) + " " + e.key;
    for (const char* f : {"booktitle", "year", "publisher"}) {
      if (e.Has(f)) out += std::string(" ") + f + "=" + e.Get(f);
    }
    for (const std::string& ed : e.editors) out += " ed=" + ed;
    for (const std::string& w : e.warnings) {
      if (w.find("names no entry") != std::string::npos) out += " [no parent]";
    }
    out += "\n";
  }
  return out;
}

// Crossref children before and after their parents, chains, a parent that never comes, keys
// in another case, a crossref through a macro: the steps in the file's order, each child with
// what its parent gives, read from a file and from standard input alike.
TEST(BibtexReader, CrossrefsForwardAndBackwardKeepTheFilesOrder) {
  const struct {
    const char* name;
    std::string file;
    std::string outline;
  } cases[] = {
      {"forward",
       "@inproceedings{c, title = {T}, crossref = {p}}\n@book{x, note = {n}}\n"
       "@proceedings{p, title = {Proc}, year = 1985, editor = {Ed, Itor}}\n",
       "E1 c booktitle=Proc year=1985 ed=Ed, Itor\nE2 x\nE3 p year=1985 ed=Ed, Itor\n"},
      {"backward",
       "@proceedings{p, title = {Proc}, year = 1985}\n@book{x, note = {n}}\n"
       "@inproceedings{c, title = {T}, crossref = \"P\"}\n",
       "E1 p year=1985\nE2 x\nE3 c booktitle=Proc year=1985\n"},
      {"a parent that never comes holds back the entries after it, not their content",
       "@book{a, note = {n}}\n@inproceedings{c, crossref = {nobody}}\n@book{b, year = 2}\n@bad{\n",
       "E1 a\nE2 c [no parent]\nE3 b year=2\nR4 \n"},
      {"a chain read from the top takes the grandparent's fields through the parent",
       "@proceedings{g, year = 1900, publisher = {Pub}}\n@book{p, title = {P}, crossref = {g}}\n"
       "@article{c, crossref = {p}}\n",
       "E1 g year=1900 publisher=Pub\nE2 p year=1900 publisher=Pub\n"
       "E3 c booktitle=P year=1900 publisher=Pub\n"},
      {"a chain read from the bottom takes the parent's own fields only",
       "@article{c, crossref = {p}}\n@book{p, title = {P}, crossref = {g}}\n"
       "@proceedings{g, year = 1900}\n",
       "E1 c booktitle=P\nE2 p year=1900\nE3 g year=1900\n"},
      {"the first of a key is the parent, a rejected entry is none, an entry is not its own",
       "@book{p, title = {First}}\n@book{p, title = {Second}}\n@article{c, crossref = {p}}\n"
       "@book{q, title = {Q}, crossref = {q}}\n@article{d, crossref = {r}}\n@book{r, title = }\n"
       "@book{r, title = {R}}\n",
       "E1 p\nE2 p\nE3 c booktitle=First\nE4 q\nE5 d booktitle=R\nR6 r\nE7 r\n"},
      {"a parent read batches after its child (a piece larger than the pipe between)",
       "@inproceedings{c, crossref = {p}}\n@book{big, abstract = {" + std::string(200'000, 'a') +
           "}}\n@proceedings{p, title = {Proc}}\n",
       "E1 c booktitle=Proc\nE2 big\nE3 p\n"},
      {"a crossref in braces of its own", "@article{c, crossref = {{P}}}\n@book{p, year = 7}\n",
       "E1 c year=7\nE2 p year=7\n"},
      {"a crossref through a macro",
       "@string{target = \"p\"}\n@article{c, crossref = target}\n@book{p, year = 7}\n",
       "E1 c year=7\nE2 p year=7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::vector<ReadStep>& steps : ReadBothWays(Format::kBibtex, c.file)) {
      EXPECT_EQ(Outline(steps), c.outline);
    }
  }
}

// Entries come as the file is read: the first is given long before the end of a large file
// that holds no crossref, however the file is read.
TEST(BibtexReader, EntriesComeBeforeTheFileIsReadToItsEnd) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "@book{k" + std::to_string(i) + ", title = {Title " + std::to_string(i) + "}}\n";
  }
  OneWayBuffer buffer(text);
  std::istream pipe(&buffer);
  std::unique_ptr<EntryReader> reader = MakeReader(Format::kBibtex, pipe, "-");
  ReadStep first = reader->Next();
  EXPECT_EQ(first.entry.key, "k0");
  EXPECT_LT(buffer.given(), text.size() / 4);

  // From a file: the first pass reads it to the end, the entries are then read from the start.
  std::istringstream file(text);
  reader = MakeReader(Format::kBibtex, file, "test.bib");
  first = reader->Next();
  EXPECT_EQ(first.entry.key, "k0");
  EXPECT_LT(static_cast<std::size_t>(file.tellg()), text.size() / 4);
  std::size_t count = 1;
  for (ReadStep s = reader->Next(); s.kind == Kind::kEntry; s = reader->Next()) ++count;
  EXPECT_EQ(count, 20000u);
}

// Thousands of small pieces (many batches through the parser process), pieces far larger
// than its pipe holds at once, and pieces that end the process in the middle of a batch: every
// entry in order with its line, the macros defined before a restart still known after it.
TEST(BibtexReader, BatchesLargePiecesAndRestartsMidFile) {
  std::string text = "@string{pub = \"Pub\"}\n";
  std::vector<std::string> expected;  // "E key line" / "R line"
  std::size_t line = 2;
  const std::string abstract(300'000, 'a');
  for (int i = 0; i < 3000; ++i) {
    const std::string key = "k" + std::to_string(i);
    if (i % 701 == 350) {
      text += "@L\"\"\n";  // btparse exits over it: a new parser process goes on
      expected.push_back("R " + std::to_string(line++));
    }
    if (i % 997 == 5) {
      text += "@string{pub" + std::to_string(i) + " = pub # \" " + std::to_string(i) + "\"}\n";
      ++line;
    }
    if (i % 1000 == 9) {
      text += "@book{" + key + ", abstract = {" + abstract + "},\n  publisher = pub}\n";
      expected.push_back("E " + key + " " + std::to_string(line));
      line += 2;
      continue;
    }
    text += "@book{" + key + ", title = {T" + std::to_string(i) + "}, publisher = pub" +
            (i > 5 ? "5" : "") + "}\n";
    expected.push_back("E " + key + " " + std::to_string(line++));
  }
  for (const std::vector<ReadStep>& steps : ReadBothWays(Format::kBibtex, text)) {
    std::vector<std::string> got;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const ReadStep& s = steps[i];
      EXPECT_EQ(s.entry.index, i + 1);
      if (s.kind == Kind::kEntry) {
        got.push_back("E " + s.entry.key + " " + std::to_string(s.entry.line));
        const bool big = s.entry.Has("abstract");
        if (big) {
          EXPECT_EQ(s.entry.Get("abstract"), abstract) << s.entry.key;
        }
        const int n = std::stoi(s.entry.key.substr(1));
        EXPECT_EQ(s.entry.Get("publisher"), big || n <= 5 ? "Pub" : "Pub 5") << s.entry.key;
      } else {
        got.push_back("R " + std::to_string(s.entry.line));
        EXPECT_NE(s.reason.find("BibTeX parser"), std::string::npos) << s.reason;
      }
    }
    EXPECT_EQ(got, expected);
  }
}

// Parses text with libbtparse directly: the number of regular entries, and of messages.
std::pair<int, int> ParseWithBtparse(const std::string& text) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  bt_initialize();
  bt_set_stringopts(BTE_REGULAR, BTO_FULL);
  bt_reset_error_counts();
  int entries = 0, bad = 0;
  boolean ok = 0;
  while (AST* e = bt_parse_entry(f, const_cast<char*>("written.bib"), 0, &ok)) {
    if (!ok) ++bad;
    if (bt_entry_metatype(e) == BTE_REGULAR) ++entries;
    bt_free_ast(e);
  }
  int counts[BTERR_INTERNAL + 1] = {};
  bt_get_error_counts(counts);
  for (int c : counts) bad += c;
  std::fclose(f);
  return {entries, bad};
}

TEST(BibtexWriter, WrittenEntriesAreReadBackByBtparseUnchanged) {
  std::vector<Entry> entries(3);
  entries[0].type = "article";
  entries[0].key = "Knuth:LP84";
  entries[0].authors = {"Knuth, Donald E.", "World Health Organization", "Barnes and Noble, Inc",
                        "de la Fontaine, Jean"};
  entries[0].Set("title", "50% {of} $x_1 & #2 ~ ^ \\ \"quoted\" @home, M\xC3\xBCller");
  entries[0].Set("journal", "Unbalanced } brace {{");
  entries[1].type = "book";
  entries[1].key = "empty";
  entries[2].type = "misc";
  entries[2].key = "ed";
  entries[2].editors = {"Ford, Jr., Henry"};
  entries[2].Set("note", "@article{inside, a value}");
  std::ostringstream out;
  std::unique_ptr<EntryWriter> w = MakeBibtexWriter(out);
  w->Begin();
  for (const Entry& e : entries) w->Write(e);
  ASSERT_TRUE(w->End());
  EXPECT_EQ(ParseWithBtparse(out.str()), std::make_pair(3, 0)) << out.str();

  const std::vector<ReadStep> back = ReadAll(Format::kBibtex, out.str());
  ASSERT_EQ(Keys(back, Kind::kEntry), (std::vector<std::string>{"Knuth:LP84", "empty", "ed"}));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].key);
    EXPECT_EQ(back[i].entry.type, entries[i].type);
    EXPECT_EQ(back[i].entry.authors, entries[i].authors);
    EXPECT_EQ(back[i].entry.editors, entries[i].editors);
    EXPECT_EQ(back[i].entry.fields, entries[i].fields);
    EXPECT_TRUE(back[i].entry.warnings.empty());
    EXPECT_EQ(back[i].entry.text.tex, 0u);
  }
}

// A NUL byte in a field (text the record may hold) would end btparse's input in the middle of
// the entry and cost the whole entry on reading: it goes out as a blank.
TEST(BibtexWriter, ANulByteInAFieldCostsNotTheEntry) {
  Entry e;
  e.type = "misc";
  e.key = "nul";
  e.authors = {std::string("Nul\0l, Ann", 10)};
  e.Set("title", std::string("Before\0after", 12));
  e.Set("note", "the next entry is read too");
  Entry next;
  next.type = "book";
  next.key = "next";
  next.Set("title", "Next");
  std::ostringstream out;
  std::unique_ptr<EntryWriter> w = MakeBibtexWriter(out);
  w->Begin();
  w->Write(e);
  w->Write(next);
  ASSERT_TRUE(w->End());
  EXPECT_EQ(out.str().find('\0'), std::string::npos);
  EXPECT_EQ(ParseWithBtparse(out.str()), std::make_pair(2, 0)) << out.str();
  const std::vector<ReadStep> back = ReadAll(Format::kBibtex, out.str());
  ASSERT_EQ(Keys(back, Kind::kEntry), (std::vector<std::string>{"nul", "next"}));
  EXPECT_EQ(back[0].entry.Get("title"), "Before after");
  EXPECT_EQ(back[0].entry.Get("note"), "the next entry is read too");
  EXPECT_EQ(back[0].entry.authors, std::vector<std::string>{"Nul l, Ann"});
}

// What a BibTeX style's change.case$ with "t" makes of a title: letters at brace depth 0 in
// lower case, but the first character and the first after a colon and blanks.
std::string StyleLowerCase(std::string_view title) {
  std::string out;
  int depth = 0;
  bool first = true;  // the first letter, or the first after a colon
  for (char c : title) {
    depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    out += letter && depth == 0 && !first
               ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
               : c;
    if (letter) first = false;
    if (c == ':') first = true;
  }
  return out;
}

std::string WriteBibtex(const Entry& e) {
  std::ostringstream out;
  std::unique_ptr<EntryWriter> w = MakeBibtexWriter(out);
  w->Begin();
  w->Write(e);
  EXPECT_TRUE(w->End());
  return out.str();
}

// Links are no TeX: "~" is a tilde, an escaped special its character; they go out as they are.
// A citation in a note stays a citation. Title words a style would lower-case go in braces,
// and "and others" is BibTeX's, not a person called others.
TEST(BibtexFormat, LinksCitationsCaseAndOthers) {
  const std::vector<ReadStep> steps = ReadAll(
      Format::kBibtex,
      "@article{a, author = {Knuth, Don and others}, title = {On {DNA} and TeX in X-Ray, AT\\&T},\n"
      "  url = {http://example.org/~knuth/a\\_b%20c}, doi = {10.1000/a\\_b},\n"
      "  note = {See \\cite{Cole:X} and \\citep[p.~3]{a,b}; \\emph{ok}}}\n");
  ASSERT_EQ(steps.size(), 1u);
  const Entry& e = steps[0].entry;
  EXPECT_EQ(e.Get("url"), "http://example.org/~knuth/a_b%20c");
  EXPECT_EQ(e.Get("doi"), "10.1000/a_b");
  EXPECT_EQ(e.Get("note"), "See \\cite{Cole:X} and \\citep[p.~3]{a,b}; ok");
  EXPECT_EQ(e.authors, (std::vector<std::string>{"Knuth, Don", "others"}));
  const std::string out = WriteBibtex(e);
  EXPECT_NE(out.find("author = {Knuth, Don and others}"), std::string::npos) << out;
  EXPECT_NE(out.find("url = {http://example.org/~knuth/a_b%20c}"), std::string::npos) << out;
  EXPECT_NE(out.find("doi = {10.1000/a_b}"), std::string::npos) << out;
  EXPECT_NE(out.find("title = {On {DNA} and {TeX} in {X-Ray}, {AT\\&T}}"), std::string::npos)
      << out;
  // What a style prints of it keeps the capitals that carry meaning.
  const std::size_t title_at = out.find("title = {") + 9;
  const std::string written = out.substr(title_at, out.find("},\n", title_at) - title_at);
  EXPECT_EQ(StyleLowerCase(written), "On {DNA} and {TeX} in {X-Ray}, {AT\\&T}");
  EXPECT_EQ(StyleLowerCase("On DNA: The Code"), "On dna: The code");  // the fault without braces
  EXPECT_NE(out.find("note = {See \\cite{Cole:X} and \\citep[p.~3]{a,b}; ok}"), std::string::npos)
      << out;
  const std::vector<ReadStep> back = ReadAll(Format::kBibtex, out);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].entry.fields, e.fields);
  EXPECT_EQ(back[0].entry.authors, e.authors);
  // A link whose braces do not balance goes out escaped, and still comes back.
  Entry odd;
  odd.type = "misc";
  odd.key = "odd";
  odd.Set("url", "http://example.org/{a");
  const std::vector<ReadStep> odd_back = ReadAll(Format::kBibtex, WriteBibtex(odd));
  ASSERT_EQ(odd_back.size(), 1u);
  EXPECT_EQ(odd_back[0].entry.Get("url"), "http://example.org/{a");
}

// ---- RIS --------------------------------------------------------------------------------------

TEST(RisReader, RecordsWithAndWithoutTheirEndLine) {
  const std::string ris =
      "\xEF\xBB\xBFTY  - JOUR\r\nID  - one\r\nAU  - Abikoff, William\r\nTI  - \\TeX\r\n"
      "JO  - The Mathematical Intelligencer\r\nSP  - 64\r\nEP  - 76\r\nVL  - 8\r\n"
      "PY  - 1986\r\nKW  - typesetting\r\nKW  - math\r\nAB  - A long abstract\r\n"
      "that goes on.\r\nXX  - something\r\nER  - \r\n"
      "\r\n"
      "TY  - BOOK\r\nID  - two\r\nSN  - 0-201-13447-0\r\n"  // no ER: ends at the next TY
      "TY  - NOSUCH\r\nID  - three\r\nER  -\r\n"
      "TY  - BOOK\r\nID  - cut\r\nTI  - The file ends here\r\n";
  const std::vector<ReadStep> steps = ReadAll(Format::kRis, ris);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(Keys(steps, Kind::kEntry), (std::vector<std::string>{"one", "two", "three"}));
  const Entry& one = steps[0].entry;
  EXPECT_EQ(one.type, "article");
  EXPECT_EQ(one.line, 1u);
  EXPECT_EQ(one.authors, std::vector<std::string>{"Abikoff, William"});
  EXPECT_EQ(one.Get("title"), "\\TeX");  // RIS text is not TeX
  EXPECT_EQ(one.Get("journal"), "The Mathematical Intelligencer");
  EXPECT_EQ(one.Get("pages"), "64--76");
  EXPECT_EQ(one.Get("year"), "1986");
  EXPECT_EQ(one.Get("keywords"), "typesetting; math");
  EXPECT_EQ(one.Get("abstract"), "A long abstract that goes on.");
  EXPECT_EQ(one.Get("ris XX"), "something");
  EXPECT_TRUE(one.warnings.empty());
  ASSERT_EQ(steps[1].entry.warnings.size(), 1u);
  EXPECT_NE(steps[1].entry.warnings[0].find("no ER line"), std::string::npos);
  EXPECT_EQ(steps[1].entry.Get("isbn"), "0-201-13447-0");
  EXPECT_EQ(steps[2].entry.type, "misc");
  EXPECT_EQ(steps[2].entry.line, 20u);
  ASSERT_EQ(steps[3].kind, Kind::kRejected);
  EXPECT_EQ(steps[3].entry.key, "cut");
  EXPECT_EQ(steps[3].entry.line, 23u);
  EXPECT_NE(steps[3].reason.find("no ER line"), std::string::npos);
}

TEST(RisWriter, WrittenRecordsReadBack) {
  Entry e;
  e.type = "article";
  e.key = "k1";
  e.authors = {"Jones, Mary", "Smith, Ann"};
  e.Set("title", "Catalogues");
  e.Set("journal", "Library Review");
  e.Set("volume", "42");
  e.Set("pages", "3--17");
  e.Set("year", "1993");
  e.Set("keywords", "cats; dogs");
  e.Set("url", "https://example.org");
  e.Set("number", "4");
  e.Set("month", "summer");
  e.Set("address", "London");
  e.Set("publisher", "Library Association");
  e.authors.push_back("others");  // RIS has no "and others": left out
  std::ostringstream out;
  std::unique_ptr<EntryWriter> w = MakeRisWriter(out);
  w->Write(e);
  ASSERT_TRUE(w->End());
  EXPECT_EQ(out.str().substr(0, 12), "TY  - JOUR\r\n");
  EXPECT_NE(out.str().find("DA  - 1993/summer/\r\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("others"), std::string::npos) << out.str();
  const std::vector<ReadStep> back = ReadAll(Format::kRis, out.str());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].entry.authors, (std::vector<std::string>{"Jones, Mary", "Smith, Ann"}));
  for (const char* f : {"title", "journal", "volume", "pages", "year", "keywords", "url", "number",
                        "month", "address", "publisher"}) {
    EXPECT_EQ(back[0].entry.Get(f), e.Get(f)) << f;
  }
}

// A RIS date gives its month; a month's name goes out as its number. A second link is no
// part of the first: it is kept apart (and so named not kept), the first stays a link.
TEST(RisFormat, DatesAndSeveralLinks) {
  const std::vector<ReadStep> steps =
      ReadAll(Format::kRis,
              "TY  - JOUR\r\nTI  - T\r\nPY  - 1988\r\nDA  - 1988/summer/\r\n"
              "UR  - http://a.example/1\r\nUR  - http://b.example/2\r\nER  - \r\n");
  ASSERT_EQ(steps.size(), 1u);
  const Entry& e = steps[0].entry;
  EXPECT_EQ(e.Get("month"), "summer");
  EXPECT_EQ(e.Get("url"), "http://a.example/1");
  EXPECT_EQ(e.Get("ris UR"), "http://b.example/2");
  const MappedRecord m = EntryToRecord(e, "01Jan99");
  EXPECT_EQ(m.not_kept, std::vector<std::string>{"ris UR"});
  Entry n;
  n.type = "article";
  n.Set("year", "1992");
  n.Set("month", "November");
  std::ostringstream out;
  std::unique_ptr<EntryWriter> w = MakeRisWriter(out);
  w->Write(n);
  ASSERT_TRUE(w->End());
  EXPECT_NE(out.str().find("DA  - 1992/11/\r\n"), std::string::npos) << out.str();
}

// Pages go out as SP and EP only where the reader's "SP--EP" gives them back: a range with
// one hyphen, a range left open or any other text stays whole in SP.
TEST(RisWriter, PagesReadBackAsWritten) {
  for (const char* pages :
       {"3--17", "55-65", "3--", "47-", "--9", "xvi + 169", "64--76, 80--90", "12", "e1234"}) {
    Entry e;
    e.type = "article";
    e.key = "k";
    e.Set("title", "T");
    e.Set("pages", pages);
    std::ostringstream out;
    std::unique_ptr<EntryWriter> w = MakeRisWriter(out);
    w->Write(e);
    ASSERT_TRUE(w->End());
    const std::vector<ReadStep> back = ReadAll(Format::kRis, out.str());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].entry.Get("pages"), pages) << out.str();
  }
}

// ---- CSL-JSON ---------------------------------------------------------------------------------

TEST(CslJsonReader, NotJsonFailsWithItsLineAndNonItemsAreRejected) {
  const std::vector<ReadStep> bad = ReadAll(Format::kCslJson, "[\n{\"id\": \"a\",\n\"type\": }\n]");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].kind, Kind::kFailed);
  EXPECT_NE(bad[0].reason.find("line 3"), std::string::npos) << bad[0].reason;
  EXPECT_EQ(ReadAll(Format::kCslJson, "\"a string\"")[0].kind, Kind::kFailed);

  const std::vector<ReadStep> steps =
      ReadAll(Format::kCslJson,
              R"([{"id": "k1", "type": "article-journal", "title": "T", "container-title": "J",
           "author": [{"family": "Fontaine", "non-dropping-particle": "de la", "given": "Jean"},
                      {"literal": "World Health Organization"}],
           "issued": {"date-parts": [[1998, 5]]}, "page": "1-9", "volume": 12,
           "citation-key": "Fontaine98", "flavour": "odd"},
          42,
          {"id": "k3", "title": "no type"},
          {"id": 7, "type": "no-such-type"}])");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].kind, Kind::kEntry);
  const Entry& e = steps[0].entry;
  EXPECT_EQ(e.key, "Fontaine98");
  EXPECT_EQ(e.type, "article");
  EXPECT_EQ(e.authors,
            (std::vector<std::string>{"de la Fontaine, Jean", "World Health Organization"}));
  EXPECT_EQ(e.Get("journal"), "J");
  EXPECT_EQ(e.Get("year"), "1998");
  EXPECT_EQ(e.Get("date"), "1998-05");
  EXPECT_EQ(e.Get("volume"), "12");
  EXPECT_EQ(e.Get("flavour"), "odd");
  EXPECT_EQ(steps[1].kind, Kind::kRejected);
  EXPECT_EQ(steps[1].entry.index, 2u);
  EXPECT_EQ(steps[2].kind, Kind::kRejected);
  EXPECT_EQ(steps[2].entry.key, "k3");
  EXPECT_EQ(steps[3].kind, Kind::kEntry);
  EXPECT_EQ(steps[3].entry.key, "7");
  EXPECT_EQ(steps[3].entry.type, "misc");
  EXPECT_EQ(steps[3].entry.warnings.size(), 1u);
}

// One line a step of a CSL-JSON file: kind, index, key, title; or the reason it failed.
std::string JsonOutline(const std::vector<ReadStep>& steps) {
  std::string out;
  for (const ReadStep& s : steps) {
    if (s.kind == Kind::kFailed) {
      out += "F " + s.reason.substr(0, s.reason.find("):") + 1) + "\n";
      continue;
    }
    out += (s.kind == Kind::kEntry ? "E" : "R") + std::to_string(s.entry.index) + " " +
           s.entry.key + " " + s.entry.Get("title") + "\n";
  }
  return out;
}

// Elements cut out of the file where their text holds brackets, quotes and escapes in strings,
// refused elements beside read ones, and faults on later lines: the same steps from a file
// (checked as it is read, then element by element) as from standard input (held whole).
TEST(CslJsonReader, ElementsAreCutWhereTheyEndNotWhereTheirStringsLookLikeAnEnd) {
  const struct {
    const char* name;
    std::string file;
    std::string outline;
  } cases[] = {
      {"brackets and escapes in strings",
       "[{\"id\": \"a]},{\", \"type\": \"book\", \"title\": \"x\\\"]}\\\\\"},\n"
       " {\"id\": \"b\", \"type\": \"book\", \"title\": \"[{\\\\\"}]",
       "E1 a]},{ x\"]}\\\nE2 b [{\\\n"},
      {"scalars, a nested array and refused elements between items",
       "[7, \"s]\", [1, [2]], {\"id\": \"big\", \"n\": 1e400}, true,\n"
       " {\"id\": \"c\", \"type\": \"book\", \"title\": \"T\"}]",
       "R1  \nR2  \nR3  \nR4  \nR5  \nE6 c T\n"},
      {"a fault on a later line", "[\n{\"id\": \"a\", \"type\": \"book\"},\n\n{\"id\" 1}\n]",
       "F not JSON (line 4)\n"},
      {"a fault hidden in a refused element",
       "[{\"n\": 1e400 x},\n{\"id\": \"b\", \"type\": \"book\"}]", "R1  \nE2 b \n"},
      {"text after the array", "[{\"id\": \"a\", \"type\": \"book\"}]\n]", "F not JSON (line 2)\n"},
      {"an unclosed string", "[{\"id\": \"a\", \"type\": \"book\"}, \"abc\\\"]",
       "F not JSON (line 1)\n"},
      {"a single item", "\xEF\xBB\xBF {\"id\": \"one\", \"type\": \"book\"}", "E1 one \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::vector<ReadStep>& steps : ReadBothWays(Format::kCslJson, c.file)) {
      EXPECT_EQ(JsonOutline(steps), c.outline);
    }
  }
}

// From a file, the items come one at a time: after the first, the file has been read only
// some way past it (the check before read all of it without holding it).
TEST(CslJsonReader, ItemsOfAFileComeBeforeItIsReadToItsEnd) {
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    text += (i ? ",\n" : "\n") + std::string("{\"id\": \"k") + std::to_string(i) +
            "\", \"type\": \"book\", \"title\": \"T]\\\"" + std::to_string(i) + "\"}";
  }
  text += "\n]\n";
  std::istringstream file(text);
  std::unique_ptr<EntryReader> reader = MakeReader(Format::kCslJson, file, "test.json");
  ReadStep step = reader->Next();
  EXPECT_EQ(step.entry.key, "k0");
  EXPECT_LT(static_cast<std::size_t>(file.tellg()), text.size() / 4);
  std::size_t count = 1;
  for (step = reader->Next(); step.kind == Kind::kEntry; step = reader->Next()) {
    EXPECT_EQ(step.entry.Get("title"), "T]\"" + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 20000u);
}

// Checks one written item against CSL's item types and variables; empty when it is sound.
// Reading an item's values goes down every level of them: an element nested deeper than an
// item can be is rejected (the program's stack would not hold 100,000 levels), the rest read.
TEST(CslJsonReader, ElementsNestedTooDeeplyAreRejected) {
  const std::string deep(100000, '[');
  const std::string shut(100000, ']');
  const std::vector<ReadStep> steps =
      ReadAll(Format::kCslJson,
              "[{\"id\": \"a\", \"type\": \"book\", \"title\": " + deep + shut +
                  "},\n {\"id\": \"b\", \"type\": \"book\", \"note\": {\"x\": " + deep + shut +
                  "}},\n {\"id\": \"c\", \"type\": \"book\", \"issued\": "
                  "{\"date-parts\": [[1999, 2, 3]]}, \"author\": [{\"family\": \"F\"}]}]");
  ASSERT_EQ(steps.size(), 3u);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(steps[i].kind, Kind::kRejected);
    EXPECT_NE(steps[i].reason.find("nested deeper than"), std::string::npos) << steps[i].reason;
    EXPECT_EQ(steps[i].entry.index, i + 1);
  }
  EXPECT_EQ(Keys(steps, Kind::kEntry), std::vector<std::string>{"c"});
  EXPECT_EQ(ByKey(steps, "c").entry.Get("year"), "1999");
}

// A top-level object (the one item of its file) nested 60,000 deep is one rejected item, not
// a copy of every level on the program's stack.
TEST(CslJsonReader, ATopLevelObjectNestedTooDeeplyIsOneRejectedItem) {
  std::string deep;
  for (int i = 0; i < 60000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(60000, '}');
  const std::vector<ReadStep> steps = ReadAll(Format::kCslJson, deep);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].kind, Kind::kRejected);
  EXPECT_NE(steps[0].reason.find("nested deeper than"), std::string::npos) << steps[0].reason;
}

// A number beyond a double's range costs its item only; the items around it are read, and the
// lines of a later fault are still the file's.
TEST(CslJsonReader, NumbersBeyondADoubleRejectTheirItemOnly) {
  struct Case {
    const char* name;
    std::string number;
    bool refused;
  };
  const Case cases[] = {
      {"1e400", "1e400", true},
      {"5,000 digits", std::string(5000, '9'), true},
      {"negative, 400 digits", "-" + std::string(400, '7'), true},
      {"a long fraction of a large number",
       "1" + std::string(308, '0') + "." + std::string(500, '5'), true},
      {"an exponent too large to count", "2E+99999999999999999999", true},
      {"the largest double", "1.7976931348623157e308", false},
      {"just beyond it", "1.8e308", true},
      {"tiny", "1e-400", false},
      {"zero with a large exponent", "0.000e999", false},
      {"a 5,000-digit fraction below one", "0." + std::string(5000, '3'), false},
  };
  for (const Case& c : cases) {
    const std::string file =
        "[{\"id\": \"a\", \"type\": \"book\", \"title\": \"A\"},\n"
        " {\"id\": \"b\", \"type\": \"book\",\n"
        "  \"issued\": {\"date-parts\": [[" +
        c.number +
        "]]}},\n"
        " {\"id\": \"c\", \"type\": \"book\", \"title\": \"C\"}]";
    const std::vector<ReadStep> steps = ReadAll(Format::kCslJson, file);
    ASSERT_EQ(steps.size(), 3u) << c.name;
    EXPECT_EQ(steps[1].kind, c.refused ? Kind::kRejected : Kind::kEntry) << c.name;
    if (c.refused) {
      EXPECT_NE(steps[1].reason.find("beyond the range"), std::string::npos) << steps[1].reason;
      EXPECT_EQ(steps[1].entry.index, 2u);
    }
    EXPECT_EQ(Keys(steps, Kind::kEntry).front(), "a") << c.name;
    EXPECT_EQ(Keys(steps, Kind::kEntry).back(), "c") << c.name;
  }
  // A fault after a refused item is named at its line in the file.
  const std::vector<ReadStep> bad = ReadAll(
      Format::kCslJson, "[{\"id\": \"b\",\n\"type\": \"book\", \"x\": 1e400},\n{\"id\": }]");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].kind, Kind::kFailed);
  EXPECT_NE(bad[0].reason.find("line 3"), std::string::npos) << bad[0].reason;
  // A number alone as the file is no array of items, and says why.
  const std::vector<ReadStep> alone = ReadAll(Format::kCslJson, "1e400");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].kind, Kind::kFailed);
}

std::string CslProblems(const nlohmann::json& item) {
  std::string p;
  if (!item.is_object()) return "not an object";
  const auto types = CslItemTypes();
  if (!item.contains("type") || !item["type"].is_string() ||
      std::find(types.begin(), types.end(), item["type"].get<std::string>()) == types.end()) {
    p += "type; ";
  }
  if (!item.contains("id")) p += "id; ";
  for (const auto& [k, v] : item.items()) {
    if (!IsCslVariable(k)) p += "variable " + k + "; ";
    if (k == "author" || k == "editor") {
      for (const auto& n : v) {
        for (const auto& [part, text] : n.items()) {
          if (part != "family" && part != "given" && part != "suffix" && part != "literal") {
            p += "name part " + part + "; ";
          }
          if (!text.is_string()) p += "name text; ";
        }
      }
    } else if (k == "issued") {
      if (!v.contains("date-parts") || !v["date-parts"][0][0].is_number()) p += "issued; ";
    } else if (k == "categories") {
      if (!v.is_array()) p += "categories; ";
    } else if (!v.is_string()) {
      p += k + " not a string; ";
    }
  }
  return p;
}

TEST(CslJsonWriter, WrittenItemsAreCslAndReadBack) {
  std::vector<Entry> entries;
  for (const EntryType& t : EntryTypes()) {
    Entry e;
    e.type = std::string(t.bibtex);
    e.key = "k";
    e.key += std::to_string(entries.size());
    e.authors = {"Knuth, Donald E.", "Ford, Jr., Henry", "World Health Organization"};
    e.Set("title", "T \xC3\xBC");
    e.Set("journal", "J");
    e.Set("publisher", "P");
    e.Set("year", "1984");
    e.Set("pages", "1--2");
    e.Set("isbn", "0-201-13447-0");
    e.Set("library", "QA76");
    e.Set("subject", "Chemistry");
    e.Set("url", "https://example.org");
    entries.push_back(e);
  }
  std::ostringstream out;
  std::unique_ptr<EntryWriter> w = MakeCslJsonWriter(out);
  w->Begin();
  for (const Entry& e : entries) w->Write(e);
  ASSERT_TRUE(w->End());
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), entries.size());
  for (const auto& item : doc) EXPECT_EQ(CslProblems(item), "") << item.dump();

  const std::vector<ReadStep> back = ReadAll(Format::kCslJson, out.str());
  ASSERT_EQ(back.size(), entries.size());
  EXPECT_EQ(back[0].entry.authors, entries[0].authors);
  EXPECT_EQ(back[0].entry.Get("title"), "T \xC3\xBC");
  // A month goes into the date and comes back as its number.
  Entry dated = entries[0];
  dated.Set("month", "November");
  std::ostringstream with_month;
  std::unique_ptr<EntryWriter> mw = MakeCslJsonWriter(with_month);
  mw->Begin();
  mw->Write(dated);
  ASSERT_TRUE(mw->End());
  const nlohmann::json month_doc = nlohmann::json::parse(with_month.str());
  EXPECT_EQ(month_doc[0]["issued"]["date-parts"], nlohmann::json::parse("[[1984, 11]]"));
  const std::vector<ReadStep> month_back = ReadAll(Format::kCslJson, with_month.str());
  ASSERT_EQ(month_back.size(), 1u);
  EXPECT_EQ(month_back[0].entry.Get("month"), "11");
  EXPECT_EQ(month_back[0].entry.Get("year"), "1984");
  // "and others" is nobody: it is left out, not written as a literal author.
  Entry others = entries[0];
  others.authors.push_back("others");
  std::ostringstream with_others;
  std::unique_ptr<EntryWriter> ow = MakeCslJsonWriter(with_others);
  ow->Begin();
  ow->Write(others);
  ASSERT_TRUE(ow->End());
  EXPECT_EQ(with_others.str().find("others"), std::string::npos) << with_others.str();
  EXPECT_EQ(back[0].entry.Get("year"), "1984");
  EXPECT_EQ(back[0].entry.Get("isbn"), "0-201-13447-0");
  EXPECT_EQ(back[0].entry.key, "k0");

  std::ostringstream none;
  std::unique_ptr<EntryWriter> empty = MakeCslJsonWriter(none);
  empty->Begin();
  ASSERT_TRUE(empty->End());
  EXPECT_EQ(nlohmann::json::parse(none.str()), nlohmann::json::array());
}

// A record's Subject through CSL-JSON: every entry type's name, also in another spelling
// ("Mvbook", as TIX files have it), comes back, though several share one CSL type (book:
// Book, Proceedings, MvBook, ...; document: Misc, Manual); a subject that names no type too.
TEST(CslJsonWriter, TheSubjectOfEveryRecordComesBack) {
  std::vector<std::string> subjects{"Mvbook", "Incollection", "Chemistry"};
  for (const EntryType& t : EntryTypes()) subjects.emplace_back(t.subject);
  std::ostringstream out;
  std::unique_ptr<EntryWriter> w = MakeCslJsonWriter(out);
  w->Begin();
  for (const std::string& s : subjects) {
    records::BibRecord r;
    r.SetText(records::Field::kTitle1, "A title");
    r.SetText(records::Field::kSubject, s);
    r.SetText(records::Field::kCreated, "05Mar93");
    w->Write(RecordToEntry(r));
  }
  ASSERT_TRUE(w->End());
  const std::vector<ReadStep> back = ReadAll(Format::kCslJson, out.str());
  ASSERT_EQ(back.size(), subjects.size());
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    const MappedRecord m = EntryToRecord(back[i].entry, "21Dec26");
    EXPECT_EQ(m.record.Text(records::Field::kSubject), subjects[i]);
    EXPECT_TRUE(m.not_kept.empty()) << subjects[i] << ": " << m.not_kept.front();
  }
}

// A file in UTF-16 (either byte order, with its byte-order mark) is not read as bytes that
// give no entry and "0 records added": each reader fails on it, naming the encoding.
TEST(ExchangeFormats, Utf16FilesFailInsteadOfGivingNoEntries) {
  const std::string ris = "TY  - JOUR\r\nTI  - x\r\nER  - \r\n";
  std::string little = "\xFF\xFE", big = "\xFE\xFF";
  for (char c : ris) {
    little += std::string{c, '\0'};
    big += std::string{'\0', c};
  }
  for (const Format f : {Format::kRis, Format::kBibtex, Format::kCslJson}) {
    for (const std::string& text : {little, big}) {
      const std::vector<ReadStep> steps = ReadAll(f, text);
      ASSERT_EQ(steps.size(), 1u) << FormatName(f);
      EXPECT_EQ(steps[0].kind, Kind::kFailed) << FormatName(f);
      EXPECT_NE(steps[0].reason.find("UTF-16"), std::string::npos) << steps[0].reason;
    }
  }
  // A first byte that only looks like the start of a mark is read as text.
  const std::vector<ReadStep> latin = ReadAll(Format::kRis, "\xFF\r\n" + ris);
  ASSERT_EQ(latin.size(), 1u);
  EXPECT_EQ(latin[0].kind, Kind::kEntry);
}

// A stream buffer that gives the first `good` bytes of a text and then fails as a disk does
// (the read throws, which the stream turns into its badbit).
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string good) : good_(std::move(good)) {
    setg(good_.data(), good_.data(), good_.data() + good_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string good_;
};

// Input that cannot be read to its end (a directory named as the file, a read error in the
// middle) fails instead of ending like a file: never "0 records added" for what was not read.
// Entries read before the error still come.
TEST(ExchangeFormats, ReadErrorsFailInsteadOfEndingTheFile) {
  const struct {
    Format format;
    std::string first;  // one whole entry, read before the error
    std::string rest;   // never delivered
  } cases[] = {
      {Format::kRis, "TY  - JOUR\nTI  - First\nER  - \n", "TY  - JOUR\nTI  - Second\nER  - \n"},
      {Format::kBibtex, "@book{one, title = {First}}\n", "@book{two, title = {Second}}\n"},
      {Format::kCslJson, "", "[{\"id\": \"one\", \"type\": \"book\"}]"},
  };
  const tomo::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    std::ifstream directory(dir.path(), std::ios::binary);
    ASSERT_TRUE(directory.is_open());  // a directory opens; only its reads fail
    std::unique_ptr<EntryReader> reader = MakeReader(c.format, directory, dir.path());
    ReadStep step = reader->Next();
    EXPECT_EQ(step.kind, Kind::kFailed);
    EXPECT_NE(step.reason.find("could not be read"), std::string::npos) << step.reason;

    FailingBuffer buffer(c.first);
    std::istream in(&buffer);
    reader = MakeReader(c.format, in, "cut.txt");
    std::vector<Kind> kinds;
    for (step = reader->Next(); step.kind != Kind::kEnd; step = reader->Next()) {
      kinds.push_back(step.kind);
      if (step.kind == Kind::kFailed) break;
    }
    const std::vector<Kind> expected = c.first.empty()
                                           ? std::vector<Kind>{Kind::kFailed}
                                           : std::vector<Kind>{Kind::kEntry, Kind::kFailed};
    EXPECT_EQ(kinds, expected);
  }
}

TEST(ExchangeFormats, NamesAndExtensions) {
  EXPECT_EQ(FormatOfPath("a/b.BIB"), Format::kBibtex);
  EXPECT_EQ(FormatOfPath("x.ris"), Format::kRis);
  EXPECT_EQ(FormatOfPath("x.json"), Format::kCslJson);
  EXPECT_EQ(FormatOfPath("TRANSFER.TIX"), Format::kTix);
  EXPECT_EQ(FormatOfPath("x.txt"), std::nullopt);
  EXPECT_EQ(FormatOfPath("dir.bib/file"), std::nullopt);
  EXPECT_EQ(FormatOfPath("-"), std::nullopt);
  EXPECT_EQ(FormatByName("BibLaTeX"), Format::kBibtex);
  EXPECT_EQ(FormatByName("csl-json"), Format::kCslJson);
  EXPECT_EQ(FormatByName("endnote"), std::nullopt);
}

}  // namespace
}  // namespace tomo::exchange
