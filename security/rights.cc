/*
 * Answers permission questions by comparing the level in the caller's Rights with a threshold, and
 * keeps no state of its own. Edit and delete of a record share RecordChangeRight, which also
 * weighs the read-only switch and, for level 3, the owner's stamp through SameStamp. The gates do
 * not derive read_only from the level; whoever fills Rights has to set both.
 */
#include "security/rights.h"

#include <algorithm>

namespace tomo::security {
namespace {

constexpr int kReadLevel = 1, kAddLevel = 2, kOwnLevel = 3, kAnyLevel = 4, kFullLevel = 5;
constexpr std::size_t kStampLength = 3;

// A stamp in its comparison form: at most three bytes, trailing blanks and zero bytes left
// out, in capitals.
std::string StampForm(std::string_view stamp) {
  // Cutting comes before trimming: "AB C" becomes "AB " and then "AB", while the reverse order
  // would leave a trailing blank that no trimmed stamp equals.
  std::string s(stamp.substr(0, std::min(stamp.size(), kStampLength)));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return records::KeyUpperCase(s);
}

}  // namespace

bool ReadOnlyByLevel(int level) {
  return level < kAddLevel;
}
bool LoggedIn(const Rights& r) {
  return r.level >= kReadLevel;
}

bool MayExport(const Rights& r) {
  return r.level >= kReadLevel;
}
bool MayViewFiles(const Rights& r) {
  return r.level >= kReadLevel;
}
bool MayMaintain(const Rights& r) {
  return r.level >= kAddLevel;
}

bool MayAddRecords(const Rights& r) {
  return r.level >= kAddLevel;
}
bool MayRebuildIndex(const Rights& r) {
  return r.level >= kFullLevel;
}
bool MayMakeDatabases(const Rights& r) {
  return r.level >= kOwnLevel;
}
bool MayDeleteDatabases(const Rights& r) {
  return r.level >= kOwnLevel;
}
bool MayImportTix(const Rights& r) {
  return r.level >= kOwnLevel;
}
bool MayOfferGlobalReplace(const Rights& r) {
  return r.level >= kOwnLevel;
}
bool MayZapTixFiles(const Rights& r) {
  return r.level >= kOwnLevel;
}
bool MayTotalValue(const Rights& r) {
  return r.level >= kAddLevel;
}

bool MayExportTransfer(const Rights& r) {
  return r.level >= kReadLevel;
}
bool MayUserSelect(const Rights& r) {
  return r.level != kReadLevel;
}

bool MayChoosePrivateDatabase(const Rights& r) {
  return r.level >= kAddLevel;
}
bool MayMakeNetworkDatabase(const Rights& r) {
  return r.level >= kFullLevel;
}
bool MayDeleteNetworkDatabase(const Rights& r) {
  return r.level >= kFullLevel;
}
bool MayGlobalReplace(const Rights& r, bool private_db) {
  return r.level >= kAnyLevel || (r.level == kOwnLevel && private_db);
}

// Stricter than MayGlobalReplace: level 4 may replace in a network database but import only into a
// private one.
bool MayImportInto(const Rights& r, bool private_db) {
  return r.level >= kFullLevel || (r.level >= kOwnLevel && private_db);
}

bool SameStamp(std::string_view user_stamp, const records::OwnerStampBytes& owner) {
  const std::string mine = StampForm(user_stamp);
  const std::string theirs =
      StampForm(std::string_view(reinterpret_cast<const char*>(owner.data()), owner.size()));
  // Without the emptiness test a blank user stamp would own every record whose stamp is blank or
  // zero.
  return !mine.empty() && mine == theirs;
}

RecordRight RecordChangeRight(const Rights& r, const records::OwnerStampBytes& owner) {
  // Tested first, so a level 2 user gets kNotAuthorized even for a record bearing their own stamp.
  if (r.read_only || r.level < kOwnLevel) return RecordRight::kNotAuthorized;
  // Only level 3 gets as far as comparing stamps; from level 4 on the owner does not matter.
  if (r.level == kOwnLevel && !SameStamp(r.stamp, owner)) return RecordRight::kNotOwner;
  return RecordRight::kAllowed;
}

bool MayEditRecord(const Rights& r, const records::BibRecord& record) {
  return RecordChangeRight(r, record.OwnerStamp()) == RecordRight::kAllowed;
}
bool MayDeleteRecord(const Rights& r, const records::BibRecord& record) {
  return RecordChangeRight(r, record.OwnerStamp()) == RecordRight::kAllowed;
}
// Looks at the switch alone, so the level counts only through read_only.
bool MayWriteShownRecord(const Rights& r) {
  return !r.read_only;
}
bool MayWriteViewedFile(const Rights& r) {
  return MayExport(r);
}

}  // namespace tomo::security
