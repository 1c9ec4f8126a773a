/*
 * Tests whether an upper-cased term occurs in a record's text fields, working directly on the
 * record bytes. A TextFinder is prepared once from the term: the constructor fills a shift table
 * and two rows of lead-byte patterns, and later tests only read them. Each test clamps the field's
 * length byte, lets block compares pick out candidate places, and confirms each one through the
 * KeyUpperCase table. Places that no readable block covers go to the byte-wise Skipping search.
 * The wide, narrow and plain paths differ in speed only, so a change to one must keep its answers
 * equal to the others'.
 */
#include "search/record_test.h"

#include <algorithm>
#include <cstring>

#include "records/text_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#define TOMO_WIDE_BLOCKS 1  // 32-byte blocks where the processor has AVX2 (asked at run time)
#endif

namespace tomo::search {
namespace {

using records::Field;

// Kept in the order of the ScanTarget enumerators: the codes are indexed by enumerator value, and
// a found index is cast back to the enumerator.
constexpr std::array<std::string_view, 5> kTargetCodes = {"PUBL", "LOCN", "SUBJ", "FULL", "BOOL"};

// KeyUpperCase of every byte, made once.
struct UpperTable {
  std::array<std::uint8_t, 256> map{};
  UpperTable() {
    for (int c = 0; c < 256; ++c) map[c] = records::KeyUpperCase(static_cast<std::uint8_t>(c));
  }
};
// Built on the first call, which C++ makes safe between threads; the reference stays valid
// afterwards, so a Needle may keep a pointer into the table.
const UpperTable& Upper() {
  static const UpperTable table;
  return table;
}

// Offset and maximum length of each field, looked up once.
struct FieldPlace {
  std::size_t offset = 0;
  std::size_t max_length = 0;
};
// Indexed by the enumerator's value. A field absent from FieldTable would keep offset 0 and
// maximum 0, so its text would count as empty.
const FieldPlace& PlaceOf(Field f) {
  static const auto places = [] {
    std::array<FieldPlace, records::kFieldCount> p{};
    for (const records::FieldDescriptor& d : records::FieldTable()) {
      p[static_cast<std::size_t>(d.field)] = {d.offset, d.max_length};
    }
    return p;
  }();
  return places[static_cast<std::size_t>(f)];
}

}  // namespace

const std::array<records::Field, 20> kFullRecordFields = records::kTextFields;

std::string_view ScanTargetCode(ScanTarget target) {
  return kTargetCodes[static_cast<std::size_t>(target)];
}

// The comparison is exact, case included; an unknown code gives nullopt.
std::optional<ScanTarget> ScanTargetFromCode(std::string_view code) {
  for (std::size_t i = 0; i < kTargetCodes.size(); ++i) {
    if (kTargetCodes[i] == code) return static_cast<ScanTarget>(i);
  }
  return std::nullopt;
}

TextFinder::TextFinder(std::string_view upper_term) : term_(upper_term) {
  // Terms are at most a field long (70); longer ones never match, their shift is irrelevant.
  const std::size_t n = std::min<std::size_t>(term_.size(), 255);
  // A byte not in the term lets it move its whole length. For "CAT" the default is 3, then C gets
  // 2 and A gets 1. The last byte is left out of the loop below, so no shift becomes 0; a repeated
  // byte keeps its rightmost, smallest shift, as in "ANNA", where N ends at 1.
  shift_.fill(static_cast<std::uint8_t>(n == 0 ? 1 : n));
  for (std::size_t k = 0; k + 1 < n; ++k)
    shift_[static_cast<std::uint8_t>(term_[k])] = static_cast<std::uint8_t>(n - 1 - k);
  const auto& up = Upper().map;
  // A one-byte term fills only the first row; the second stays zero and goes unused, since such
  // terms take the kTwo = false paths.
  for (std::size_t k = 0; k < lead_.size() && k < term_.size(); ++k) {
    const auto upper = static_cast<std::uint8_t>(term_[k]);
    // Setting bit 0x20 folds both cases together: 'A' (0x41) and 'a' (0x61) both become 0x61.
    // Other bytes must not be folded, or two different characters could pass as one.
    const std::uint8_t fold = upper >= 'A' && upper <= 'Z' ? 0x20 : 0;
    std::uint8_t high = 0;
    // One bit stands for all bytes above 127, which lets some wrong places through; the full
    // comparison in AnyPlaceHolds rejects them. What matters is that no right place is missed.
    for (std::size_t c = 0x80; c < up.size(); ++c) {
      if (up[c] == upper) high = 0x80;
    }
    lead_[k].fold.fill(fold);
    lead_[k].want.fill(static_cast<std::uint8_t>(upper | fold));
    lead_[k].high.fill(high);
  }
}

// Needs a term of at least one byte, which Find ensures. For "CAT" in "xxCAT", the byte under the
// last position is first C, which moves the term by 2; then it is T, and the other two bytes are
// compared and match.
bool TextFinder::Skipping(const std::uint8_t* text, std::size_t length) const {
  const std::size_t n = term_.size();
  const auto& up = Upper().map;
  const auto* t = reinterpret_cast<const std::uint8_t*>(term_.data());
  const std::uint8_t last = t[n - 1];
  for (std::size_t i = 0; i + n <= length;) {
    const std::uint8_t c = up[text[i + n - 1]];
    if (c == last) {
      std::size_t k = 0;
      while (k + 1 < n && up[text[i + k]] == t[k]) ++k;
      if (k + 1 == n) return true;
    }
    // Also used after a failed comparison: the last byte's shift then lines up its previous
    // occurrence in the term, or moves past it.
    i += shift_[c];
  }
  return false;
}

#if defined(__SSE2__)
namespace {

// Unaligned load, because field text starts at arbitrary offsets in the record.
inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// What the side-by-side search needs of a finder, loaded once per call.
struct Needle {
  // The lanes are copies, but term and up are borrowed: a Needle must not outlive the finder it
  // was made from.
  __m128i fold0, want0, high0, fold1, want1, high1;
  const std::uint8_t* term;
  std::size_t n;
  const std::uint8_t* up;
};

// The places of a 16-byte block whose byte may upper-case to a lead byte.
inline __m128i MayBe(__m128i v, __m128i fold, __m128i want, __m128i high) {
  // An equal byte gives 0xFF and a high byte 0x80. Both have the top bit set, which is all that
  // movemask reads, and it survives the AND of the two lead tests.
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, fold), want), _mm_and_si128(v, high));
}

