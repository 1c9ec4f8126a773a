// A started store with one bibliographic database in a fresh directory, shared (network mode)
// as TOMONET opens it, for the tests of the record sources and the export writers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "records/record_keys.h"
#include "store/isam.h"
#include "tests/support/temp_dir.h"

namespace tomo::exports::testing {

class ExportDb {
 public:
  ExportDb() {
    platform::SetFreeMemoryForTesting(64ll * 1024 * 1024);
    store::BTInitIsam(1, 64ll * 1024 * 1024 - 2 * 1024 * 1024, false);
    EXPECT_TRUE(store::IsamSucceeded());
    name_ = dir_ / "BOOKS";
    const auto& p = records::kBibFileblock;
    store::FileblockCreate(name_, p.record_length, p.key_count, p.keys);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    store::FileblockOpen(fb_, name_, false, false, false, true);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }
  ~ExportDb() {
    if (fb_) store::FileblockClose(fb_);
    store::IsamShutdown();
    platform::SetFreeMemoryForTesting(std::nullopt);
  }
  ExportDb(const ExportDb&) = delete;
  ExportDb& operator=(const ExportDb&) = delete;

  // Adds a record with all its keys, under the fileblock lock; returns its number.
  store::RecNo Add(const records::BibRecord& r) {
    store::FileblockLock(fb_);
    EXPECT_TRUE(store::IsamSucceeded());
    store::RecNo n = 0;
    records::BibRecord clean;
    records::CopyRecordClean(clean, r);
    store::RecordInsert(fb_, n, clean.data());
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    records::InsertRecordKeys(fb_, n, clean);
    store::FileblockUnlock(fb_);
    EXPECT_TRUE(store::IsamSucceeded());
    return n;
  }
  // Erases a record and its keys.
  void Erase(store::RecNo n, const records::BibRecord& r, bool keep_keys = false) {
    store::FileblockLock(fb_);
    if (!keep_keys) records::EraseRecordKeys(fb_, n, r);
    store::RecordErase(fb_, n);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    store::FileblockUnlock(fb_);
  }

  store::Fileblock* fb() { return fb_; }
  const std::string& name() const { return name_; }
  const tomo::testing::TempDir& dir() const { return dir_; }

 private:
  tomo::testing::TempDir dir_;
  std::string name_;
  store::Fileblock* fb_ = nullptr;
};

inline records::BibRecord Rec(
    std::initializer_list<std::pair<records::Field, std::string_view>> f) {
  records::BibRecord r;
  for (const auto& [field, text] : f) r.SetText(field, text);
  return r;
}

}  // namespace tomo::exports::testing
