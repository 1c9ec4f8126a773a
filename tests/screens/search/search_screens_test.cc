// The Search menu's screens through the scripted display: a whole TOMONET run over an
// installation, the search items wired to the searches over record screens that note what the
// match browser shows and do the edit and delete with the record operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "export/citation/citation.h"
#include "formats/tix/tix.h"
#include "records/bib_fileblock.h"
#include "records/record_ops.h"
#include "screens/search/match_browser.h"
#include "screens/search/search_screens.h"
#include "screens/search/search_texts.h"
#include "store/lock_retry.h"
#include "store/testing.h"
#include "tests/session/session_support.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/other_station.h"

namespace tomo::search {
namespace {

using records::BibRecord;
using records::Field;
using session::testing::Installation;
using session::testing::StoreScope;
using session::testing::TomonetRun;
using store::RecNo;
namespace key = ui::key;

BibRecord Bib(std::initializer_list<std::pair<Field, std::string>> values) {
  BibRecord r;
  for (const auto& [f, text] : values) r.SetText(f, text);
  r.SetText(Field::kCreated, "05Mar93");
  return r;
}

// count records whose field f holds prefix followed by first, first + 1, ...
std::vector<BibRecord> Numbered(Field f, const std::string& prefix, int count, int first = 0) {
  std::vector<BibRecord> rs;
  for (int i = 0; i < count; ++i) {
    std::string text = prefix;
    text.append(std::to_string(first + i));
    rs.push_back(Bib({{f, text}}));
  }
  return rs;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The polls a screen scan of n records makes: at slot 1 and every 256 slots after it.
int Polls(int records) {
  return (records + texts::kKeyPollSlots - 1) / texts::kKeyPollSlots;
}

class SearchScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.AddStandardUsers();
    inst_.AddUsers({{"NODIR", "nodir3", "NDR", 3, ""}});
    inst_.AddDatabase("BOOKS");
    screens_.show = [this](ui::Window& w, const BibRecord& r, const session::Session&) {
      shown_.push_back(records::RecordIsLive(r) ? r.Text(Field::kAuthor1) : "<empty>");
      w.Write(1, 7, r.Text(Field::kAuthor1));
    };
    screens_.edit = [this](session::Context& ctx, BibRecord& shown, RecNo number) {
      BibRecord edited = shown;
      edited.SetText(Field::kTitle1, "EDITED");
      store::LockRetry retry;
      EXPECT_TRUE(records::RewriteRecord(ctx.s.DbFile, number, shown, edited, retry).ok());
      edited_.push_back(number);
    };
    screens_.remove = [this](session::Context& ctx, const BibRecord& shown, RecNo number,
                             ui::Window* work) {
      store::LockRetry retry;
      EXPECT_TRUE(records::EraseRecord(ctx.s.DbFile, number, shown, retry).ok());
      ASSERT_NE(work, nullptr);
      deleted_.push_back(number);
    };
  }

  std::string Db() const { return inst_ / "BOOKS"; }

  std::vector<RecNo> Add(const std::vector<BibRecord>& rs) {
    StoreScope scope;
    store::Fileblock* fb = nullptr;
    store::FileblockOpen(fb, Db(), false, false, false, true);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    store::LockRetry retry;
    std::vector<RecNo> numbers;
    EXPECT_TRUE(records::AddRecords(fb, rs, retry, &numbers).ok());
    store::FileblockClose(fb);
    return numbers;
  }

  void Erase(RecNo n) {
    StoreScope scope;
    store::Fileblock* fb = nullptr;
    store::FileblockOpen(fb, Db(), false, false, false, true);
    BibRecord r;
    store::RecordRead(fb, n, r.data(), false);
    store::LockRetry retry;
    EXPECT_TRUE(records::EraseRecord(fb, n, r, retry).ok());
    store::FileblockClose(fb);
  }

  // Two matches of the author query "smith": Smith, A (One) and Smith, B (Two).
  std::vector<RecNo> AddTwoSmiths() {
    return Add({Bib({{Field::kAuthor1, "Smith, A"}, {Field::kTitle1, "One"}}),
                Bib({{Field::kAuthor1, "Smith, B"}, {Field::kTitle1, "Two"}})});
  }

  // Another station that, once let run, reads slot n and changes it with change.
  using SlotChange = std::function<bool(store::Fileblock*, RecNo, const BibRecord&)>;
  std::unique_ptr<tomo::testing::OtherStation> ChangingSlot(RecNo n, SlotChange change) {
    return std::make_unique<tomo::testing::OtherStation>(
        Db(),
        [n, change](store::Fileblock* f) {
          BibRecord r;
          store::RecordRead(f, n, r.data(), false);
          return change(f, n, r);
        },
        session::testing::kPlentyOfMemory);
  }

  BibRecord Read(RecNo n) {
    StoreScope scope;
    store::Fileblock* fb = nullptr;
    store::FileblockOpen(fb, Db(), false, false, false, true);
    BibRecord r;
    store::RecordRead(fb, n, r.data(), false);
    store::FileblockClose(fb);
    return r;
  }

  // A run logged in as user; every search item runs over the noting record screens, or with
  // program_screens over the program's own wiring.
  TomonetRun& Start(const std::string& user = "ADMIN", const std::string& password = "admin5",
                    bool program_screens = false) {
    run_ = std::make_unique<TomonetRun>(inst_);
    for (int choice = session::kSearchAuthor;
         !program_screens && choice <= session::kSearchFullRecord; ++choice) {
      run_->env.search_operations[choice] = [this, choice](session::Context& ctx) {
        RunSearchChoice(ctx, screens_, choice);
      };
    }
    run_->Login(user, password);
    return *run_;
  }
  TomonetRun& Run() { return *run_; }
  session::testing::RecordingDisplay& Display() { return run_->display; }

