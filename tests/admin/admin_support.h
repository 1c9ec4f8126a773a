// Helpers of the administration tests: the store started for a block, and the users of a
// security database read back or seeded directly.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "admin/security_db.h"
#include "admin/security_record.h"
#include "platform/system.h"
#include "store/isam.h"

namespace tomo::admin::testing {

// The store in network mode, as the programs start it, for the life of the object.
class StoreStarted {
 public:
  StoreStarted() {
    store::BTInitIsam(1, platform::FreeMemory() - 30000, false);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }
  ~StoreStarted() { store::IsamShutdown(); }
  StoreStarted(const StoreStarted&) = delete;
  StoreStarted& operator=(const StoreStarted&) = delete;
};

// One slot of a security database as read back: its number and record.
struct Slot {
  store::RecNo number;
  SecurityRecord record;
};

// Every slot 1 .. RecordSlots - 1 of the security database `name` (the store must be down).
inline std::vector<Slot> ReadSlots(const std::string& name) {
  StoreStarted started;
  std::vector<Slot> slots;
  store::Fileblock* file = nullptr;
  store::FileblockOpen(file, name, false, false, false, true);
  EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
  if (!store::IsamSucceeded()) return slots;
  const std::int32_t count = store::RecordSlots(file);
  for (store::RecNo n = 1; n < count; ++n) {
    SecurityRecord r;
    EXPECT_TRUE(ReadSecurityRecord(file, n, &r)) << n;
    slots.push_back({n, r});
  }
  store::FileblockClose(file);
  return slots;
}

// The live records only.
inline std::vector<Slot> LiveSlots(const std::string& name) {
  std::vector<Slot> live;
  for (const Slot& s : ReadSlots(name)) {
    if (s.record.IsLive()) live.push_back(s);
  }
  return live;
}

// Creates (when needed) the security database `name` and appends the records, in order.
inline void Seed(const std::string& name, const std::vector<SecurityRecord>& records) {
  StoreStarted started;
  LockRetry retry;
  store::Fileblock* file = nullptr;
  const SecurityOpen opened = OpenSecurityDb(name, retry, file);
  ASSERT_TRUE(opened == SecurityOpen::kOpened || opened == SecurityOpen::kCreated);
  for (const SecurityRecord& r : records) {
    store::RecNo n = 0;
    ASSERT_EQ(InsertSecurityRecord(file, r, retry, &n), 0);
  }
  store::FileblockClose(file);
}

// An identity with fixed answers: the running user, the owner of every file, their names.
inline Identity FixedIdentity(std::uint32_t me, std::optional<std::uint32_t> owner) {
  Identity id;
  id.current_user = [me] { return me; };
  id.file_owner = [owner](const std::string&) { return owner; };
  id.user_name = [](std::uint32_t uid) { return uid == 1000 ? std::string("ann") : std::string(); };
  return id;
}

}  // namespace tomo::admin::testing
