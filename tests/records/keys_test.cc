// Key strings of the bibliographic index: case mapping, six-bit packing, keyword splitting,
// find-and-replace and the key makers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/bibrecord.h"

namespace tomo::records {
namespace {

// Takes ints so that zero bytes and values above 127 can be listed plainly. A string built from a
// bare literal would end at its first zero byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(KeyUpperCase, EveryByteAgainstTheCaseTable) {
  // Code page 437 upper-case forms of 128..165, written out independently of the table.
  const int table[38] = {128, 154, 69,  65,  142, 65,  143, 128, 69, 69, 69,  73, 73,
                         73,  142, 143, 144, 146, 146, 79,  153, 79, 85, 85,  89, 153,
                         154, 155, 156, 157, 158, 159, 65,  73,  79, 85, 165, 165};
  // Covers the whole byte range. The table is indexed by c - 128, so its 38 entries answer for 128
  // to 165; digits, punctuation and 166 to 255 keep want = c and must come back unchanged.
  for (int c = 0; c < 256; ++c) {
    int want = c;
    if (c >= 'a' && c <= 'z') want = c - 32;
    if (c >= 128 && c <= 165) want = table[c - 128];
    EXPECT_EQ(KeyUpperCase(static_cast<std::uint8_t>(c)), want) << "byte " << c;
    // The string overload must agree with the single-byte one for each value, including byte 0,
    // which is why the string is built with an explicit length of 1.
    EXPECT_EQ(KeyUpperCase(std::string(1, static_cast<char>(c))),
              std::string(1, static_cast<char>(want)))
        << "byte " << c;
  }
  // 0x82 is 130, and table[2] gives 69, a plain 'E'. 0xA4 is 164, and table[36] gives 165, so that
  // letter keeps its tilde. Mapping never changes the length, and the next line shows that a zero
  // byte does not end the text.
  EXPECT_EQ(KeyUpperCase("caf\x82 Ni\xA4o"), "CAFE NI\xA5O");
  EXPECT_EQ(KeyUpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(Pack6, BitLayoutMostSignificantFirst) {
  // 'A' = 33 = 100001, 'B' = 34 = 100010 -> 10000110 0010.... ; '!' = 1.
  EXPECT_EQ(Pack6("AB", 3), Bytes({0x86, 0x20, 0x00}));
  // Four codes of 000001 fill three bytes exactly: 00000100 00010000 01000001. Codes run across
  // byte borders with no padding between them.
  EXPECT_EQ(Pack6("!!!!", 3), Bytes({0x04, 0x10, 0x41}));
  EXPECT_EQ(Pack6("____", 3), Bytes({0xFF, 0xFF, 0xFF}));  // '_' = 63
  // The result has the requested length even for empty text; unused bits are zero, the same as
  // packed blanks.
  EXPECT_EQ(Pack6("", 4), Bytes({0, 0, 0, 0}));
  EXPECT_EQ(Pack6("AB", 0), "");
}

TEST(Pack6, CharacterCodes) {
  struct Case {
    int c;
    int code;
  };
  // The code is the capital's character value minus 32, so 'a' goes to 'A' = 65 and gives 33.
  // Whatever falls outside 33 to 95 gives 0. Byte 130 also gives 0, although KeyUpperCase would
  // turn it into 'E': Pack6 folds only a to z, so accented text has to pass through KeyUpperCase
  // before it is packed.
  const Case cases[] = {{' ', 0},  {'!', 1},  {'0', 16}, {'A', 33}, {'Z', 58}, {'_', 63},
                        {'a', 33}, {'z', 58}, {'`', 0},  {'{', 0},  {'~', 0},  {127, 0},
                        {0, 0},    {9, 0},    {130, 0},  {255, 0},  {',', 12}, {'.', 14}};
  for (const Case& c : cases) {
    std::string packed = Pack6(std::string(1, static_cast<char>(c.c)), 1);
    // A single code sits in the top six bits of the byte, leaving the low two zero: 'A' is 33,
    // stored as 33 << 2 = 132.
    EXPECT_EQ(static_cast<std::uint8_t>(packed[0]), c.code << 2) << "char " << c.c;
  }
}

TEST(Pack6, StopsWhenFullAndDropsCharactersThatDoNotFit) {
  std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  // Twenty characters of six bits are 120 bits, exactly 15 bytes. So the 21st character changes
  // nothing, while a different 20th must still change the key.
  EXPECT_EQ(Pack6(twenty, 15).size(), 15u);
  EXPECT_EQ(Pack6(twenty + "UVW", 15), Pack6(twenty, 15));
  EXPECT_NE(Pack6(twenty.substr(0, 19) + "X", 15), Pack6(twenty, 15));

  std::string fifty(50, 'K');
  // 30 bytes hold 240 bits, or 40 characters. Index 39 is the last character that counts and index
  // 40 the first that is dropped, so only the 'Q' can make a difference.
  fifty[39] = 'Q';
  fifty[40] = 'R';
  EXPECT_EQ(Pack6(fifty, 30), Pack6(fifty.substr(0, 40), 30));
  EXPECT_NE(Pack6(fifty, 30), Pack6(std::string(40, 'K'), 30));

  // 11 bytes hold 14 whole characters; the 15th is dropped and the low 4 bits stay zero.
  std::string packed = Pack6("ABCDEFGHIJKLMNO", 11);
  EXPECT_EQ(packed, Pack6("ABCDEFGHIJKLMN", 11));
  EXPECT_EQ(static_cast<std::uint8_t>(packed[10]) & 0x0F, 0);
}

TEST(Unpack6, InverseOfPack6) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"smith", 15, "SMITH               "},
      {"Jones, M.", 12, "JONES, M.       "},
      {"pw\x01x", 11, "PW X          "},
      {"JMX", 3, "JMX "},
      {"abcd", 3, "ABCD"},
      {"{x}", 3, " X  "},
      {"", 15, std::string(20, ' ')},
  };
  for (const Case& c : cases) {
    std::string unpacked = Unpack6(Pack6(c.text, c.n));
    EXPECT_EQ(unpacked, c.want) << c.text;
    // Only whole characters are returned: 11 bytes are 88 bits, which make 14 characters with 4
    // bits left over.
    EXPECT_EQ(unpacked.size(), 8 * c.n / 6);
    // Packing the unpacked text again gives the same bytes.
    EXPECT_EQ(Pack6(unpacked, c.n), Pack6(c.text, c.n)) << c.text;
  }
  EXPECT_EQ(Unpack6(Bytes({0x86, 0x20, 0x00})), "AB  ");
  EXPECT_EQ(Unpack6(""), "");
}