  // The text of the screen row when the input ran out.
  std::string Row(int row) const { return run_->display.at_end().Line(row); }
  std::string Screen() const { return run_->Screen(); }
  std::string Exports(const std::string& stamp_dir = "users/adm") const {
    return inst_ / stamp_dir;
  }

  Installation inst_;
  RecordScreens screens_;
  std::vector<std::string> shown_;
  std::vector<RecNo> edited_, deleted_;
  std::unique_ptr<TomonetRun> run_;
};

// ---- indexed searches -------------------------------------------------------------------------

TEST_F(SearchScreens, AuthorQueryFindsKeysThatBeginWithItAndPagesWithBeeps) {
  Add({Bib({{Field::kAuthor1, "Jones-Smith, K."}}), Bib({{Field::kAuthor1, "Smithson, A."}}),
       Bib({{Field::kAuthor1, "SMITH"}}), Bib({{Field::kAuthor1, "Smith, John"}}),
       Bib({{Field::kAuthor1, "Smyth, B."}})});
  // Back at the first and Forward at the last beep and stay; the fourth Forward is refused.
  Start().Keys("SAsmith").Key(key::kEnter).Keys("BFFFQQ");
  Run().Go();
  EXPECT_EQ(Run().result.exit_code, 0);
  EXPECT_EQ(shown_, (std::vector<std::string>{"SMITH", "SMITH", "Smith, John", "Smithson, A.",
                                              "Smithson, A."}));
  EXPECT_EQ(Display().beeps(), 2);
}

TEST_F(SearchScreens, RunningCountTitleFrameAndJump) {
  Add(Numbered(Field::kTitle1, "Optics ", 12));
  // Jump 9999 goes to the last match, 0 to the first, ABC stays.
  Start().Keys("STopt").Key(key::kEnter).Keys("J9999").Key(key::kEnter);
  Run().Go();
  EXPECT_NE(Row(23).find(" Match 12 of 12 "), std::string::npos) << Screen();
  Start().Keys("STopt").Key(key::kEnter).Keys("FFJABC").Key(key::kEnter);
  Run().Go();
  EXPECT_NE(Row(23).find(" Match 3 of 12 "), std::string::npos) << Screen();
  Start().Keys("STopt").Key(key::kEnter).Keys("FFJ0").Key(key::kEnter);
  Run().Go();
  EXPECT_NE(Row(23).find(" Match 1 of 12 "), std::string::npos) << Screen();
}

TEST_F(SearchScreens, AQueryOfBlanksSearchesNothing) {
  Add({Bib({{Field::kAuthor1, "Smith"}})});
  Start().Keys("SA   ").Key(key::kEnter).Keys("F   ").Key(key::kEnter);
  Run().Go();
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(Screen().find("No match"), std::string::npos);
  EXPECT_EQ(Screen().find("No matching"), std::string::npos);
}

TEST_F(SearchScreens, KeywordPrefixCollectsARecordTwiceForTwoWords) {
  Add({Bib({{Field::kAuthor1, "Knuth"}, {Field::kKeywords, "COMPUTERS COMPILERS"}}),
       Bib({{Field::kAuthor1, "Other"}, {Field::kKeywords, "CATS"}})});
  Start().Keys("SKcomp").Key(key::kEnter).Keys("F");
  Run().Go();
  EXPECT_EQ(shown_, (std::vector<std::string>{"Knuth", "Knuth"}));
  EXPECT_NE(Row(23).find(" Match 2 of 2 "), std::string::npos);
}

TEST_F(SearchScreens, FifteenHundredMatchesAreBrowsedAsAThousand) {
  Add(Numbered(Field::kAuthor1, "Author", 1500, 10000));
  // The jump field takes three characters: 999, then Forward to 1000 and a beep.
  Start().Keys("SAauthor").Key(key::kEnter).Keys("J999").Key(key::kEnter).Keys("FF");
  Run().Go();
  EXPECT_NE(Row(23).find(" Match 1000 of 1000 "), std::string::npos) << Screen();
  EXPECT_EQ(Display().beeps(), 1);
  EXPECT_EQ(shown_.back(), "Author10999");
  EXPECT_EQ(TheSearchState().matches.count, 1000);
}

// ---- near matches -------------------------------------------------------------------------------

TEST_F(SearchScreens, NearMatchesOnEitherSideOfTheQuery) {
  Add({Bib({{Field::kAuthor1, "Baker, Margaret Elizabeth Anne of the long name"}}),
       Bib({{Field::kAuthor1, "Carter"}}), Bib({{Field::kAuthor1, "Dyson"}}),
       Bib({{Field::kAuthor1, "Evans"}})});
  struct Case {
    const char* query;
    std::vector<std::string> before, after;  // the rows shown, nearest last / first
  };
  const Case cases[] = {
      {"aaa", {}, {"BAKER, MARGARET ELIZABETH ANNE OF THE LONG NAME", "CARTER", "DYSON", "EVANS"}},
      {"zzz", {"BAKER, MARGARET ELIZABETH ANNE OF THE LONG NAME", "CARTER", "DYSON", "EVANS"}, {}},
      {"czz", {"BAKER, MARGARET ELIZABETH ANNE OF THE LONG NAME", "CARTER"}, {"DYSON", "EVANS"}},
  };
  for (const Case& c : cases) {
    Start().Keys(std::string("SA") + c.query).Key(key::kEnter);
    Run().Go();
    const std::string screen = Screen();
    EXPECT_NE(screen.find("No matching entry was found for your request."), std::string::npos);
    // Window rows 8-12 (screen 10-14) before, 14-18 (screen 16-20) after, at window column 15.
    for (std::size_t i = 0; i < 5; ++i) {
      const std::string before =
          i + c.before.size() >= 5 ? c.before[i + c.before.size() - 5] : std::string();
      const std::string after = i < c.after.size() ? c.after[i] : std::string();
      EXPECT_EQ(Row(10 + static_cast<int>(i)).substr(16, 50).find_last_not_of(' ') + 1,
                before.size())
          << c.query << " before " << i;
      if (!before.empty()) {
        EXPECT_EQ(Row(10 + static_cast<int>(i)).substr(16, before.size()), before);
      }
      if (!after.empty()) {
        EXPECT_EQ(Row(16 + static_cast<int>(i)).substr(16, after.size()), after);
      }
    }
    const ui::Screen& shown = Display().at_end();
    EXPECT_EQ(Row(15).substr(4, 16), "No match for \xC4\xC4\xAF");
    EXPECT_EQ(Row(15).substr(21, 3), records::KeyUpperCase(c.query));
    EXPECT_EQ(shown.At(15, 5).attr, texts::kNoMatchForAttr);
    EXPECT_NE(Row(4).find("Search type: AUTHOR Search [INDEXED]          Database: BOOKS"),
              std::string::npos)
        << Row(4);
  }
}

TEST_F(SearchScreens, NearMatchesOnAnEmptyIndex) {
  Start().Keys("SKanything").Key(key::kEnter);
  Run().Go();
  EXPECT_NE(Screen().find("entries that file both before and after the text you searched:"),
            std::string::npos);
  for (int row = 10; row <= 20; ++row) {
    if (row == 15) continue;
    EXPECT_EQ(Row(row).substr(16, 50).find_first_not_of(' '), std::string::npos) << row;
  }
  EXPECT_NE(Row(15).find("ANYTHING"), std::string::npos);
  EXPECT_NE(Row(25).find("Press any key or click mouse to continue..."), std::string::npos);
}

// ---- scans --------------------------------------------------------------------------------

TEST_F(SearchScreens, FieldScansMatchInsideWordsAndInEveryTargetField) {
  Add({Bib({{Field::kAuthor1, "Waves"},
            {Field::kPublisher1, "Clarendon"},
            {Field::kPublisher2, "Oxford Univ. Press"}}),
       Bib({{Field::kAuthor1, "Particles"}, {Field::kSubject, "PARTICLES"}}),
       Bib({{Field::kAuthor1, "Shelf"}, {Field::kLocation, "QC 355 .ART"}}),
       Bib({{Field::kAuthor1, "Note"}, {Field::kNote10, "a note on art"}})});
  struct Case {
    const char* keys;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"SPoxford", {"Waves"}},
      {"SSart", {"Particles"}},
      {"SL.art", {"Shelf"}},
      {"SFart", {"Particles", "Shelf", "Note"}},
  };
  for (const Case& c : cases) {
    shown_.clear();
    Start().Keys(c.keys).Key(key::kEnter);
    Display().Idle(Polls(4));
    Display().Keys({'F', 'F', 'F'});
    Run().Go();
    // Forward shows each match once; at the last it beeps and shows it again.
    std::vector<std::string> distinct = shown_;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct, c.shown) << c.keys;
  }
}