// Whether the term begins at one of the places of block (bit k of mask: block + k).
inline bool AnyPlaceHolds(const Needle& nd, const std::uint8_t* block, std::uint32_t mask) {
  // Clearing the lowest set bit each round visits the places from left to right and ends at 0, for
  // which __builtin_ctz is undefined.
  for (; mask != 0; mask &= mask - 1) {
    const std::uint8_t* at = block + __builtin_ctz(mask);
    std::size_t k = 0;
    while (k < nd.n && nd.up[at[k]] == nd.term[k]) ++k;
    if (k == nd.n) return true;
  }
  return false;
}

// Searches the places 0 .. length - n of text (length >= n) in blocks of sixteen while a block
// (and, for kTwo, the byte after it) can be read; *resume is the first place not searched.
template <bool kTwo>
[[gnu::always_inline]] inline bool InBlocks(const Needle& nd, const std::uint8_t* text,
                                            std::size_t length, std::size_t readable,
                                            std::size_t* resume) {
  // The second load starts one byte later, so a two-byte test touches 17 bytes.
  constexpr std::size_t kReads = kTwo ? 17 : 16;
  // Unsigned: with length below n this would wrap, so callers check that first.
  const std::size_t last_start = length - nd.n;
  std::size_t i = 0;
  // In the mask, last_start - i = 3 gives 0xFFFF >> 12 = 0xF, which keeps places 0 to 3; from 15
  // upward all sixteen stay.
  for (; i <= last_start && i + kReads <= readable; i += 16) {
    __m128i hit = MayBe(Load(text + i), nd.fold0, nd.want0, nd.high0);
    if (kTwo) hit = _mm_and_si128(hit, MayBe(Load(text + i + 1), nd.fold1, nd.want1, nd.high1));
    // The places after last_start are masked off (the term would cross the text's end).
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) &
                (0xFFFFu >> (15 - std::min<std::size_t>(last_start - i, 15)));
    if (AnyPlaceHolds(nd, text + i, mask)) return true;
  }
  *resume = i;
  return false;
}

}  // namespace

