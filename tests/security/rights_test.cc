// Every rights gate over the levels, the read-only switch and the ownership of a record: one
// row per kind of user and record, one column per gate.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "security/rights.h"
#include "tests/support/case_name.h"

namespace tomo::security {
namespace {

// Checks what a user may do by running rows of users and records through a table of gates. kGates
// gives gates with different parameters one signature, so each row's answers can be gathered into
// a string of '+' and '-' and compared with the expected one, column by column. The order of
// kGates and of the characters in a row must therefore stay the same. Separate tests cover
// importing, which depends on the kind of database, and the levels that are read-only by
// themselves.
struct Gate {
  const char* name;
  // Lambdas without captures convert to this plain pointer. Only the Edit and Delete columns use
  // the record; the others drop it, and the two global replace columns fix the bool argument, true
  // for private and false for network.
  bool (*allowed)(const Rights&, const records::BibRecord&);
};

// The columns of the table, in order.
constexpr std::array<Gate, 23> kGates = {{
    {"LoggedIn", [](const Rights& r, const records::BibRecord&) { return LoggedIn(r); }},
    {"Export", [](const Rights& r, const records::BibRecord&) { return MayExport(r); }},
    {"View", [](const Rights& r, const records::BibRecord&) { return MayViewFiles(r); }},
    {"Maintain", [](const Rights& r, const records::BibRecord&) { return MayMaintain(r); }},
    {"Add", [](const Rights& r, const records::BibRecord&) { return MayAddRecords(r); }},
    {"Rebuild", [](const Rights& r, const records::BibRecord&) { return MayRebuildIndex(r); }},
    {"MakeDb", [](const Rights& r, const records::BibRecord&) { return MayMakeDatabases(r); }},
    {"DeleteDb", [](const Rights& r, const records::BibRecord&) { return MayDeleteDatabases(r); }},
    {"Import", [](const Rights& r, const records::BibRecord&) { return MayImportTix(r); }},
    {"GlobalItem",
     [](const Rights& r, const records::BibRecord&) { return MayOfferGlobalReplace(r); }},
    {"Zap", [](const Rights& r, const records::BibRecord&) { return MayZapTixFiles(r); }},
    {"Total", [](const Rights& r, const records::BibRecord&) { return MayTotalValue(r); }},
    {"Transfer", [](const Rights& r, const records::BibRecord&) { return MayExportTransfer(r); }},
    {"UserSelect", [](const Rights& r, const records::BibRecord&) { return MayUserSelect(r); }},
    {"PrivateDb",
     [](const Rights& r, const records::BibRecord&) { return MayChoosePrivateDatabase(r); }},
    {"MakeNetwork",
     [](const Rights& r, const records::BibRecord&) { return MayMakeNetworkDatabase(r); }},
    {"DeleteNetwork",
     [](const Rights& r, const records::BibRecord&) { return MayDeleteNetworkDatabase(r); }},
    {"GlobalPrivate",
     [](const Rights& r, const records::BibRecord&) { return MayGlobalReplace(r, true); }},
    {"GlobalNetwork",
     [](const Rights& r, const records::BibRecord&) { return MayGlobalReplace(r, false); }},
    {"WriteShown",
     [](const Rights& r, const records::BibRecord&) { return MayWriteShownRecord(r); }},
    {"WriteViewed",
     [](const Rights& r, const records::BibRecord&) { return MayWriteViewedFile(r); }},
    {"Edit", [](const Rights& r, const records::BibRecord& b) { return MayEditRecord(r, b); }},
    {"Delete", [](const Rights& r, const records::BibRecord& b) { return MayDeleteRecord(r, b); }},
}};

struct Case {
  const char* name;
  int level;
  // True in the rows for levels 0 and 1, as ReadOnlyByLevel answers for them, and above that only
  // in the rows with /P. At level 4 the switch takes away WriteShown, Edit and Delete, while
  // GlobalNetwork stays open.
  bool read_only;
  const char* stamp;
  records::OwnerStampBytes owner;  // the record's OwnerStamp bytes
  // A new gate needs one more character in every row. In the level 1 row the '+' at index 12 is
  // Transfer and the one at index 20 is WriteViewed.
  const char* gates;               // one '+' (allowed) or '-' per column of kGates
  // kAllowed stands in just the rows whose Edit and Delete columns are both '+'. The level counts
  // before ownership: level 2 gets kNotAuthorized even on its own record.
  RecordRight right;
};

// The casts are needed because braces refuse to narrow a char parameter to std::uint8_t.
constexpr records::OwnerStampBytes Stamp(char a, char b, char c) {
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)};
}
// An empty user stamp must not match these zero bytes, or a level 3 user without a stamp would own
// every such record.
constexpr records::OwnerStampBytes kImported = {0, 0, 0};