TEST_F(SearchScreens, ScanScreenTitleQueryAndGraph) {
  Add(Numbered(Field::kAuthor1, "A", 119));  // 120 slots: step 2, the bar full after record 100
  Start().Keys("SPnothing").Key(key::kEnter);
  Display().Idle(Polls(119));
  Run().Go();
  EXPECT_NE(Row(7).find("PUBLISHER Search search"), std::string::npos) << Screen();
  EXPECT_NE(Row(8).find("for NOTHING"), std::string::npos);
  EXPECT_EQ(Row(13).substr(14, 50), std::string(50, '\xDB'));
  EXPECT_EQ(Row(13).substr(3, 11), std::string(11, ' '));
  EXPECT_EQ(Row(14).substr(14, 4), "0%  ");
  EXPECT_NE(Row(17).find("No matching records were found in the database"), std::string::npos);
}

// The terminal sees the graph while the scan runs, not only when it has ended.
TEST_F(SearchScreens, TheGraphIsSentWhileTheScanRuns) {
  Add(Numbered(Field::kAuthor1, "A", 119));
  Start().Keys("SPnothing").Key(key::kEnter);
  Display().Idle(Polls(119));
  std::vector<int> cells_sent;
  Display().on_flush = [&](const ui::Screen& sent) {
    const std::string bar = sent.Line(13).substr(14, 50);
    if (sent.Line(11).find("Search Progress Graph") != std::string::npos)
      cells_sent.push_back(static_cast<int>(std::count(bar.begin(), bar.end(), '\xDB')));
  };
  Run().Go();
  ASSERT_FALSE(cells_sent.empty());
  EXPECT_TRUE(std::any_of(cells_sent.begin(), cells_sent.end(), [](int cells) {
    return cells > 0 && cells < 50;
  })) << "no screen was sent with the bar part filled";
  EXPECT_EQ(cells_sent.back(), 50);
}

TEST_F(SearchScreens, FiftySlotsShowNoGraph) {
  Add(Numbered(Field::kAuthor1, "A", 49));
  Start().Keys("SFnothing").Key(key::kEnter);
  Display().Idle(1);
  Run().Go();
  EXPECT_EQ(Screen().find("Search Progress Graph"), std::string::npos);
  EXPECT_NE(Screen().find("Full [All Fields] search"), std::string::npos);
}

