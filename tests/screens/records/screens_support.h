// A session over an installation with the standard users and an empty database BOOKS, for the
// record screens called directly: the store is started, BOOKS is open in DbFile, the user's
// level, stamp and export directory are set, and the keys are queued on the scripted display.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/bib_rules.h"
#include "records/record_ops.h"
#include "screens/session/databases.h"
#include "screens/session/operations.h"
#include "store/check/checker.h"
#include "store/isam.h"
#include "tests/session/session_support.h"
#include "ui/keys.h"

namespace tomo::records::testing {

using session::testing::Installation;
using session::testing::kPlentyOfMemory;
using session::testing::StoreScope;
using session::testing::TomonetRun;

using KeyEntry = std::pair<std::string, store::RecNo>;
using KeyEntries = std::vector<KeyEntry>;

inline BibRecord MakeRecord(std::string_view author, std::string_view title,
                            std::string_view keywords = "", std::string_view stamp = "EDT") {
  BibRecord r;
  r.SetText(Field::kAuthor1, author);
  r.SetText(Field::kTitle1, title);
  r.SetText(Field::kKeywords, keywords);
  r.SetText(Field::kCreated, "05Mar93");
  OwnerStampBytes s{0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < stamp.size(); ++i)
    s[i] = static_cast<std::uint8_t>(stamp[i]);
  r.SetOwnerStamp(s);
  return r;
}

// Keys that fill fields of the entry form, from its first field: for each (field, text) the
// cursor is tabbed to the field (1 Author1 .. 12 Keywords, 13 the note), the field cleared
// and the text typed.
inline void FillForm(ui::ScriptedDisplay& d, const std::vector<std::pair<int, std::string>>& fields,
                     int from = 1) {
  int at = from;
  for (const auto& [field, text] : fields) {
    for (; at < field; ++at) d.Key(ui::key::kTab);
    d.Key(ui::key::Ctrl('Y')).Type(text);
  }
}

class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() {
    inst_.AddStandardUsers();
    inst_.AddDatabase("BOOKS");
  }
  ~ScreensTest() override { Stop(); }

  std::string db() const { return inst_ / "BOOKS"; }

  // BOOKS empty again (the session is ended first).
  void FreshDatabase() {
    Stop();
    {
      StoreScope scope;
      store::FileblockErase(db());
    }
    inst_.AddDatabase("BOOKS");
  }

  // Stores records before the session starts; their numbers.
  std::vector<store::RecNo> Seed(const std::vector<BibRecord>& records) {
    StoreScope scope;
    store::Fileblock* fb = nullptr;
    store::FileblockOpen(fb, db(), false, false, false, true);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    std::vector<store::RecNo> numbers;
    store::LockRetry retry;
    for (const BibRecord& r : records) numbers.push_back(AddRecord(fb, r, retry).number);
    store::FileblockClose(fb);
    return numbers;
  }

  // A session of a user at level with stamp; ReadOnly below level 2.
  session::Context& Start(int level, const std::string& stamp, bool monochrome = false) {
    Stop();
    run_ = std::make_unique<TomonetRun>(inst_, monochrome);
    store_ = std::make_unique<StoreScope>();
    run_->env.pause = [this](int ms) {
      run_->paused_ms += ms;
      flashed_.push_back(run_->display.shown().Line(run_->display.shown().rows()));
    };
    ctx_ = std::make_unique<session::Context>(run_->env);
    session::Context& ctx = *ctx_;
    ctx.s.CurrentDbPath = db();
    ctx.s.UserLevel = level;
    ctx.s.UserStamp = stamp;
    ctx.s.ReadOnly = level < 2;
    ctx.s.ExportDir = inst_ / "users/edt/";
    ctx.s.BackColour = monochrome ? 7 : 1;
    ctx.s.ForeColour = monochrome ? 0 : 15;
    session::ApplyFieldLabels(ctx);
    EXPECT_TRUE(session::OpenDatabase(ctx));
    return ctx;
  }
  void Stop() {
    flashed_.clear();
    ctx_.reset();
    store_.reset();
    run_.reset();
  }

  // The database's files pass the checker of tomotool check (the session is ended first).
  void ExpectSound() {
    Stop();
    const store::check::Report report =
        store::check::CheckFileblock(db(), tomotool::BibExpectedKeys);
    EXPECT_TRUE(report.Sound()) << store::check::FormatReport(report);
  }
  // The screen at this point of the script (before the keys queued after it).
  void Look(std::string* into) {
    run_->display.Then([this, into] { *into = Screen(); });
  }

  TomonetRun& run() { return *run_; }
  session::Context& ctx() { return *ctx_; }
  ui::ScriptedDisplay& keys() { return run_->display; }
  std::string Screen() const { return run_->Screen(); }
  bool Shows(std::string_view text) const { return Screen().find(text) != std::string::npos; }

  BibRecord Read(store::RecNo n) {
    BibRecord r;
    store::RecordRead(ctx_->s.DbFile, n, r.data(), true);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    return r;
  }
  // Every entry of key k in key order.
  KeyEntries Keys(int k) {
    KeyEntries out;
    store::Fileblock* fb = ctx_->s.DbFile;
    store::KeyRewind(fb, k);
    store::RecNo n = 0;
    std::string key;
    for (;;) {
      store::KeyStepNext(fb, k, n, key);
      if (!store::IsamSucceeded()) break;
      out.emplace_back(key, n);
    }
    return out;
  }
  std::vector<KeyEntries> AllKeys() { return {Keys(1), Keys(2), Keys(3), Keys(4)}; }

  // The bottom line shown at each timed pause (the row-25 messages).
  bool Flashed(std::string_view text) const {
    for (const std::string& line : flashed_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  Installation inst_;
  std::vector<std::string> flashed_;
  std::unique_ptr<TomonetRun> run_;
  std::unique_ptr<StoreScope> store_;
  std::unique_ptr<session::Context> ctx_;
};

}  // namespace tomo::records::testing
