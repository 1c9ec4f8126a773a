// The catalogue's log-in: readers who sign in with a name and password of the security
// database, and the sessions that remember them.
//
// A session is a random token (32 bytes of the kernel's random source, 64 hex digits) that the
// browser keeps in an HttpOnly, SameSite=Strict cookie; the server keeps only the token's user
// and level, for at most kSessionLifetime, and at most kMaxSessions of them (the oldest is
// dropped first). Passwords travel only in POST bodies and are never kept.
//
// Wrong passwords: as at tomonet's log-in, five wrong passwords for a name end the attempts:
// that name is refused (whatever password comes) for kLockout after the fifth, so a password
// cannot be guessed at the speed of the network. Any right password before that clears the
// count.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/isam.h"

namespace tomo::web {

struct Visitor {
  std::string name;  // the user's name as stored (comparison form); empty: anonymous
  int level = 0;     // 0 anonymous, else the user's level 1..5
};

// The user of a right name and password in the security database file (open, shared), read
// without a lock as tomonet's log-in reads it; nullopt for an unknown name, a wrong password or
// a stored level outside 1..5.
std::optional<Visitor> CheckPassword(store::Fileblock* security, std::string_view name,
                                     std::string_view password);

// The same for the security database `security_name` (TOMOSEC with its directory), opened for
// the check and closed after it. *error is the store's number when it cannot be opened.
std::optional<Visitor> CheckLogin(const std::string& security_name, std::string_view name,
                                  std::string_view password, int* error);

inline constexpr std::chrono::hours kSessionLifetime{12};
inline constexpr std::chrono::minutes kLockout{15};
inline constexpr std::size_t kMaxSessions = 10000;
inline constexpr int kMaxWrongPasswords = 5;
inline constexpr std::string_view kSessionCookie = "tomoweb_session";

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;
  // now and random are the clock and the token maker (tests give their own).
  explicit Sessions(std::function<Clock::time_point()> now = Clock::now,
                    std::function<std::string()> random_token = RandomToken);

  // Whether the name may try a password now (fewer than five wrong ones, or the lockout over).
  bool MayTry(std::string_view name);
  // A wrong password for the name.
  void Failed(std::string_view name);
  // A session for the verified visitor; its token.
  std::string Open(const Visitor& v);
  // The visitor of a token; anonymous for an unknown or expired one.
  Visitor Find(std::string_view token);
  void Close(std::string_view token);

  // 64 hex digits from getrandom; empty when the kernel gives none (no session is then made).
  static std::string RandomToken();

 private:
  struct Session {
    Visitor visitor;
    Clock::time_point opened;
  };
  struct Attempts {
    int wrong = 0;
    Clock::time_point last;
  };
  void DropOldest();

  std::function<Clock::time_point()> now_;
  std::function<std::string()> random_;
  std::mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;
  std::map<std::string, Attempts, std::less<>> attempts_;  // by name in comparison form
};

// The session token of a Cookie header ("a=1; tomoweb_session=TOKEN"); empty when none.
std::string SessionToken(std::string_view cookie_header);
// The Set-Cookie value that gives the token (or, empty, removes the cookie).
std::string SessionCookie(std::string_view token);

}  // namespace tomo::web
