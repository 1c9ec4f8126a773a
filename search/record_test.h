// The record tests of the scans: whether an upper-case query occurs in a field, in the twenty
// text fields of the full-record search, or in the fields of a scan target.
//
// A query occurs in a field when it is a substring of the field upper-cased with KeyUpperCase,
// at any position (inside words too). An empty field never matches; neither does an empty
// query. The tests read the record's bytes in place: a length byte larger than the field's
// maximum counts as the maximum, so a damaged record is tested, never overrun.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/bibrecord.h"

namespace tomo::search {

// The scan targets of the Search menu and their codes.
enum class ScanTarget { kPublisher, kLocation, kSubject, kFull, kBoolean };
std::string_view ScanTargetCode(ScanTarget target);  // "PUBL", "LOCN", "SUBJ", "FULL", "BOOL"
std::optional<ScanTarget> ScanTargetFromCode(std::string_view code);

// The twenty fields RecordHasText tests, in its order.
extern const std::array<records::Field, 20> kFullRecordFields;

// A query prepared once for many tests. Pre for the constructor: term is upper case
// (KeyUpperCase), as every query is. Texts of 16 bytes or more are searched sixteen bytes at a
// time for the bytes that could begin the term; shorter ones (and the rest) skip ahead by the
// upper-cased byte under the term's last position (Horspool).
class TextFinder {
 public:
  explicit TextFinder(std::string_view upper_term);
  const std::string& term() const { return term_; }
  // The term occurs in text (text upper-cased byte by byte while comparing).
  bool In(const std::uint8_t* text, std::size_t length) const;
  // The term occurs in the text field f of the record bytes (a whole 1403-byte record).
  bool InField(const std::uint8_t* record, records::Field f) const;

 private:
  bool Skipping(const std::uint8_t* text, std::size_t length) const;
  std::string term_;
  std::array<std::uint8_t, 256> shift_{};      // by upper-cased byte: how far the term may move
  std::array<std::uint8_t, 3> first_bytes_{};  // stored bytes that begin the term
  std::size_t first_count_ = 0;                // 0: too many to test side by side
};

// The term occurs in one of Author1, Author2, Title1..Title3, Publisher1, Publisher2,
// Location, Subject, Keywords, Note 1..10; the test stops at the first field that holds it.
bool RecordHasText(std::string_view upper_term, const records::BibRecord& r);
bool RecordHasText(const TextFinder& finder, const std::uint8_t* record);

// The test of a single-field scan target (Publisher: Publisher1 or Publisher2; Location;
// Subject; Full: RecordHasText). Pre: target is not kBoolean.
bool TargetHasText(ScanTarget target, const TextFinder& finder, const std::uint8_t* record);

}  // namespace tomo::search