// Stands outside the unnamed namespace because the friend declaration in TextFinder names
// tomo::search::FinderLanes.
struct FinderLanes {
  static Needle Of(const TextFinder& f) {
    const auto& l = f.lead_;
    return {Load(l[0].fold.data()),
            Load(l[0].want.data()),
            Load(l[0].high.data()),
            Load(l[1].fold.data()),
            Load(l[1].want.data()),
            Load(l[1].high.data()),
            reinterpret_cast<const std::uint8_t*>(f.term_.data()),
            f.term_.size(),
            Upper().map.data()};
  }
};
#endif

// Blocks come first, then Skipping for the remainder. The early return also keeps length - n from
// wrapping below.
bool TextFinder::Find(const std::uint8_t* text, std::size_t length, std::size_t readable) const {
  const std::size_t n = term_.size();
  if (n == 0 || length < n) return false;
  std::size_t i = 0;
#if defined(__SSE2__)
  const Needle nd = FinderLanes::Of(*this);
  if (n >= 2 ? InBlocks<true>(nd, text, length, readable, &i)
             : InBlocks<false>(nd, text, length, readable, &i))
    return true;
  // Blocks may step past the end of the text: length 5 with plenty readable leaves i at 16, and
  // length - i would wrap. With length and readable both 20 and a three-byte term, i stops at 16
  // and places 16 and 17 are left for Skipping.
  if (i > length - n) return false;
#endif
  (void)readable;
  return Skipping(text + i, length - i);
}

// Nothing beyond the text is read, so this suits buffers that end with it.
bool TextFinder::In(const std::uint8_t* text, std::size_t length) const {
  return Find(text, length, length);
}

bool TextFinder::InField(const std::uint8_t* record, Field f) const {
  const FieldPlace& p = PlaceOf(f);
  // A field is stored as a length byte followed by its text.
  std::size_t length = record[p.offset];
  if (length > p.max_length) length = p.max_length;
  // The rest of the record may be read (a field's unused bytes, the fields after it).
  return Find(record + p.offset + 1, length, records::kRecordLength - p.offset - 1);
}

namespace {

const std::array<FieldPlace, kFullRecordFields.size()>& FullRecordPlaces() {
  static const auto places = [] {
    std::array<FieldPlace, kFullRecordFields.size()> p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = PlaceOf(kFullRecordFields[i]);
    return p;
  }();
  return places;
}

#if defined(__SSE2__)
// The Needle is shared by all the fields, which saves reloading the lanes for each as repeated
// InField calls would.
template <bool kTwo>
bool InFields(const Needle& nd, const std::uint8_t* record, const TextFinder& finder) {
  for (const FieldPlace& p : FullRecordPlaces()) {
    const std::size_t length = std::min<std::size_t>(record[p.offset], p.max_length);
    if (length < nd.n) continue;  // most fields of most records, and every empty one
    const std::uint8_t* text = record + p.offset + 1;
    std::size_t i = 0;
    // The rest of the record may be read (a field's unused bytes, the fields after it).
    if (InBlocks<kTwo>(nd, text, length, records::kRecordLength - p.offset - 1, &i)) return true;
    // Only the last field can end so near the record's end that its last places are left.
    if (i <= length - nd.n && finder.In(text + i, length - i)) return true;
  }
  return false;
}
#endif

#if defined(TOMO_WIDE_BLOCKS)
// The same search as InFields, thirty-two places at a time.
[[gnu::target("avx2")]] inline __m256i WideLoad(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The target attribute lets these functions use AVX2 while the rest of the file is built for the
// base processor; they may run only after WideBlocks has said yes.
[[gnu::target("avx2")]] inline __m256i WideMayBe(__m256i v, __m256i fold, __m256i want,
                                                 __m256i high) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(v, fold), want),
                         _mm256_and_si256(v, high));
}