TEST(SplitKeywords, Cases) {
  struct Case {
    std::string text;
    std::vector<std::string> words;  // the non-empty words in order
  };
  // Blanks, commas and semicolons separate words, hyphens do not, and a run of separators makes no
  // empty word. Words are cut to 20 characters and the list ends after nine. In the last case the
  // 69 blanks make 'a' the 70th character, so 'b' is already cut off.
  const Case cases[] = {
      {"neural-networks, Fuzzy;logic  x", {"NEURAL-NETWORKS", "FUZZY", "LOGIC", "X"}},
      {"CATS; DOGS, BIRDS", {"CATS", "DOGS", "BIRDS"}},
      {",, ;leading and trailing ;, ", {"LEADING", "AND", "TRAILING"}},
      {"", {}},
      {" ;,, ", {}},
      {"abcdefghijklmnopqrstuvwxy", {"ABCDEFGHIJKLMNOPQRST"}},
      {"a b c d e f g h i j k", {"A", "B", "C", "D", "E", "F", "G", "H", "I"}},
      {"caf\x82 se\xA4or", {"CAFE", "SE\xA5OR"}},
      // Only the first 70 characters count: a word that starts after them is lost.
      {std::string(69, ' ') + "ab cd", {"A"}},
  };
  for (const Case& c : cases) {
    KeywordList got = SplitKeywords(c.text);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (!got[i].empty()) words.push_back(got[i]);
      // Together with the comparison after the loop this proves that the words fill the first
      // slots without gaps: if three are expected, slots 3 onwards must be blank, so all three
      // must lie in slots 0 to 2.
      if (i >= c.words.size()) {
        EXPECT_EQ(got[i], "") << c.text << " word " << i;
      }
    }
    EXPECT_EQ(words, c.words) << c.text;
  }
}

