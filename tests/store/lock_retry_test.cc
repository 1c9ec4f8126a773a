// The lock-retry rule on its own: which results it repeats, when it asks, what it announces.
#include "store/lock_retry.h"

#include <gtest/gtest.h>

#include <vector>

#include "store/isam.h"

namespace tomo::store {
namespace {

TEST(LockRetryRule, TheLockClassIsTheOneToRepeat) {
  for (int n : {err::kInvalidPath, err::kDriveNotReady, err::kTooManyAccesses, err::kLockFailed,
                10332, 10335, err::kOpenLockPrevents, err::kLockPrevents, err::kReadLockPrevents})
    EXPECT_TRUE(IsLockConflict(n)) << n;
  for (int n : {0, err::kFileNotFound, err::kStepPastEnd, err::kUndefinedDos, err::kNotOpen,
                err::kMustBeLocked, 10005})
    EXPECT_FALSE(IsLockConflict(n)) << n;
  EXPECT_TRUE(IsNotFound(err::kStepPastEnd));
  EXPECT_FALSE(IsNotFound(err::kLockFailed));
}

TEST(LockRetryRule, TwentySilentRepeatsThenTheQuestion) {
  int asked = 0;
  bool answer = true;
  std::vector<bool> notices;
  LockRetry retry([&] { return ++asked, answer; });
  retry.SetWaitNotice([&](bool w) { notices.push_back(w); });
  for (int i = 1; i <= LockRetry::kSilentRetries; ++i) {
    EXPECT_TRUE(retry.Again(true)) << i;
    EXPECT_EQ(retry.count(), i);
  }
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(notices, std::vector<bool>{true});
  EXPECT_TRUE(retry.Again(true));  // the 21st asks: yes
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(retry.count(), 0);
  EXPECT_EQ(notices, (std::vector<bool>{true, false}));
  answer = false;
  for (int i = 0; i < LockRetry::kSilentRetries; ++i) EXPECT_TRUE(retry.Again(true));
  EXPECT_FALSE(retry.Again(true));  // no
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(retry.waiting());
}

TEST(LockRetryRule, OtherResultsEndTheRunAndMayAskFalseGivesUp) {
  int asked = 0;
  std::vector<bool> notices;
  LockRetry retry([&] { return ++asked, true; });
  retry.SetWaitNotice([&](bool w) { notices.push_back(w); });
  EXPECT_FALSE(retry.Again(false));
  EXPECT_TRUE(notices.empty());  // nothing to announce without a conflict
  EXPECT_TRUE(retry.Again(true));
  EXPECT_TRUE(retry.Again(true));
  EXPECT_FALSE(retry.Again(false));  // got through: the count starts again
  EXPECT_EQ(retry.count(), 0);
  EXPECT_EQ(notices, (std::vector<bool>{true, false}));
  for (int i = 0; i < LockRetry::kSilentRetries; ++i) EXPECT_TRUE(retry.Again(true));
  EXPECT_FALSE(retry.Again(true, /*may_ask=*/false));
  EXPECT_EQ(asked, 0);
  // Without a question the rule gives up after the silent repeats; a shorter rule too.
  LockRetry silent(nullptr, 2);
  EXPECT_TRUE(silent.Again(true));
  EXPECT_TRUE(silent.Again(true));
  EXPECT_FALSE(silent.Again(true));
}

TEST(LockRetryRule, AgainJudgesTheStoresLastResult) {
  // Before BTInitIsam every call fails with 10455, which is not a lock conflict.
  RecordsInUse(nullptr);
  ASSERT_EQ(IsamError(), err::kNotInitialised);
  LockRetry retry;
  EXPECT_FALSE(retry.Again());
  int calls = 0;
  EXPECT_FALSE(WithLockRetry(retry, [&] {
    ++calls;
    RecordsInUse(nullptr);
  }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tomo::store