// A scan says on the work window when it reads every record because the database has no text
// index that fits its records: none, or one made before records were added by a station that
// does not keep it. A valid one, or a term too short for any index, says nothing. The matches
// are the same in every case.
TEST_F(SearchScreens, AScanWithoutAUsableTextIndexSaysSo) {
  enum class Index { kNone, kMade, kStale };
  struct Case {
    Index index;
    std::string choice;  // the Search menu's keys
    std::string found;   // a query with matches
    std::string absent;  // one without
    bool said;
    std::vector<std::string> shown;  // the matches' Author1
  };
  const std::vector<std::string> both = {"Smith, A", ""};
  const Case cases[] = {
      {Index::kNone, "SF", "smith", "smithx", true, both},
      {Index::kMade, "SF", "smith", "smithx", false, both},
      {Index::kStale, "SF", "smith", "smithx", true, both},
      {Index::kNone, "SF", "sm", "sq", false, both},
      {Index::kNone, "SP", "smith", "smithx", true, {""}},
      {Index::kMade, "SP", "smith", "smithx", false, {""}},
  };
  const auto said = [](const std::string& screen) {
    return screen.find(texts::kNoTextIndex[0]) != std::string::npos &&
           screen.find(texts::kNoTextIndex[1]) != std::string::npos;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice + c.found + " index " + std::to_string(static_cast<int>(c.index)));
    for (const char* ext : {".DAT", ".IX", ".DIA", ".TXI"}) std::filesystem::remove(Db() + ext);
    inst_.AddDatabase("BOOKS");
    if (c.index == Index::kStale) {
      StoreScope scope;
      ASSERT_EQ(records::MakeTextIndex(Db()), 0);
    }
    // Added by a station that does not keep the index.
    Add({Bib({{Field::kAuthor1, "Smith, A"}}), Bib({{Field::kAuthor1, "Jones, B"}}),
         Bib({{Field::kPublisher1, "Smithsonian"}})});
    if (c.index == Index::kMade) {
      StoreScope scope;
      ASSERT_EQ(records::MakeTextIndex(Db()), 0);
    }
    // No match: the work window stays up to the closing notice.
    Start().Keys(c.choice + c.absent).Key(key::kEnter);
    Display().Idle(Polls(3));
    Run().Go();
    EXPECT_NE(Screen().find("No matching records were found in the database"), std::string::npos)
        << Screen();
    EXPECT_EQ(said(Screen()), c.said) << Screen();
    // With matches, the same ones whichever way the scan went.
    shown_.clear();
    Start().Keys(c.choice + c.found).Key(key::kEnter);
    Display().Idle(Polls(3));
    Display().Keys({'F', 'F'});
    Run().Go();
    std::vector<std::string> distinct = shown_;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct, c.shown);
  }
}

TEST_F(SearchScreens, AKeyAbandonsAScreenScanAndIsTaken) {
  Add(Numbered(Field::kAuthor1, "Smith ", 10));
  // A waits when the scan begins: the scan ends, nothing is browsed, and the A does not start
  // an author search in the Search menu that comes back.
  Start().Keys("SFsmith").Key(key::kEnter).Keys("A");
  Run().Go();
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(Screen().find("Enter query >> "), std::string::npos);
  EXPECT_NE(Screen().find("Search Menu"), std::string::npos);
}

TEST_F(SearchScreens, TwelveHundredMatchesOnScreen) {
  Add(Numbered(Field::kAuthor1, "Smith ", 1200));
  Start().Keys("SFsmith").Key(key::kEnter);
  Display().Idle(Polls(1200));
  Run().Go();
  EXPECT_NE(Row(2).find(" match limit was exceeded on this search "), std::string::npos)
      << Screen();
  EXPECT_NE(Row(23).find(" Match 1 of 1001 "), std::string::npos);
  EXPECT_EQ(TheSearchState().matches.count, 1001);
  shown_.clear();
  Start().Keys("SFsmith").Key(key::kEnter);
  Display().Idle(Polls(1200));
  Display().Keys({'J', '9', '9', '9', key::kEnter});
  Run().Go();
  EXPECT_NE(Row(23).find(" Match 999 of 1001 "), std::string::npos) << Row(23);
  Start().Keys("SFsmith").Key(key::kEnter);
  Display().Idle(Polls(1200));
  Display().Keys({'J', '9', '9', '9', key::kEnter, 'F', 'F'});
  Run().Go();
  EXPECT_NE(Row(23).find(" Match 1000 of 1001 "), std::string::npos) << Row(23);
  EXPECT_EQ(Display().beeps(), 1);
  EXPECT_EQ(shown_.back(), "Smith 999");
}

// The browser's command bar takes the status line's row, which a scan's abort hint has left
// by then: on 25 lines row 25, with /V on a terminal of 50 lines row 50.
TEST_F(SearchScreens, TheMatchBrowserBarIsOnTheStatusRowWithoutTheAbortHint) {
  Add(Numbered(Field::kAuthor1, "Smith ", 3));
  for (const int rows : {25, 50}) {
    SCOPED_TRACE(rows);
    Start().Keys("SFsmith").Key(key::kEnter);
    if (rows == 50) {
      Run().env.argv.push_back("/V");
      Run().env.terminal_rows = [] { return 50; };
    }
    Display().Idle(Polls(3));
    Run().Go();
    ASSERT_EQ(Display().at_end().rows(), rows);
    EXPECT_NE(Row(23).find(" Match 1 of 3 "), std::string::npos) << Screen();
    EXPECT_EQ(Row(rows).rfind("ForwardBackEdit DeleteSaveTransferPrintJumpQuit", 0), 0u)
        << Row(rows);
    EXPECT_EQ(Screen().find("return to Main menu"), std::string::npos) << Screen();
    if (rows == 50) {
      EXPECT_EQ(Row(25).find("Forward"), std::string::npos) << Row(25);
    }
  }
}

// The bar takes the status line's row alone: nothing of the status line the main loop drew
// before the search stays beside it.
TEST_F(SearchScreens, TheMatchBrowserBarLeavesNoTailOfTheStatusLine) {
  Add(Numbered(Field::kAuthor1, "Smith ", 3));
  Start().Keys("SFsmith").Key(key::kEnter);
  Display().Idle(Polls(3));
  Run().Go();
  const std::string bar = "ForwardBackEdit DeleteSaveTransferPrintJumpQuit";
  EXPECT_EQ(Row(25), bar + std::string(80 - bar.size(), static_cast<char>(session::kBackdropChar)));
}

