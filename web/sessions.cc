/*
 * Signing in runs from a name and password to a token that later requests show again.
 * CheckPassword and CheckLogin keep no count of wrong tries, so a caller has to ask MayTry first
 * and report the outcome through Failed or Open. One mutex guards both tables, sessions by token
 * and wrong tries by name. Expired entries go when they are next looked up or when a full table
 * needs room, not by a timer.
 */
#include "web/sessions.h"

#include <sys/random.h>

#include <array>
#include <cstdint>

#include "admin/security_db.h"
#include "admin/security_record.h"

namespace tomo::web {

std::optional<Visitor> CheckPassword(store::Fileblock* security, std::string_view name,
                                     std::string_view password) {
  if (name.empty() || password.empty()) return std::nullopt;
  const std::optional<store::RecNo> n = admin::FindSecurityRecord(security, name);
  if (!n) return std::nullopt;
  admin::SecurityRecord r;
  if (!admin::ReadSecurityRecord(security, *n, &r) || !r.IsLive()) return std::nullopt;
  if (!admin::PasswordMatches(r, password) || !admin::LevelIsValid(r.Level)) return std::nullopt;
  // The name goes back in comparison form, the key Failed counts under, so that Open can clear the
  // count with v.name as it stands.
  return Visitor{admin::ComparisonForm(r.UserName), r.Level};
}

// nullopt with *error 0 means the log-in was refused; with another number, the database did not
// open.
std::optional<Visitor> CheckLogin(const std::string& security_name, std::string_view name,
                                  std::string_view password, int* error) {
  *error = 0;
  store::Fileblock* security = nullptr;
  admin::OpenSecurityFileblock(security, security_name);
  if (!store::IsamSucceeded()) {
    *error = store::IsamError();
    return std::nullopt;
  }
  std::optional<Visitor> v = CheckPassword(security, name, password);
  store::FileblockClose(security);
  return v;
}

Sessions::Sessions(std::function<Clock::time_point()> now, std::function<std::string()> random)
    : now_(std::move(now)), random_(std::move(random)) {}

std::string Sessions::RandomToken() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked, so the loop goes on from the bytes already filled.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t b : bytes) {
    // High half first: byte 0xA7 gives "a7".
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

bool Sessions::MayTry(std::string_view name) {
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto it = attempts_.find(admin::ComparisonForm(name));
  if (it == attempts_.end() || it->second.wrong < kMaxWrongPasswords) return true;
  if (now_() - it->second.last < kLockout) return false;
  // Dropping the entry starts the count again from zero. Fewer than five wrong tries do not lapse
  // with time.
  attempts_.erase(it);
  return true;
}

void Sessions::Failed(std::string_view name) {
  const std::lock_guard<std::mutex> hold(mutex_);
  Attempts& a = attempts_[admin::ComparisonForm(name)];
  ++a.wrong;
  a.last = now_();
  // The table of names is bounded like the sessions: the oldest entry gives way.
  if (attempts_.size() > kMaxSessions) {
    // One call adds at most one name, so one removal restores the bound.
    auto oldest = attempts_.begin();
    for (auto it = attempts_.begin(); it != attempts_.end(); ++it)
      if (it->second.last < oldest->second.last) oldest = it;
    attempts_.erase(oldest);
  }
}

// The caller must already hold mutex_, which cannot be locked twice by one thread.
void Sessions::DropOldest() {
  auto oldest = sessions_.begin();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
    if (it->second.opened < oldest->second.opened) oldest = it;
  if (oldest != sessions_.end()) sessions_.erase(oldest);
}

std::string Sessions::Open(const Visitor& v) {
  std::string token = random_();
  if (token.empty()) return token;
  const std::lock_guard<std::mutex> hold(mutex_);
  attempts_.erase(v.name);
  while (sessions_.size() >= kMaxSessions) DropOldest();
  sessions_[token] = {v, now_()};
  return token;
}

Visitor Sessions::Find(std::string_view token) {
  if (token.empty()) return {};
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return {};
  // Age counts from Open, not from the last use, so an active session ends after twelve hours too.
  if (now_() - it->second.opened >= kSessionLifetime) {
    sessions_.erase(it);
    return {};
  }
  return it->second.visitor;
}

void Sessions::Close(std::string_view token) {
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto it = sessions_.find(token);
  if (it != sessions_.end()) sessions_.erase(it);
}

std::string SessionToken(std::string_view header) {
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    // For "a=1; tomoweb_session=T" the first round takes "a=1" and leaves " tomoweb_session=T",
    // whose leading space must go before the names are compared.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == kSessionCookie)
      return std::string(part.substr(eq + 1));
  }
  return {};
}

std::string SessionCookie(std::string_view token) {
  std::string c = std::string(kSessionCookie) + "=" + std::string(token) +
                  "; Path=/; HttpOnly; SameSite=Strict";
  // Max-Age=0 makes the browser discard the cookie at once.
  if (token.empty()) c += "; Max-Age=0";
  return c;
}

}  // namespace tomo::web