TEST(SplitKeywords, IndexedWordsAndTwentyCharacterCut) {
  KeywordList words = SplitKeywords("neural-networks, Fuzzy;logic  x");
  std::vector<std::string> indexed;
  for (const std::string& w : words) {
    // Splitting keeps the single letter 'X', but IsIndexedKeyword turns it down. Code that writes
    // or erases keyword entries has to apply this same filter.
    if (IsIndexedKeyword(w)) indexed.push_back(w);
  }
  EXPECT_EQ(indexed, (std::vector<std::string>{"NEURAL-NETWORKS", "FUZZY", "LOGIC"}));

  KeywordList two = SplitKeywords("information-retrieval-a information-retrieval-b");
  EXPECT_EQ(two[0], "INFORMATION-RETRIEVA");
  EXPECT_EQ(two[0], two[1]);  // equal first 20 characters give equal keys
}

TEST(ReplaceAll, RepeatsOnTheResult) {
  struct Case {
    std::string text, find, replacement, want;
  };
  // Replacement goes on until the find text is gone, including occurrences that a replacement has
  // just formed. For "aab" with "ab" to "bba" the steps are abba, bbaba, bbbbaa: two a's double
  // the single b twice. Nine a's give 2^9 = 512 b's.
  const Case cases[] = {
      {"a  b   c        d", "  ", " ", "a b c d"},
      {"      ", "  ", " ", " "},
      {"no runs", "  ", " ", "no runs"},
      {"aab", "ab", "b", "b"},         // each replacement makes a new occurrence
      {"abab", "ab", "ba", "bbaa"},    // moves every b to the front
      {"aab", "ab", "bba", "bbbbaa"},  // grows before it ends: a^n b -> b^(2^n) a^n
      {"aaaaaaaaab", "ab", "bba", std::string(512, 'b') + "aaaaaaaaa"},
      {"xxxx", "x", "", ""},
      {"hello", "l", "L", "heLLo"},
      {"a", "abc", "", "a"},
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), c.want)
        << "'" << c.text << "' '" << c.find << "' -> '" << c.replacement << "'";
  }
}

TEST(ReplaceAll, CasesThatCouldNeverEndMakeOnePass) {
  struct Case {
    std::string text, find, replacement, want;
  };
  // Here one left-to-right pass is made and inserted text is not searched again. The result may
  // still hold the find text: "aab" becomes "abbaa", which contains "ab". The "bbaa" and "aabb"
  // cases show that testing whether the replacement contains the find text is not enough to detect
  // endless growth.
  const Case cases[] = {
      {"banana", "a", "aa", "baanaanaa"},  // the replacement contains the find text
      {"aaa", "a", "a", "aaa"},            // replacing by itself
      {"a b", " ", "  ", "a  b"},
      {"xyx", "x", "<x>", "<x>y<x>"},
      {"aab", "ab", "bbaa", "abbaa"},  // grows for ever without containing the find text
      {"baa", "ba", "aabb", "aabba"},
      {"abc", "", "zz", "abc"},  // an empty find changes nothing
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), c.want)
        << "'" << c.text << "' '" << c.find << "' -> '" << c.replacement << "'";
  }
}

BibRecord WithAuthorTitle(std::string_view author, std::string_view title) {
  BibRecord r;
  r.SetText(Field::kAuthor1, author);
  r.SetText(Field::kTitle1, title);
  return r;
}

