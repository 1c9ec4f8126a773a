// A started store with one fresh bibliographic database, and records made from a few fields.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "records/record_keys.h"
#include "store/isam.h"
#include "tests/support/temp_dir.h"

namespace tomo::search::testing {

using records::BibRecord;
using records::Field;
using FieldValues = std::initializer_list<std::pair<Field, std::string>>;

inline BibRecord MakeBib(FieldValues values) {
  BibRecord r;
  for (const auto& [f, text] : values) r.SetText(f, text);
  // Set after the caller's fields, so the fixed date wins even when values also holds kCreated.
  r.SetText(Field::kCreated, "05Mar93");
  return r;
}

// Add, Erase and Rewrite each change the record and its keys under one lock, and take another open
// Fileblock so that a test can act as a second station.
class BibDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    store::BTInitIsam(1, platform::FreeMemory() - 2'000'000, false);
    // A failed ASSERT here leaves SetUp at once, and the test body is then not run.
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    name_ = dir_ / "BOOKS";
    const records::BibFileblockParameters& p = records::kBibFileblock;
    store::FileblockCreate(name_, p.record_length, p.key_count, p.keys);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    store::FileblockOpen(fb_, name_, false, false, false, true);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }
  // Runs even when SetUp failed part way, so fb_ may still be null here.
  void TearDown() override { store::IsamShutdown(); }

  // Stores a record with its keys under the lock, through station fb (default: fb_).
  store::RecNo Add(const BibRecord& r, store::Fileblock* fb = nullptr) {
    if (!fb) fb = fb_;
    store::FileblockLock(fb);
    store::RecNo n = 0;
    // The insert comes first because it sets n, the record number the keys are then filed under.
    store::RecordInsert(fb, n, r.data());
    // EXPECT rather than ASSERT: Add returns a value, and the unlock below must still be reached.
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    records::InsertRecordKeys(fb, n, r);
    store::FileblockUnlock(fb);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    return n;
  }
  store::RecNo Add(FieldValues values) { return Add(MakeBib(values)); }

  void Erase(store::RecNo n, store::Fileblock* fb = nullptr) {
    if (!fb) fb = fb_;
    store::FileblockLock(fb);
    BibRecord r;
    // The keys to remove are worked out from the stored text, so it is read before the record is
    // erased.
    store::RecordRead(fb, n, r.data(), false);
    records::EraseRecordKeys(fb, n, r);
    store::RecordErase(fb, n);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    store::FileblockUnlock(fb);
  }

  void Rewrite(store::RecNo n, const BibRecord& now, store::Fileblock* fb = nullptr) {
    if (!fb) fb = fb_;
    store::FileblockLock(fb);
    BibRecord old;
    // Read before the write replaces it, since UpdateRecordKeys needs both the old and the new
    // text.
    store::RecordRead(fb, n, old.data(), false);
    store::RecordWrite(fb, n, now.data(), false);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    records::UpdateRecordKeys(fb, n, old, now);
    store::FileblockUnlock(fb);
  }

  tomo::testing::TempDir dir_;
  std::string name_;
  store::Fileblock* fb_ = nullptr;
};

}  // namespace tomo::search::testing
