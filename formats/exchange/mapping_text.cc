// The mapping's text: words, note lines, keywords, prices and the dates of Created.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "formats/exchange/mapping.h"
#include "formats/exchange/mapping_parts.h"

namespace tomo::exchange {
namespace {

using mapping::IsDigit;
using mapping::LowerChar;
using mapping::Split;
using mapping::Trim;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Whether the first three characters of a and b are the same but for case.
bool SameThree(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

int MonthNumber(std::string_view name) {
  if (name.size() < 3) return 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (SameThree(name, kMonths[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool ParseNumber(std::string_view s, int* v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string MakeCreated(int day, int month, int year) {
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1000) return {};
  std::string out;
  out += static_cast<char>('0' + day / 10);
  out += static_cast<char>('0' + day % 10);
  out += kMonths[static_cast<std::size_t>(month - 1)];
  out += static_cast<char>('0' + (year / 10) % 10);
  out += static_cast<char>('0' + year % 10);
  return out;
}

// The text split at blanks, slashes, dashes, dots, commas, colons and 'T'.
std::vector<std::string> DateTokens(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c != '\0' && std::strchr(" /-.,:T", c)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The current year from today's Created: "ddnnnyy" gives its last two digits only, and a
// record is never created after today. Worked out again only when the clock's second moved
// (an export asks once a record).
int CurrentYear() {
  thread_local std::time_t known = -1;
  thread_local int year = 0;
  if (const std::time_t now = std::time(nullptr); now != known) {
    const std::string today = records::Today();
    year = 2000 + (today[5] - '0') * 10 + (today[6] - '0');
    known = now;
  }
  return year;
}

}  // namespace

std::string mapping::Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string_view mapping::TrimView(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string mapping::Trim(std::string_view s) {
  return std::string(TrimView(s));
}

std::vector<std::string> mapping::Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  return out;
}

// Four digits at the start of s ("1998", "1998-05-01", "1990a"): the year, else empty.
std::string_view mapping::LeadingYearView(std::string_view s) {
  if (s.size() >= 4 && std::all_of(s.begin(), s.begin() + 4, IsDigit) &&
      (s.size() == 4 || !IsDigit(s[4]))) {
    return s.substr(0, 4);
  }
  return {};
}

std::string mapping::LeadingYear(std::string_view s) {
  return std::string(LeadingYearView(s));
}

// Keywords as the record keeps them: in a list delimited by commas or semicolons the blanks
// inside a term become '-' (the keyword index splits at blanks too), the terms are joined by
// their delimiter and one blank. A list without delimiters is kept as it is.
std::string mapping::KeywordsText(std::string_view text) {
  if (text.find_first_of(",;") == std::string_view::npos) return Trim(text);
  std::string out;
  std::string term;
  auto flush = [&](char delimiter) {
    std::string t = Trim(term);
    term.clear();
    if (t.empty()) return;
    std::string hyphened;
    for (char c : t) {
      if (c == ' ') {
        if (hyphened.empty() || hyphened.back() != '-') hyphened += '-';
      } else {
        hyphened += c;
      }
    }
    if (!out.empty()) out += ' ';
    out += hyphened;
    if (delimiter) out += delimiter;
  };
  for (char c : text) {
    if (c == ',' || c == ';') {
      flush(c);
    } else {
      term += c;
    }
  }
  flush(0);
  while (!out.empty() && (out.back() == ',' || out.back() == ';')) out.pop_back();
  return out;
}

// Text cut to `width` at the last delimiter (a blank, comma or semicolon) before it.
std::string mapping::CutAtTerm(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  std::size_t at = text.find_last_of(" ,;", width);
  if (at == std::string::npos || at == 0) at = width;
  std::string out = text.substr(0, at);
  while (!out.empty() && std::strchr(" ,;", out.back())) out.pop_back();
  return out;
}

// The amount in a price text ("US\$24.95", "24,95 EUR"): digits with one decimal point.
std::string mapping::Amount(std::string_view price) {
  std::string out;
  for (std::size_t i = 0; i < price.size(); ++i) {
    if (IsDigit(price[i])) {
      while (i < price.size() && (IsDigit(price[i]) || price[i] == '.' || price[i] == ',')) {
        out += price[i] == ',' ? '.' : price[i];
        ++i;
      }
      break;
    }
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::vector<std::string> FillLines(std::string_view text, std::size_t lines, std::size_t width,
                                   bool* cut) {
  std::vector<std::string> out;
  *cut = false;
  std::string line;
  auto push = [&]() -> bool {
    if (out.size() == lines) {
      *cut = true;
      return false;
    }
    out.push_back(line);
    line.clear();
    return true;
  };
  for (const std::string& word : Split(text, " ")) {
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() <= width) {
      line += ' ';
      line += word;
      continue;
    }
    if (!line.empty() && !push()) return out;
    if (word.size() <= width) {
      line = word;
      continue;
    }
    // A word longer than a line: 70-character pieces, the last one left to continue.
    std::size_t pos = 0;
    while (word.size() - pos > width) {
      line = word.substr(pos, width);
      if (!push()) return out;
      pos += width;
    }
    line = word.substr(pos);
  }
  if (!line.empty()) push();
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines, std::size_t width) {
  std::string out;
  bool glue = false;  // the last line was a piece of a word longer than a line
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!out.empty() && !glue) out += ' ';
    out += line;
    glue = line.size() == width && line.find(' ') == std::string::npos;
  }
  return out;
}

std::string CreatedToIso(std::string_view created) {
  return CreatedToIso(created, CurrentYear());
}

std::string CreatedToIso(std::string_view created, int current_year) {
  if (created.size() != 7 || !IsDigit(created[0]) || !IsDigit(created[1]) || !IsDigit(created[5]) ||
      !IsDigit(created[6])) {
    return {};
  }
  const int month = MonthNumber(created.substr(2, 3));
  if (month == 0 || !SameThree(created.substr(2, 3), kMonths[month - 1])) return {};
  const int yy = (created[5] - '0') * 10 + (created[6] - '0');
  // Two digits name the latest such year that is not after the current one.
  const int century = current_year / 100 * 100;
  const int year = century + yy > current_year ? century - 100 + yy : century + yy;
  std::string out = std::to_string(year) + "-";
  out += static_cast<char>('0' + month / 10);
  out += static_cast<char>('0' + month % 10);
  out += '-';
  out += created.substr(0, 2);
  return out;
}

std::string DateToCreated(std::string_view text) {
  const std::vector<std::string> t = DateTokens(text);
  if (t.empty()) return {};
  int year = 0, month = 0, day = 0;
  if (t[0].size() == 4 && ParseNumber(t[0], &year)) {
    // 2017-08-25, 2017/08/25, 2017-08, 2017
    month = 1, day = 1;
    if (t.size() > 1 && !ParseNumber(t[1], &month)) month = MonthNumber(t[1]);
    if (t.size() > 2 && !ParseNumber(t[2], &day)) day = 1;
    return MakeCreated(day, month, year);
  }
  // "Fri Aug 25 18:30:45 2017", "25 Aug 2017", "Aug 25, 2017", "25.08.2017": a month (by
  // name, else the middle number), a day and a four-digit year.
  std::vector<int> numbers;
  for (const std::string& s : t) {
    int v = 0;
    if (ParseNumber(s, &v)) {
      if (s.size() == 4) {
        year = v;
      } else {
        numbers.push_back(v);
      }
    } else if (month == 0) {
      month = MonthNumber(s);
    }
  }
  if (year == 0 || numbers.empty()) return {};
  if (month == 0) {
    if (numbers.size() < 2) return {};
    day = numbers[0], month = numbers[1];
  } else {
    day = numbers[0];
  }
  return MakeCreated(day, month, year);
}

}  // namespace tomo::exchange
