#include "import/value_total.h"

#include <charconv>
#include <cstdio>

#include "records/bibrecord.h"

namespace tomo::import {
namespace {

constexpr std::size_t kValueChars = 6;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Skips digits from i; answers how many.
std::size_t Digits(std::string_view t, std::size_t& i) {
  const std::size_t from = i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  return i - from;
}

// Whether the whole text is [blanks] [sign] digits [. digits] [e [sign] digits], with at least
// one digit before the exponent.
bool IsDecimal(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t mantissa = Digits(t, i);
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += Digits(t, i);
  }
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (Digits(t, i) == 0) return false;
  }
  return i == t.size();
}

}  // namespace

std::optional<double> ValueOf(std::string_view value_field) {
  std::string text;
  for (char c : value_field)
    if (c != '$') text += c;
  if (text.size() > kValueChars) text.resize(kValueChars);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!IsDecimal(text)) return std::nullopt;
  std::size_t start = text.find_first_not_of(' ');
  if (text[start] == '+') ++start;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string FormatTotal(double total) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%6.2f", total);
  return buffer;
}

ValueTotal TotalValues(store::Fileblock* fb, store::LockRetry& retry, const ValueShown& shown) {
  ValueTotal result;
  // The slot count reads the header under the station's read lock, so it too waits for
  // another station's fileblock lock like every read of the walk.
  std::int32_t slots = 0;
  if (!store::WithLockRetry(retry, [&] { slots = store::RecordSlots(fb); })) {
    result.error = store::IsamError();
    return result;
  }
  records::BibRecord record;
  for (store::RecNo n = 1; n < slots; ++n) {
    if (!store::WithLockRetry(retry, [&] { store::RecordRead(fb, n, record.data(), false); })) {
      result.error = store::IsamError();
      return result;
    }
    if (!records::RecordIsLive(record)) continue;
    ++result.records;
    const std::string value = record.Text(records::Field::kValue);
    if (shown) shown(n, value, result.total);
    if (const auto v = ValueOf(value)) result.total += *v;
  }
  return result;
}

}  // namespace tomo::import