// ---- boolean ------------------------------------------------------------------------------

TEST_F(SearchScreens, BooleanOnScreen) {
  Add({Bib({{Field::kAuthor1, "Both"}, {Field::kTitle1, "cat and dog"}}),
       Bib({{Field::kAuthor1, "Cat"}, {Field::kKeywords, "CAT"}}),
       Bib({{Field::kAuthor1, "Dog"}, {Field::kNote1, "a dog"}})});
  struct Case {
    const char* name;
    std::vector<int> keys;  // after "SB"
    std::vector<std::string> shown;
  };
  const int E = key::kEnter, D = key::kDown;
  const Case cases[] = {
      // And, Term1 CAT, Term2 empty, Term3 DOG: both needed; the "for" line is empty.
      {"and with an empty Term2",
       {'A', 'c', 'a', 't', D, D, 'd', 'o', 'g', key::kEsc, 'F', 'S'},
       {"Both"}},
      {"not with only Find", {'N', 'c', 'a', 't', key::kEsc, 'F', 'S'}, {"Both", "Cat"}},
      {"not", {'N', 'c', 'a', 't', E, 'd', 'o', 'g', E, 'F', 'S'}, {"Cat"}},
      {"or", {'O', 'c', 'a', 't', E, 'd', 'o', 'g', key::kEsc, 'F', 'S'}, {"Both", "Cat", "Dog"}},
      // Term1 empty: no target, no output; the whole-record search for DOG.
      {"and with Term1 empty", {'A', D, 'd', 'o', 'g', key::kEsc}, {"Both", "Dog"}},
      {"keywords only", {'A', 'c', 'a', 't', E, 'c', key::kEsc, 'K', 'S'}, {"Cat"}},
  };
  for (const Case& c : cases) {
    shown_.clear();
    Start().Keys("SB");
    for (int k : c.keys) Display().Key(k);
    Display().Idle(1);
    Display().Keys({'F', 'F'});
    Run().Go();
    // Forward shows each match once; at the last it beeps and shows it again.
    std::vector<std::string> distinct = shown_;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct, c.shown) << c.name;
  }
}

TEST_F(SearchScreens, BooleanQuitAndAndWithoutFurtherTermsSearchNothing) {
  Add({Bib({{Field::kAuthor1, "Cat"}, {Field::kKeywords, "CAT"}})});
  Start().Keys("SBQ");
  Run().Go();
  EXPECT_TRUE(shown_.empty());
  Start().Keys("SBAcat").Key(key::kEsc).Keys("FD").Key(key::kEnter).Keys("out").Key(key::kEnter);
  Run().Go();
  EXPECT_TRUE(shown_.empty());
  EXPECT_FALSE(std::filesystem::exists(Exports() + "/OUT.TXT"));
}

// Types the dialog up to the file name for a disk output: connector, terms, Full, Disk, the TIX
// answer and the name.
void DiskDialog(TomonetRun& run, const std::string& connector_and_terms, bool tix,
                const std::string& name) {
  run.Keys("SB" + connector_and_terms);
  run.Key(key::kEsc).Keys("FD").Keys(tix ? "Y" : "N").Keys(name).Key(key::kEnter);
}

TEST_F(SearchScreens, BooleanToATextFileByteForByte) {
  const std::vector<BibRecord> rs = {Bib({{Field::kAuthor1, "Smith, J."},
                                          {Field::kTitle1, "Cats"},
                                          {Field::kPublisher1, "Ex"},
                                          {Field::kPublisher2, " Press"},
                                          {Field::kNote1, "on cats"}}),
                                     Bib({{Field::kAuthor1, "Gone"}, {Field::kTitle1, "cats too"}}),
                                     Bib({{Field::kAuthor1, "Dog"}}),
                                     Bib({{Field::kAuthor1, "Last"}, {Field::kKeywords, "CATS"}})};
  const std::vector<RecNo> n = Add(rs);
  Erase(n[1]);
  DiskDialog(Start(), "Ocat\rdog", false, "../../escape.doc");
  Run().Go();
  EXPECT_EQ(Run().result.exit_code, 0);
  // A directory part is dropped: the file is in the export directory, its extension TXT.
  EXPECT_FALSE(std::filesystem::exists(inst_ / "escape.doc"));
  const std::string path = Exports() + "/ESCAPE.TXT";
  std::string want = std::string(76, '-') + "\r\nDatabase: " + Run().result.session.CurrentDbPath +
                     "\r\nFull record search\r\nSearch: CAT or DOG\r\n" + std::string(76, '-') +
                     "\r\n";
  for (std::size_t i : {0u, 2u, 3u}) {
    std::string one;
    citation::AppendCitation(one, rs[i], citation::CitationStyle::kPlain);
    want += one;
  }
  EXPECT_EQ(ReadFile(path), want);
  EXPECT_NE(Screen().find("]  Records written [3"), std::string::npos) << Screen();
  EXPECT_TRUE(shown_.empty());  // written, not browsed
}

TEST_F(SearchScreens, BooleanToATixFile) {
  const std::vector<BibRecord> rs = {Bib({{Field::kAuthor1, "Cat"}, {Field::kKeywords, "CAT"}}),
                                     Bib({{Field::kAuthor1, "Dog"}})};
  Add(rs);
  DiskDialog(Start(), "Ncat", true, "found.xyz");
  Run().Go();
  std::string want = "**\r\n" + tix::TixRecordText(rs[0]);
  EXPECT_EQ(ReadFile(Exports() + "/FOUND.TIX"), want);
  // No match: the file is removed and the notice shown.
  DiskDialog(Start(), "Nzebra", true, "none");
  Run().Go();
  EXPECT_FALSE(std::filesystem::exists(Exports() + "/NONE.TIX"));
  EXPECT_NE(Screen().find("No matching records were found in the database"), std::string::npos);
}

