// The shared command-line parser against a small table: what each line gives, in order, and
// where it stops; and the help lines made from a table.
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tomo::cli {
namespace {

constexpr Option kTable[] = {
    {"--count", Takes::kNothing, "", "print only the count"},
    {"--limit", Takes::kValue, "N", "at most N"},
    {"--and", Takes::kWords, "T...", ""},
    {"-h", Takes::kNothing, "", ""},
};

// The arguments as one line of text: "--limit=V", "--and[a,b]", "--count", "plain:W"; then
// "!unknown W @I" or "!needs W @I" for the fault.
std::string Shown(const Parsed& p) {
  std::string s;
  for (const Argument& a : p.arguments) {
    if (!s.empty()) s += ' ';
    if (a.option == nullptr) {
      s += "plain:" + a.value;
    } else if (a.option->takes == Takes::kValue) {
      s += std::string(a.option->name) + "=" + a.value;
    } else if (a.option->takes == Takes::kWords) {
      s += std::string(a.option->name) + "[";
      for (std::size_t i = 0; i < a.words.size(); ++i) s += (i ? "," : "") + a.words[i];
      s += "]";
    } else {
      s += a.option->name;
    }
  }
  if (p.fault != Fault::kNone) {
    s += std::string(s.empty() ? "" : " ") +
         (p.fault == Fault::kUnknownOption ? "!unknown " : "!needs ") + p.word + " @" +
         std::to_string(p.at);
  }
  return s;
}

TEST(Arguments, EachLineGivesItsArgumentsInOrderAndStopsAtTheFirstFault) {
  const struct {
    std::vector<std::string> line;
    PlainWords plain;
    std::string shown;
  } cases[] = {
      {{}, PlainWords::kTaken, ""},
      {{"db", "--count", "--limit", "5", "x"},
       PlainWords::kTaken,
       "plain:db --count --limit=5 plain:x"},
      // A value is the next word whatever it is.
      {{"--limit", "--count"}, PlainWords::kTaken, "--limit=--count"},
      {{"--limit", ""}, PlainWords::kTaken, "--limit="},
      {{"--count", "--limit"}, PlainWords::kTaken, "--count !needs --limit @1"},
      // A run of words ends at the next option word; "--" alone and "-x" are words of it.
      {{"--and", "a", "-x", "--", "b", "--count"}, PlainWords::kTaken, "--and[a,-x,--,b] --count"},
      {{"--and", "--frob"}, PlainWords::kTaken, "--and[] !unknown --frob @1"},
      {{"--and"}, PlainWords::kTaken, "--and[]"},
      // Outside a run, any word beginning with "--" that the table lacks is unknown.
      {{"db", "--", "x"}, PlainWords::kTaken, "plain:db !unknown -- @1"},
      {{"--frob", "--limit"}, PlainWords::kTaken, "!unknown --frob @0"},
      {{"-h", "-x"}, PlainWords::kTaken, "-h plain:-x"},
      {{"--LIMIT", "5"}, PlainWords::kTaken, "!unknown --LIMIT @0"},
      // A table that takes no plain words refuses them as unknown options.
      {{"--count", "db"}, PlainWords::kRefused, "--count !unknown db @1"},
      {{"--limit", "db", "-x"}, PlainWords::kRefused, "--limit=db !unknown -x @2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(Parse(c.line, kTable, c.plain)), c.shown) << c.shown;
  }
}

TEST(Arguments, FaultsAreWorded) {
  const std::vector<std::string> unknown = {"--frob"};
  const std::vector<std::string> needs = {"--limit"};
  const std::vector<std::string> fine = {"--limit", "1"};
  EXPECT_EQ(Parse(unknown, kTable).Message(), "unknown option --frob");
  EXPECT_EQ(Parse(needs, kTable).Message(), "--limit needs a value");
  EXPECT_TRUE(Parse(fine, kTable).ok());
  EXPECT_EQ(Parse(fine, kTable).Message(), "");
  EXPECT_FALSE(Parse(needs, kTable).ok());
  const Parsed p = Parse(fine, kTable);
  ASSERT_EQ(p.arguments.size(), 1u);
  EXPECT_TRUE(p.arguments[0].Is("--limit"));
  EXPECT_FALSE(p.arguments[0].Is("--count"));
}

TEST(Arguments, HelpLinesPadToTheColumnOrTwoBlanksPastIt) {
  constexpr Option kHelp[] = {
      {"--n", Takes::kValue, "LIST", "counts"},
      {"--quiet", Takes::kNothing, "", "say less"},
      {"--hidden", Takes::kNothing, "", ""},
      {"--directory", Takes::kValue, "DIR", "where"},
  };
  EXPECT_EQ(HelpLines(kHelp, 14),
            "  --n LIST    counts\n"
            "  --quiet     say less\n"
            "  --directory DIR  where\n");
  EXPECT_EQ(HelpLines(kHelp, 0),
            "  --n LIST  counts\n"
            "  --quiet  say less\n"
            "  --directory DIR  where\n");
  EXPECT_EQ(HelpLines({}, 12), "");
}

}  // namespace
}  // namespace tomo::cli