TEST(KeyMakers, AuthorAndTitleKeys) {
  BibRecord r = WithAuthorTitle("van der Waals, Johannes Diderik", "the continuity of states");
  // Author and title keys are cut at 15 characters, blanks included, so both of these end in the
  // blank that happens to be the 15th.
  EXPECT_EQ(MakeAuthorKey(r), "VAN DER WAALS, ");
  EXPECT_EQ(MakeTitleKey(r), "THE CONTINUITY ");
  // Key 4 joins 14 author characters and 6 title characters with no separator; those 20 characters
  // pack into exactly 15 bytes.
  EXPECT_EQ(MakeAuthorTitleKey(r), Pack6("VAN DER WAALS,THE CO", 15));

  BibRecord empty;
  EXPECT_EQ(MakeAuthorKey(empty), "");
  EXPECT_EQ(MakeTitleKey(empty), "");
  // The plain keys of an empty record are empty strings, but the packed key keeps its full width
  // and is all zero bytes.
  EXPECT_EQ(MakeAuthorTitleKey(empty), std::string(15, '\0'));

  BibRecord accented = WithAuthorTitle("M\x81ller", "\x82tudes");
  EXPECT_EQ(MakeAuthorKey(accented), "M\x9ALLER");
  EXPECT_EQ(MakeTitleKey(accented), "ETUDES");
}

TEST(KeyMakers, ThirtyCharacterAuthor) {
  std::string author = "Abcdefghijklmnopqrstuvwxyzabcd";  // 30 characters
  ASSERT_EQ(author.size(), 30u);
  BibRecord r = WithAuthorTitle(author, "Title");
  EXPECT_EQ(MakeAuthorKey(r), "ABCDEFGHIJKLMNO");                      // 15 characters
  EXPECT_EQ(MakeAuthorTitleKey(r), Pack6("ABCDEFGHIJKLMNTITLE", 15));  // 14 + title

  // Index 14 is the 15th character: inside the author key, but one past the 14 that go into key 4.
  // Index 13, changed below, is the last one both keys see.
  std::string differs_at_15 = author;
  differs_at_15[14] = 'Z';
  std::string differs_at_14 = author;
  differs_at_14[13] = 'Z';
  BibRecord a15 = WithAuthorTitle(differs_at_15, "Title");
  BibRecord a14 = WithAuthorTitle(differs_at_14, "Title");
  EXPECT_NE(MakeAuthorKey(a15), MakeAuthorKey(r));
  EXPECT_EQ(MakeAuthorTitleKey(a15), MakeAuthorTitleKey(r));
  EXPECT_NE(MakeAuthorTitleKey(a14), MakeAuthorTitleKey(r));

  // Only the first six characters of the title count in key 4.
  EXPECT_EQ(MakeAuthorTitleKey(WithAuthorTitle(author, "Titles and more")),
            MakeAuthorTitleKey(WithAuthorTitle(author, "Titles")));
}

TEST(KeyMakers, AuthorTitleKeyIsCaseBlind) {
  struct Case {
    std::string a1, a2;
    bool equal;
  };
  // Equal keys do not prove equal authors, since different bytes can share code 0. The accented
  // letters are folded before packing, which is why byte 138 counts as 'E' here and not as a
  // blank.
  const Case cases[] = {
      {"smith", "SMITH", true},
      {"Smith J", "Smith\x01J", true},   // a blank packs to 0 like a control character
      {"Smith J", "Smith\x90J", true},   // 144 stays 144, outside 33..95: packs like a blank
      {"Smith J", "Smith\x8AJ", false},  // 138 upper-cases to 'E'
      {"Smith,J", "Smith.J", false},     // ',' and '.' keep codes of their own
      {"Smith,J", "Smith J", false},
  };
  for (const Case& c : cases) {
    std::string k1 = MakeAuthorTitleKey(WithAuthorTitle(c.a1, "Same title"));
    std::string k2 = MakeAuthorTitleKey(WithAuthorTitle(c.a2, "Same title"));
    EXPECT_EQ(k1 == k2, c.equal) << c.a1 << " / " << c.a2;
    EXPECT_EQ(k1.size(), 15u);
  }
}

}  // namespace
}  // namespace tomo::records