TEST_F(SearchScreens, BooleanDiskWithoutExportDirectoryBrowsesOnScreen) {
  Add({Bib({{Field::kAuthor1, "Cat"}, {Field::kKeywords, "CAT"}})});
  // The session's export directory is empty (as a log-in without one would leave it).
  Start("NODIR", "nodir3").Keys("SBNcat").Key(key::kEsc).Keys("FD").Key(' ');
  Run().env.search_operations[session::kSearchBoolean] = [this](session::Context& ctx) {
    ctx.s.ExportDir.clear();
    RunSearchChoice(ctx, screens_, session::kSearchBoolean);
  };
  Display().Idle(1);
  Run().Go();
  EXPECT_EQ(shown_, (std::vector<std::string>{"Cat"}));
}

// An export directory that is gone: the Error Report the exports show, then the matches on
// screen, the program going on.
TEST_F(SearchScreens, BooleanDiskWithTheExportDirectoryGoneReportsItAndBrowsesOnScreen) {
  Add({Bib({{Field::kAuthor1, "Cat"}, {Field::kKeywords, "CAT"}})});
  std::filesystem::remove_all(Exports());
  Start().Keys("SBNcat").Key(key::kEsc).Keys("FD");
  Run().Go();  // the input ends on the Error Report
  EXPECT_NE(Screen().find("Can not locate"), std::string::npos) << Screen();
  shown_.clear();
  Start().Keys("SBNcat").Key(key::kEsc).Keys("FD").Key(' ');
  Display().Idle(1);
  Run().Go();
  EXPECT_EQ(Run().result.exit_code, 0);
  EXPECT_EQ(shown_, (std::vector<std::string>{"Cat"}));
}

