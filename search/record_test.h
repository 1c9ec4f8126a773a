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
// (KeyUpperCase), as every query is. Texts are searched sixteen places at a time (the full
// record's fields thirty-two at a time where the processor has AVX2) for the places whose byte
// and next byte could begin the term (a stored byte matches a term byte when it is that byte,
// its small letter, or, when some byte above 127 upper-cases to it, any byte above 127); each
// such place is then compared in full. Where a block cannot be read, and without SSE2, the
// search skips ahead by the upper-cased byte under the term's last position (Horspool). The
// results are those of the plain search: the term a substring of the upper-cased text.
class TextFinder {
 public:
  explicit TextFinder(std::string_view upper_term);
  const std::string& term() const { return term_; }
  // The term occurs in text (text upper-cased byte by byte while comparing).
  bool In(const std::uint8_t* text, std::size_t length) const;
  // The term occurs in the text field f of the record bytes (a whole 1403-byte record).
  bool InField(const std::uint8_t* record, records::Field f) const;
  // The term occurs in one of the fields of kFullRecordFields of the record bytes.
  bool InFullRecord(const std::uint8_t* record) const;

 private:
  // The term occurs in text[0, length); text[0, readable) may be read (readable >= length).
  bool Find(const std::uint8_t* text, std::size_t length, std::size_t readable) const;
  bool Skipping(const std::uint8_t* text, std::size_t length) const;

  std::string term_;
  std::array<std::uint8_t, 256> shift_{};  // by upper-cased byte: how far the term may move
  // How the side-by-side search tests a stored byte against the term's first two bytes (the
  // second: terms of two or more), each row sixteen copies of one byte: a byte b may be the
  // term byte when (b | fold) == want (fold 0x20 for a letter, so both cases pass; else 0)
  // or when b & high is not 0 (high 0x80 when some byte above 127 upper-cases to it; else 0).
  using Lane = std::array<std::uint8_t, 16>;
  struct alignas(16) Lead {
    Lane fold{}, want{}, high{};
  };
  std::array<Lead, 2> lead_{};
  friend struct FinderLanes;  // loads lead_ for the side-by-side search
};

// The term occurs in one of Author1, Author2, Title1..Title3, Publisher1, Publisher2,
// Location, Subject, Keywords, Note 1..10; the test stops at the first field that holds it.
bool RecordHasText(std::string_view upper_term, const records::BibRecord& r);
bool RecordHasText(const TextFinder& finder, const std::uint8_t* record);

// For tests: the full-record test in 16-byte blocks even where the processor has wider ones.
void UseNarrowBlocksForTesting(bool narrow);

// The test of a single-field scan target (Publisher: Publisher1 or Publisher2; Location;
// Subject; Full: RecordHasText). Pre: target is not kBoolean.
bool TargetHasText(ScanTarget target, const TextFinder& finder, const std::uint8_t* record);

}  // namespace tomo::search
