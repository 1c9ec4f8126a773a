// The catalogue's log-in: passwords checked against a real security database, the sessions
// and their cookie, and the lockout after five wrong passwords, on a clock of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/security_db.h"
#include "admin/security_record.h"
#include "platform/system.h"
#include "store/isam.h"
#include "tests/support/temp_dir.h"
#include "web/sessions.h"

namespace tomo::web {
namespace {

// Gives each test a new security database with two users in a directory of its own. The file is
// closed again before the test body, so the code under test opens it by name_ alone.
class SecurityFile : public ::testing::Test {
 protected:
  void SetUp() override {
    store::BTInitIsam(1, platform::FreeMemory() - 2'000'000, false);
    ASSERT_TRUE(store::IsamSucceeded());
    name_ = admin::SecurityDbName(dir_.path());
    admin::LockRetry retry;
    store::Fileblock* fb = nullptr;
    // Expecting kCreated, not merely success, proves that the file did not exist before and holds
    // no users but the two added below.
    ASSERT_EQ(admin::OpenSecurityDb(name_, retry, fb), admin::SecurityOpen::kCreated);
    for (const auto& [n, p, level] : std::vector<std::tuple<std::string, std::string, int>>{
             {"READER", "read1", 1}, {"ADMIN", "admin5", 5}}) {
      store::RecNo no = 0;
      ASSERT_EQ(admin::InsertSecurityRecord(
                    fb, admin::MakeSecurityRecord(n, p, n.substr(0, 3), level, ""), retry, &no),
                0);
    }
    store::FileblockClose(fb);
  }
  // Runs before the members are destroyed, so the store is shut down while the directory still
  // exists.
  void TearDown() override { store::IsamShutdown(); }
  tomo::testing::TempDir dir_;
  std::string name_;
};

TEST_F(SecurityFile, RightNameAndPasswordGiveTheUsersLevel) {
  struct Case {
    std::string name, password;
    int level;  // 0: refused
  };
  const std::vector<Case> cases = {
      {"reader", "READ1", 1},  // both compared without regard to case, as at tomonet's log-in
      {"ADMIN", "admin5", 5}, {"ADMIN", "admin", 0},   {"ADMIN", "", 0},
      {"", "admin5", 0},      {"NOBODY", "admin5", 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the check for 0 proves CheckLogin wrote it. A refused log-in is not an
    // error: it gives no visitor and error 0.
    int error = -1;
    const std::optional<Visitor> v = CheckLogin(name_, c.name, c.password, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(v ? v->level : 0, c.level) << c.name << "/" << c.password;
    if (v) {
      // The visitor carries the name as stored, not as typed: "reader" comes back as "READER".
      EXPECT_EQ(v->name, c.name == "reader" ? "READER" : c.name);
    }
  }
  int error = 0;
  // A database that cannot be opened also gives no visitor, and only the nonzero error tells this
  // from a wrong password.
  EXPECT_FALSE(CheckLogin(dir_ / "NOWHERE/TOMOSEC", "ADMIN", "admin5", &error));
  EXPECT_NE(error, 0);
}

struct FakeClock {
  Sessions::Clock::time_point now{};
};

TEST(WebSessions, TokensFindTheirVisitorUntilClosedOrExpired) {
  FakeClock clock;
  int made = 0;
  // Both lambdas refer to locals of the test, so moving clock.now on is seen at the next call, and
  // the counter gives each session a different token.
  Sessions s([&] { return clock.now; }, [&] { return "token" + std::to_string(++made); });
  const std::string a = s.Open({"READER", 1});
  const std::string b = s.Open({"ADMIN", 5});
  EXPECT_EQ(s.Find(a).name, "READER");
  EXPECT_EQ(s.Find(b).level, 5);
  // An unknown token yields a visitor of level 0 rather than a failure, so callers must look at
  // the level.
  EXPECT_EQ(s.Find("forged").level, 0);
  EXPECT_EQ(s.Find("").level, 0);
  s.Close(a);
  EXPECT_EQ(s.Find(a).level, 0);
  // The age is now exactly the lifetime, which already counts as expired.
  clock.now += kSessionLifetime;
  EXPECT_EQ(s.Find(b).level, 0);
}

TEST(WebSessions, FiveWrongPasswordsLockTheNameOutForAWhile) {
  FakeClock clock;
  Sessions s([&] { return clock.now; }, [] { return std::string("t"); });
  // The name is asked about in small letters and failed in capitals, so the count must ignore case
  // or the lockout below would never come.
  for (int i = 0; i < kMaxWrongPasswords - 1; ++i) {
    ASSERT_TRUE(s.MayTry("admin"));
    s.Failed("ADMIN");
  }
  EXPECT_TRUE(s.MayTry("Admin"));  // four wrong ones: the fifth try is allowed
  s.Failed("admin");
  EXPECT_FALSE(s.MayTry("ADMIN"));
  EXPECT_TRUE(s.MayTry("READER"));  // other names are not held up
  // The lockout ends at exactly kLockout after the fifth failure, not one tick later.
  clock.now += kLockout;
  EXPECT_TRUE(s.MayTry("ADMIN"));
  // A right password clears the count.
  for (int i = 0; i < kMaxWrongPasswords - 1; ++i) s.Failed("READER");
  // Four failures, a log-in and one more failure: without the clearing, that last one would be the
  // fifth and lock READER out.
  s.Open({"READER", 1});
  s.Failed("READER");
  EXPECT_TRUE(s.MayTry("READER"));
}

TEST(WebSessions, RandomTokensAreLongAndDiffer) {
  const std::string a = Sessions::RandomToken(), b = Sessions::RandomToken();
  // 64 hex digits stand for 32 bytes.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(WebSessions, CookieCarriesTheTokenOnlyToThisSite) {
  EXPECT_EQ(SessionToken("a=1; tomoweb_session=abc; b=2"), "abc");
  EXPECT_EQ(SessionToken("tomoweb_session=x"), "x");
  // The cookie's name must match from its first character, so a longer name that merely ends the
  // same way is not taken.
  EXPECT_EQ(SessionToken("xtomoweb_session=abc"), "");
  EXPECT_EQ(SessionToken(""), "");
  EXPECT_EQ(SessionCookie("abc"), "tomoweb_session=abc; Path=/; HttpOnly; SameSite=Strict");
  // An empty token makes the cookie that logs out: Max-Age=0 tells the browser to delete it.
  EXPECT_EQ(SessionCookie(""), "tomoweb_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
}

}  // namespace
}  // namespace tomo::web