// A disk output that cannot be written is no end of the program: the Error Report names the
// file and the reason, and the program goes on; what a planted hard link reaches keeps its
// bytes.
TEST_F(SearchScreens, BooleanOutputThatCannotBeWrittenIsReportedAndTheProgramGoesOn) {
  Add({Bib({{Field::kAuthor1, "Cat"}, {Field::kKeywords, "CAT"}})});
  struct Case {
    const char* what;
    void (*plant)(const std::string& at, const std::string& other);
    std::string_view reason;
  };
  const Case cases[] = {
      {"a directory of that name",
       [](const std::string& at, const std::string&) { std::filesystem::create_directory(at); },
       "it is not a plain file"},
      {"a second name of another file",
       [](const std::string& at, const std::string& other) {
         std::ofstream(other, std::ios::binary) << "kept";
         std::filesystem::create_hard_link(other, at);
       },
       "the file has other names (hard links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = Exports() + "/OUT.TXT", other = Exports() + "/OTHER";
    std::filesystem::remove_all(at);
    c.plant(at, other);
    DiskDialog(Start(), "Ncat", false, "out");
    Run().Go();  // the input ends on the Error Report
    EXPECT_EQ(Run().result.exit_code, 0);
    EXPECT_NE(Screen().find(" Error Report "), std::string::npos) << Screen();
    EXPECT_NE(Screen().find("OUT.TXT"), std::string::npos) << Screen();
    EXPECT_NE(Screen().find(c.reason), std::string::npos) << Screen();
    if (std::filesystem::exists(other)) {
      EXPECT_EQ(ReadFile(other), "kept");
    }
  }
  // A disk that fills while the matches are written: reported, and no part of the file stays.
  std::filesystem::remove_all(Exports() + "/OUT.TXT");
  platform::ScopedFaultFiles faults;
  faults.fs().Arm(platform::FullDiskFault("OUT.TXT"));
  DiskDialog(Start(), "Ncat", false, "out");
  Run().Go();
  EXPECT_GT(faults.fs().Injected(), 0u);
  EXPECT_EQ(Run().result.exit_code, 0);
  EXPECT_NE(Screen().find("the disk is full"), std::string::npos) << Screen();
  EXPECT_FALSE(std::filesystem::exists(Exports() + "/OUT.TXT"));
}

TEST_F(SearchScreens, ReadOnlyUsersGetNoOutputChoice) {
  Add({Bib({{Field::kAuthor1, "Cat"}, {Field::kKeywords, "CAT"}})});
  Start("READER", "read1").Keys("SBNcat").Key(key::kEsc).Keys("F");
  Display().Idle(1);
  Run().Go();
  EXPECT_EQ(shown_, (std::vector<std::string>{"Cat"})) << Screen();
  EXPECT_EQ(Screen().find("Send matches to"), std::string::npos);
}

// ---- the match browser's record operations ----------------------------------------------------

TEST_F(SearchScreens, EditAndDeleteFromTheMatchBrowser) {
  const std::vector<RecNo> n = Add({Bib({{Field::kAuthor1, "Smith, A"}, {Field::kTitle1, "One"}}),
                                    Bib({{Field::kAuthor1, "Smith, B"}, {Field::kTitle1, "Two"}})});
  screens_.show = [this](ui::Window&, const BibRecord& r, const session::Session&) {
    shown_.push_back(records::RecordIsLive(r) ? r.Text(Field::kTitle1) : "<empty>");
  };
  // Edit match 1 (shown again, edited), forward, delete match 2 (shown again as empty).
  Start().Keys("SAsmith").Key(key::kEnter).Keys("EFD");
  Run().Go();
  EXPECT_EQ(edited_, (std::vector<RecNo>{n[0]}));
  EXPECT_EQ(deleted_, (std::vector<RecNo>{n[1]}));
  EXPECT_EQ(shown_, (std::vector<std::string>{"One", "EDITED", "Two", "<empty>"}));
  EXPECT_EQ(Read(n[0]).Text(Field::kTitle1), "EDITED");
  EXPECT_FALSE(records::RecordIsLive(Read(n[1])));
}

TEST_F(SearchScreens, SaveAndTransferAppendToTheExportDirectory) {
  const std::vector<BibRecord> rs = {Bib({{Field::kAuthor1, "Smith, A"}, {Field::kTitle1, "One"}}),
                                     Bib({{Field::kAuthor1, "Smith, B"}, {Field::kTitle1, "Two"}})};
  const std::vector<RecNo> n = Add(rs);
  // Match 2 is deleted by another station after the search: Save shows " Record is empty ".
  screens_.show = [&](ui::Window&, const BibRecord& r, const session::Session&) {
    shown_.push_back(r.Text(Field::kAuthor1));
  };
  screens_.print = [&](session::Context& ctx, const BibRecord&) {
    store::Fileblock* other = nullptr;
    store::FileblockOpen(other, Db(), false, false, false, true);
    BibRecord r;
    store::RecordRead(other, n[1], r.data(), false);
    store::LockRetry retry;
    EXPECT_TRUE(records::EraseRecord(other, n[1], r, retry).ok());
    store::FileblockClose(other);
    (void)ctx;
  };
  Start().Keys("SAsmith").Key(key::kEnter).Keys("STPFS");
  Run().Go();
  std::string want;
  citation::AppendCitation(want, rs[0], citation::CitationStyle::kPlain);
  EXPECT_EQ(ReadFile(Exports() + "/QUERY.TXT"), want);
  EXPECT_EQ(ReadFile(Exports() + "/TRANSFER.TIX"), "**\r\n" + tix::TixRecordText(rs[0]));
}

// Another station erases match 2 while the browser shows match 1 and adds an unrelated record,
// which the store puts in the erased slot: match 2 is shown as an erased match, and Edit, Save
// and Transfer leave the unrelated record alone.
TEST_F(SearchScreens, AnUnrelatedRecordInAMatchsReusedSlotIsShownAsGone) {
  const std::vector<RecNo> n = AddTwoSmiths();
  auto other = ChangingSlot(n[1], [](store::Fileblock* f, RecNo at, const BibRecord& r) {
    store::LockRetry retry;
    std::vector<RecNo> added;
    // Added by another user: another identity than the match the slot held.
    BibRecord brown = Bib({{Field::kAuthor1, "Brown, C"}});
    brown.SetOwnerStamp({'B', 'R', 'N'});
    const std::vector<BibRecord> unrelated = {brown};
    return records::EraseRecord(f, at, r, retry).ok() &&
           records::AddRecords(f, unrelated, retry, &added).ok() && added == std::vector<RecNo>{at};
  });
  Start().Keys("SAsmith").Key(key::kEnter);
  Display().Then([&] { other->RunWork(); });
  Run().Keys("FESTQ");
  Run().Go();
  EXPECT_EQ(other->Finish(), 0);
  EXPECT_EQ(Read(n[1]).Text(Field::kAuthor1), "Brown, C");  // the slot was reused
  EXPECT_EQ(shown_,
            (std::vector<std::string>{"Smith, A", "<empty>", "<empty>", "<empty>", "<empty>"}));
  EXPECT_TRUE(edited_.empty());
  EXPECT_EQ(ReadFile(Exports() + "/QUERY.TXT").find("Brown"), std::string::npos);
  EXPECT_EQ(ReadFile(Exports() + "/TRANSFER.TIX").find("Brown"), std::string::npos);
}

// Another station edits match 2 so that the search would no longer find it, after the search and
// before the browser reaches it: it is the same record, shown as it is now with a quiet mark,
// and Edit, Save, Transfer and Delete work on it.
TEST_F(SearchScreens, AMatchEditedOutOfTheSearchMeanwhileIsShownAsItIsNow) {
  const std::vector<RecNo> n = AddTwoSmiths();
  auto other = ChangingSlot(n[1], [](store::Fileblock* f, RecNo at, const BibRecord& r) {
    BibRecord edited = r;
    edited.SetText(Field::kAuthor1, "Jones, B");
    store::LockRetry retry;
    return records::RewriteRecord(f, at, r, edited, retry).ok();
  });
  Start().Keys("SAsmith").Key(key::kEnter);
  Display().Then([&] { other->RunWork(); });
  Run().Keys("F");
  Display().Then([&] {
    EXPECT_NE(Screen().find("Jones, B"), std::string::npos) << Screen();
    EXPECT_NE(Row(23).find(texts::kEditedOutMark), std::string::npos) << Screen();
    EXPECT_NE(Row(23).find(" Match 2 of 2 "), std::string::npos) << Screen();
  });
  Run().Keys("ESTB");
  Display().Then([&] { EXPECT_EQ(Row(23).find(texts::kEditedOutMark), std::string::npos); });
  Run().Keys("FDQ");
  Run().Go();
  EXPECT_EQ(other->Finish(), 0);
  EXPECT_EQ(shown_, (std::vector<std::string>{"Smith, A", "Jones, B", "Jones, B", "Jones, B",
                                              "Jones, B", "Smith, A", "Jones, B", "<empty>"}));
  EXPECT_EQ(edited_, std::vector<RecNo>{n[1]});
  EXPECT_EQ(deleted_, std::vector<RecNo>{n[1]});
  EXPECT_FALSE(records::RecordIsLive(Read(n[1])));
  const std::string query = ReadFile(Exports() + "/QUERY.TXT");
  EXPECT_NE(query.find("Jones, B"), std::string::npos) << query;
  EXPECT_NE(ReadFile(Exports() + "/TRANSFER.TIX").find("Jones, B"), std::string::npos);
}

// The program's record screens behind the match browser: the display, the edit through the
// entry form and the delete with its question.
TEST_F(SearchScreens, TheProgramsRecordScreensEditAndDeleteMatches) {
  const std::vector<RecNo> n = Add({Bib({{Field::kAuthor1, "Smith, A"}, {Field::kTitle1, "One"}}),
                                    Bib({{Field::kAuthor1, "Smith, B"}, {Field::kTitle1, "Two"}})});
  Start("ADMIN", "admin5", true).Keys("SAsmith").Key(key::kEnter);
  Run().Keys("EX").Key(key::kEsc).Keys("Y");  // match 1: an X typed into the first field
  Run().Keys("FDY");                          // match 2 deleted
  Run().Go();
  EXPECT_EQ(Run().result.exit_code, 0);
  EXPECT_NE(Read(n[0]).Text(Field::kAuthor1), "Smith, A");
  EXPECT_NE(Read(n[0]).Text(Field::kAuthor1).find('X'), std::string::npos);
  EXPECT_FALSE(records::RecordIsLive(Read(n[1])));
  // The display of the edited match.
  Start("ADMIN", "admin5", true).Keys("SAxsmith").Key(key::kEnter);
  Run().Go();
  EXPECT_NE(Screen().find("One"), std::string::npos) << Screen();
  EXPECT_NE(Row(23).find(" Match 1 of 1 "), std::string::npos);
}

// Another station takes the lock and keeps it: after the silent retries "Try again?" is asked,
// and N ends the search for the Search menu; the program goes on (Quit from the menus ends it
// as ever). before: the keys up to the point where the other station locks; after: the keys
// that then need the database.
struct GivenUpCase {
  const char* name;
  std::function<void(TomonetRun&)> before, after;
  std::vector<std::string> shown;  // the matches shown meanwhile
};

void PrintTo(const GivenUpCase& c, std::ostream* os) {
  *os << c.name;
}

class SearchGivenUp : public SearchScreens, public ::testing::WithParamInterface<GivenUpCase> {};

TEST_P(SearchGivenUp, NoAtTryAgainEndsTheSearchAndTheProgramGoesOn) {
  Add({Bib({{Field::kAuthor1, "Smith, A"}}), Bib({{Field::kAuthor1, "Smith, B"}})});
  tomo::testing::OtherStation other(
      Db(),
      [](store::Fileblock* f) {
        store::FileblockLock(f);
        return store::IsamSucceeded();
      },
      session::testing::kPlentyOfMemory);
  store::SetLockWaitScaleForTesting(1);
  GetParam().before(Start());
  Display().Then([&] { other.RunWork(); });
  GetParam().after(Run());
  Display().Then([&] { EXPECT_NE(Screen().find("Try again?"), std::string::npos) << Screen(); });
  Run().Keys("N");
  Display().Then([&] { EXPECT_NE(Screen().find("Search Menu"), std::string::npos) << Screen(); });
  Run().Keys("QQ");
  Run().Go();
  store::SetLockWaitScaleForTesting(100);
  EXPECT_EQ(Run().result.exit_code, 0) << Run().out.str();
  EXPECT_EQ(Run().out.str().find("terminated"), std::string::npos) << Run().out.str();
  EXPECT_EQ(shown_, GetParam().shown);
  EXPECT_EQ(other.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(TwoStations, SearchGivenUp,
                         ::testing::Values(
                             // Paging the matches of an indexed search: match 2 cannot be read.
                             GivenUpCase{"PagingMatches",
                                         [](TomonetRun& r) { r.Keys("SAsmith").Key(key::kEnter); },
                                         [](TomonetRun& r) { r.Keys("F"); },
                                         {"Smith, A"}},
                             // A full-record scan that cannot read the slots.
                             GivenUpCase{"FullRecordScan",
                                         [](TomonetRun& r) { r.Keys("SFsmith"); },
                                         [](TomonetRun& r) { r.Key(key::kEnter); },
                                         {}}),
                         [](const ::testing::TestParamInfo<GivenUpCase>& info) {
                           return info.param.name;
                         });

TEST(MatchBrowserRules, StepsJumpsAndFrame) {
  EXPECT_EQ(BrowsedCount(1001), 1000);
  EXPECT_EQ(StepMatch(BrowseChoice::kForward, 999, 1001), 1000);
  EXPECT_EQ(StepMatch(BrowseChoice::kForward, 1000, 1001), std::nullopt);
  EXPECT_EQ(StepMatch(BrowseChoice::kBack, 1, 5), std::nullopt);
  EXPECT_EQ(StepMatch(BrowseChoice::kBack, 2, 5), 1);
  struct Jump {
    const char* typed;
    int current, count, want;
  };
  for (const Jump& j :
       {Jump{"0", 4, 12, 1}, Jump{"9999", 4, 12, 12}, Jump{"ABC", 4, 12, 4}, Jump{" 7 ", 4, 12, 7},
        Jump{"", 4, 12, 4}, Jump{"-5", 4, 12, 1}, Jump{"999", 4, 1001, 999}, Jump{"12x", 4, 12, 4}})
    EXPECT_EQ(JumpTarget(j.typed, j.current, j.count), j.want) << j.typed;
  EXPECT_EQ(MatchFrameText(1, 1001), " Match 1 of 1001 ");
}

TEST(SearchTitles, BuiltFromTheFieldNames) {
  const std::array<std::string, 6> names = {"Author",   "Title",    "Subject",
                                            "Keywords", "Location", "Publisher"};
  EXPECT_EQ(SearchTitleFor(session::kSearchAuthor, names), " AUTHOR Search [INDEXED] ");
  EXPECT_EQ(SearchTitleFor(session::kSearchPublisher, names), " PUBLISHER Search ");
  EXPECT_EQ(SearchTitleFor(session::kSearchKeywords, names), " KEYWORDS Search [INDEXED] ");
  EXPECT_EQ(SearchTitleFor(session::kSearchFullRecord, names), " Full [All Fields] ");
  EXPECT_EQ(SearchTitleFor(session::kSearchBoolean, names), "Boolean ");
  EXPECT_EQ(ProgressGraphFor(50).shown, false);
  EXPECT_EQ(ProgressGraphFor(120).step, 2);
}

}  // namespace
}  // namespace tomo::search
