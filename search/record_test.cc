#include "search/record_test.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tomo::search {
namespace {

using records::Field;

constexpr std::array<std::string_view, 5> kTargetCodes = {"PUBL", "LOCN", "SUBJ", "FULL", "BOOL"};

// KeyUpperCase of every byte, made once.
struct UpperTable {
  std::array<std::uint8_t, 256> map{};
  UpperTable() {
    for (int c = 0; c < 256; ++c) map[c] = records::KeyUpperCase(static_cast<std::uint8_t>(c));
  }
};
const UpperTable& Upper() {
  static const UpperTable table;
  return table;
}

// Offset and maximum length of each field, looked up once.
struct FieldPlace {
  std::size_t offset = 0;
  std::size_t max_length = 0;
};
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

const std::array<records::Field, 20> kFullRecordFields = {
    Field::kAuthor1,    Field::kAuthor2,    Field::kTitle1,   Field::kTitle2,  Field::kTitle3,
    Field::kPublisher1, Field::kPublisher2, Field::kLocation, Field::kSubject, Field::kKeywords,
    Field::kNote1,      Field::kNote2,      Field::kNote3,    Field::kNote4,   Field::kNote5,
    Field::kNote6,      Field::kNote7,      Field::kNote8,    Field::kNote9,   Field::kNote10,
};

std::string_view ScanTargetCode(ScanTarget target) {
  return kTargetCodes[static_cast<std::size_t>(target)];
}

std::optional<ScanTarget> ScanTargetFromCode(std::string_view code) {
  for (std::size_t i = 0; i < kTargetCodes.size(); ++i) {
    if (kTargetCodes[i] == code) return static_cast<ScanTarget>(i);
  }
  return std::nullopt;
}

TextFinder::TextFinder(std::string_view upper_term) : term_(upper_term) {
  // Terms are at most a field long (70); longer ones never match, their shift is irrelevant.
  const std::size_t n = std::min<std::size_t>(term_.size(), 255);
  shift_.fill(static_cast<std::uint8_t>(n == 0 ? 1 : n));
  for (std::size_t k = 0; k + 1 < n; ++k)
    shift_[static_cast<std::uint8_t>(term_[k])] = static_cast<std::uint8_t>(n - 1 - k);
  if (n == 0) return;
  // The stored bytes that upper-case to the term's first byte ('H' and 'h'; an accented
  // letter with its capital), when there are few enough to test side by side.
  const auto& up = Upper().map;
  for (int c = 0; c < 256; ++c) {
    if (up[static_cast<std::size_t>(c)] != static_cast<std::uint8_t>(term_[0])) continue;
    if (first_count_ == first_bytes_.size()) {
      first_count_ = 0;  // too many: the plain search
      break;
    }
    first_bytes_[first_count_++] = static_cast<std::uint8_t>(c);
  }
  for (std::size_t k = first_count_; k > 0 && k < first_bytes_.size(); ++k)
    first_bytes_[k] = first_bytes_[0];
}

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
    i += shift_[c];
  }
  return false;
}

bool TextFinder::In(const std::uint8_t* text, std::size_t length) const {
  const std::size_t n = term_.size();
  if (n == 0 || length < n) return false;
#if defined(__SSE2__)
  // Sixteen bytes at a time: where a byte could begin the term, the rest is compared.
  if (first_count_ > 0 && length >= 16) {
    const auto& up = Upper().map;
    const auto* t = reinterpret_cast<const std::uint8_t*>(term_.data());
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(first_bytes_[0]));
    const __m128i c1 = _mm_set1_epi8(static_cast<char>(first_bytes_[1]));
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(first_bytes_[2]));
    const std::size_t last_start = length - n;
    std::size_t i = 0;
    for (; i + 16 <= length && i <= last_start; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c0), _mm_cmpeq_epi8(v, c1)),
                                       _mm_cmpeq_epi8(v, c2));
      for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit)); m != 0; m &= m - 1) {
        const std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(m));
        if (pos > last_start) return false;
        std::size_t k = 1;
        while (k < n && up[text[pos + k]] == t[k]) ++k;
        if (k == n) return true;
      }
    }
    return i <= last_start && Skipping(text + i, length - i);
  }
#endif
  return Skipping(text, length);
}

bool TextFinder::InField(const std::uint8_t* record, Field f) const {
  const FieldPlace& p = PlaceOf(f);
  std::size_t length = record[p.offset];
  if (length > p.max_length) length = p.max_length;
  return In(record + p.offset + 1, length);
}

bool RecordHasText(const TextFinder& finder, const std::uint8_t* record) {
  for (Field f : kFullRecordFields) {
    if (finder.InField(record, f)) return true;
  }
  return false;
}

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
    case ScanTarget::kBoolean:
      break;
  }
  return false;
}

}  // namespace tomo::search