//                        LoggedIn, Export, View, Maintain, Add, Rebuild, MakeDb, DeleteDb, Import,
//                        GlobalItem, Zap, Total, Transfer, UserSelect, PrivateDb, MakeNetwork,
//                        DeleteNetwork, GlobalPrivate, GlobalNetwork, WriteShown, WriteViewed,
//                        Edit, Delete
const Case kCases[] = {
    {"no log-in", 0, true, "ZZZ", Stamp('Z', 'Z', 'Z'), "-------------+---------",
     RecordRight::kNotAuthorized},
    {"level 1", 1, true, "RDR", Stamp('R', 'D', 'R'), "+++---------+-------+--",
     RecordRight::kNotAuthorized},
    {"level 2 on its own record", 2, false, "ADD", Stamp('A', 'D', 'D'), "+++++------++++----++--",
     RecordRight::kNotAuthorized},
    {"level 2 with /P", 2, true, "ADD", Stamp('A', 'D', 'D'), "+++++------++++-----+--",
     RecordRight::kNotAuthorized},
    {"level 3, own record stamped in lower case", 3, false, "EDT", Stamp('e', 'd', 't'),
     "+++++-+++++++++--+-++++", RecordRight::kAllowed},
    {"level 3, stamps padded differently", 3, false, "AB ", Stamp('a', 'b', '\0'),
     "+++++-+++++++++--+-++++", RecordRight::kAllowed},
    {"level 3, another user's record", 3, false, "EDT", Stamp('M', 'G', 'R'),
     "+++++-+++++++++--+-++--", RecordRight::kNotOwner},
    {"level 3, an imported record without stamp", 3, false, "EDT", kImported,
     "+++++-+++++++++--+-++--", RecordRight::kNotOwner},
    {"level 3, empty stamp owns no empty record", 3, false, "", kImported,
     "+++++-+++++++++--+-++--", RecordRight::kNotOwner},
    {"level 3 with /P, own record", 3, true, "EDT", Stamp('E', 'D', 'T'), "+++++-+++++++++--+--+--",
     RecordRight::kNotAuthorized},
    {"level 4, another user's record", 4, false, "MGR", Stamp('E', 'D', 'T'),
     "+++++-+++++++++--++++++", RecordRight::kAllowed},
    {"level 4 with /P", 4, true, "MGR", Stamp('E', 'D', 'T'), "+++++-+++++++++--++-+--",
     RecordRight::kNotAuthorized},
    {"level 5, another user's record", 5, false, "ADM", kImported, "+++++++++++++++++++++++",
     RecordRight::kAllowed},
};

class RightsGates : public ::testing::TestWithParam<Case> {};

TEST_P(RightsGates, AnswerByLevelReadOnlyAndOwnership) {
  const Case& c = GetParam();
  // The switch is given here and not derived from the level, so that level 2 can run both with and
  // without it.
  const Rights rights{c.level, c.read_only, c.stamp};
  records::BibRecord record;
  record.SetOwnerStamp(c.owner);
  std::string got;
  for (const Gate& g : kGates) got += g.allowed(rights, record) ? '+' : '-';
  // Ends the test on a row of the wrong length, since the loop below indexes c.gates by the length
  // of got.
  ASSERT_EQ(got.size(), std::string(c.gates).size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], c.gates[i]) << "gate " << kGates[i].name;
  EXPECT_EQ(RecordChangeRight(rights, c.owner), c.right);
}

INSTANTIATE_TEST_SUITE_P(Cases, RightsGates, ::testing::ValuesIn(kCases),
                         tomo::testing::CaseName());

// A private database takes imports from level 3 on, a network one only at level 5. That is
// stricter than the GlobalNetwork gate, which already opens at level 4.
TEST(Rights, ImportIntoTheCurrentDatabase) {
  const struct {
    int level;
    bool private_db, allowed;
  } cases[] = {{1, true, false},  {2, true, false}, {3, false, false}, {3, true, true},
               {4, false, false}, {4, true, true},  {5, false, true},  {5, true, true}};
  for (const auto& c : cases) {
    Rights r;
    r.level = c.level;
    EXPECT_EQ(MayImportInto(r, c.private_db), c.allowed) << c.level << " " << c.private_db;
  }
}

TEST(Rights, LevelsBelowTwoAreReadOnly) {
  // Indexed by level, so the loop's upper bound must stay the last index.
  const bool read_only[] = {true, true, false, false, false, false};  // levels 0..5
  for (int level = 0; level <= 5; ++level)
    EXPECT_EQ(ReadOnlyByLevel(level), read_only[level]) << level;
}

}  // namespace
}  // namespace tomo::security