template <bool kTwo>
[[gnu::target("avx2")]] bool WideInFields(const Needle& nd, const std::uint8_t* record,
                                          const TextFinder& finder) {
  // Each lane holds sixteen copies of one byte, so repeating it in both halves gives thirty-two.
  const __m256i fold0 = _mm256_broadcastsi128_si256(nd.fold0);
  const __m256i want0 = _mm256_broadcastsi128_si256(nd.want0);
  const __m256i high0 = _mm256_broadcastsi128_si256(nd.high0);
  const __m256i fold1 = _mm256_broadcastsi128_si256(nd.fold1);
  const __m256i want1 = _mm256_broadcastsi128_si256(nd.want1);
  const __m256i high1 = _mm256_broadcastsi128_si256(nd.high1);
  constexpr std::size_t kReads = kTwo ? 33 : 32;
  for (const FieldPlace& p : FullRecordPlaces()) {
    const std::size_t length = std::min<std::size_t>(record[p.offset], p.max_length);
    if (length < nd.n) continue;
    const std::uint8_t* text = record + p.offset + 1;
    const std::size_t readable = records::kRecordLength - p.offset - 1;
    const std::size_t last_start = length - nd.n;
    std::size_t i = 0;
    // When fewer than kReads bytes of the record remain, the leftover places go to finder.In,
    // which tries sixteen-byte blocks before going byte by byte.
    for (; i <= last_start && i + kReads <= readable; i += 32) {
      __m256i hit = WideMayBe(WideLoad(text + i), fold0, want0, high0);
      if (kTwo) hit = _mm256_and_si256(hit, WideMayBe(WideLoad(text + i + 1), fold1, want1, high1));
      // Capping at 31 keeps the shift within 0 to 31, as shifting a 32-bit value by more is
      // undefined; last_start - i = 4 gives 0x1F, places 0 to 4.
      auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)) &
                  (0xFFFFFFFFu >> (31 - std::min<std::size_t>(last_start - i, 31)));
      if (AnyPlaceHolds(nd, text + i, mask)) return true;
    }
    if (i <= last_start && finder.In(text + i, length - i)) return true;
  }
  return false;
}

// A plain bool without synchronization: change it only while no other thread is testing records.
bool g_narrow_for_testing = false;

// The processor is asked once, but the test switch is read on each call, so it can be flipped
// between tests.
bool WideBlocks() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide && !g_narrow_for_testing;
}
#endif

}  // namespace

void UseNarrowBlocksForTesting(bool narrow) {
#if defined(TOMO_WIDE_BLOCKS)
  g_narrow_for_testing = narrow;
#else
  (void)narrow;
#endif
}

// The empty term is turned away here because the field loops would take it as matching at the
// first place.
bool TextFinder::InFullRecord(const std::uint8_t* record) const {
  const std::size_t n = term_.size();
  if (n == 0) return false;
#if defined(__SSE2__)
  const Needle nd = FinderLanes::Of(*this);
#if defined(TOMO_WIDE_BLOCKS)
  if (WideBlocks())
    return n >= 2 ? WideInFields<true>(nd, record, *this) : WideInFields<false>(nd, record, *this);
#endif
  return n >= 2 ? InFields<true>(nd, record, *this) : InFields<false>(nd, record, *this);
#else
  for (const FieldPlace& p : FullRecordPlaces()) {
    const std::size_t length = std::min<std::size_t>(record[p.offset], p.max_length);
    if (In(record + p.offset + 1, length)) return true;
  }
  return false;
#endif
}

bool RecordHasText(const TextFinder& finder, const std::uint8_t* record) {
  return finder.InFullRecord(record);
}

// Prepares a new finder on each call; to test many records, build one TextFinder and use the other
// overload.
bool RecordHasText(std::string_view upper_term, const records::BibRecord& r) {
  return RecordHasText(TextFinder(upper_term), r.data());
}

bool TargetHasText(ScanTarget target, const TextFinder& finder, const std::uint8_t* record) {
  switch (target) {
    case ScanTarget::kPublisher:
      return finder.InField(record, Field::kPublisher1) ||
             finder.InField(record, Field::kPublisher2);
    case ScanTarget::kLocation:
      return finder.InField(record, Field::kLocation);
    case ScanTarget::kSubject:
      return finder.InField(record, Field::kSubject);
    case ScanTarget::kFull:
      return RecordHasText(finder, record);
    // A boolean query is not a single term, so this target gives false here.
    case ScanTarget::kBoolean:
      break;
  }
  return false;
}

}  // namespace tomo::search
