#include "formats/exchange/packing.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tomo::exchange {
namespace {

constexpr std::string_view kSep = ", ";
// The labels of Publisher2's numbers, in their order on the line.
constexpr std::string_view kVolume = "v. ";
constexpr std::string_view kNumber = "no. ";
constexpr std::string_view kPages = "p. ";
constexpr std::string_view kAddressEnd = ":";
// Ends a line whose name would otherwise read as numbers or a date: "Studies, v. 3,".
constexpr std::string_view kNameEnd = ",";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

void Append(std::string* out, std::string_view label, std::string_view value) {
  if (value.empty()) return;
  if (!out->empty()) *out += kSep;
  *out += label;
  *out += value;
}

// Takes "label value" off the end of *line (at the last ", label", or at the start of the
// line): true when it was there.
bool TakeLabelled(std::string* line, std::string_view label, std::string* value) {
  const std::string marker = std::string(kSep) + std::string(label);
  const std::size_t at = line->rfind(marker);
  if (at != std::string::npos) {
    *value = line->substr(at + marker.size());
    line->resize(at);
    return true;
  }
  if (line->starts_with(label)) {
    *value = line->substr(label.size());
    line->clear();
    return true;
  }
  return false;
}

// Pages as a hand-typed Publisher2 ends with them: "64--76", "xvi + 169", "200": digits, roman
// numerals, dashes, "+" and blanks, with a digit, or a lower-case roman number alone.
bool LooksLikePages(std::string_view s) {
  if (s.empty() || s.size() > 24) return false;
  bool digit = false;
  for (char c : s) {
    if (IsDigit(c)) {
      digit = true;
    } else if (c == '\0' || !std::strchr("-+ ivxlcdmIVXLCDM", c)) {
      return false;
    }
  }
  return digit || (s.size() <= 8 && s.find_first_not_of("ivxlcdm") == std::string_view::npos);
}

bool LooksLikeVolume(std::string_view s) {
  return !s.empty() && s.size() <= 10 && IsDigit(s[0]) && s.find(' ') == std::string_view::npos;
}

// A line without labels: "Journal, 27, 97--111" by the shapes of its last parts.
ContainerParts GuessContainer(std::string_view line) {
  ContainerParts p;
  std::string rest(line);
  auto last_part = [&]() -> std::string {
    const std::size_t at = rest.rfind(kSep);
    return at == std::string::npos ? rest : rest.substr(at + kSep.size());
  };
  auto drop_last = [&]() {
    const std::size_t at = rest.rfind(kSep);
    rest.resize(at == std::string::npos ? 0 : at);
  };
  if (const std::string pages = last_part(); LooksLikePages(pages)) {
    p.pages = pages;
    drop_last();
    if (const std::string volume = last_part(); !rest.empty() && LooksLikeVolume(volume)) {
      p.volume = volume;
      drop_last();
      // "37(2)": volume and number.
      if (const std::size_t open = p.volume.find('(');
          open != std::string::npos && open > 0 && p.volume.back() == ')' &&
          p.volume.find_first_of("()", open + 1) == p.volume.size() - 1 &&
          open + 2 < p.volume.size()) {
        p.number = p.volume.substr(open + 1, p.volume.size() - open - 2);
        p.volume.resize(open);
      }
    }
  }
  p.name = rest;
  return p;
}

// A month as it stands before a bare year: one word ("November", "summer", "May/June",
// "????"), perhaps followed by numbers ("September 4"). Other words before a year ("New York
// 1984", as typed by hand) are no month; a month like that goes with a year in parentheses.
bool IsBareMonth(std::string_view month) {
  const std::size_t blank = month.find(' ');
  if (blank == std::string_view::npos) return true;
  for (char c : month.substr(blank)) {
    if (c != ' ' && !IsDigit(c)) return false;
  }
  return true;
}

// Where the group in parentheses that ends s opens ("(1994 (to appear))" at 0), else npos.
std::size_t FinalGroupOpen(std::string_view s) {
  if (s.size() < 2 || s.back() != ')') return std::string_view::npos;
  int depth = 0;
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] == ')') ++depth;
    if (s[i] == '(' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace

int MonthNumberOf(std::string_view month) {
  static constexpr std::string_view kNames[] = {"january",   "february", "march",    "april",
                                                "may",       "june",     "july",     "august",
                                                "september", "october",  "november", "december"};
  if (month.ends_with('.')) month.remove_suffix(1);
  if (!month.empty() && month.size() <= 2 && std::all_of(month.begin(), month.end(), IsDigit)) {
    const int n = std::stoi(std::string(month));
    return n >= 1 && n <= 12 ? n : 0;
  }
  std::string lower(month);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (lower == kNames[i] || (lower.size() == 3 && kNames[i].starts_with(lower))) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

bool IsPlainYear(std::string_view s) {
  if (s.size() < 4 || !std::all_of(s.begin(), s.begin() + 4, IsDigit)) return false;
  std::string_view rest = s.substr(4);
  if (rest.empty()) return true;
  if (rest.size() == 1) return std::islower(static_cast<unsigned char>(rest[0])) != 0;
  // A range of years: "--1992", "-88", "/89".
  const std::size_t dashes = rest.find_first_not_of("-/");
  if (dashes == 0 || dashes == std::string_view::npos || dashes > 2) return false;
  rest.remove_prefix(dashes);
  return (rest.size() == 2 || rest.size() == 4) && std::all_of(rest.begin(), rest.end(), IsDigit);
}

std::string PackedNumbers(const ContainerParts& p) {
  std::string out;
  Append(&out, kVolume, p.volume);
  Append(&out, kNumber, p.number);
  Append(&out, kPages, p.pages);
  return out;
}

std::string PackContainer(const ContainerParts& p) {
  // The short form of hand-typed lines ("Journal, 37(2), 143--145") when it reads back exactly.
  if (!p.pages.empty() && (p.number.empty() || !p.volume.empty())) {
    std::string plain = p.name;
    const std::string volume = p.number.empty() ? p.volume : p.volume + "(" + p.number + ")";
    for (const std::string* part : {&volume, &p.pages}) {
      if (part->empty()) continue;
      if (!plain.empty()) plain += kSep;
      plain += *part;
    }
    if (UnpackContainer(plain) == p) return plain;
  }
  std::string out = p.name;
  const std::string numbers = PackedNumbers(p);
  if (!numbers.empty()) {
    if (!out.empty()) out += kSep;
    out += numbers;
  } else if (!out.empty() && !(UnpackContainer(out) == p)) {
    out += kNameEnd;  // a name that would read as numbers ("Studies, v. 3", "Series, 12")
  }
  return out;
}

ContainerParts UnpackContainer(std::string_view line) {
  std::string rest(line);
  ContainerParts p;
  if (rest.ends_with(kNameEnd)) {
    p.name = rest.substr(0, rest.size() - 1);
    return p;
  }
  bool labelled = TakeLabelled(&rest, kPages, &p.pages);
  labelled = TakeLabelled(&rest, kNumber, &p.number) || labelled;
  labelled = TakeLabelled(&rest, kVolume, &p.volume) || labelled;
  if (!labelled) return GuessContainer(line);
  p.name = rest;
  return p;
}

std::string PackedDate(const PublisherParts& p) {
  if (p.year.empty()) return {};
  std::string out = p.month;
  if (!out.empty()) out += ' ';
  out += IsPlainYear(p.year) && IsBareMonth(p.month) ? p.year : "(" + p.year + ")";
  return out;
}

std::string PackPublisher(const PublisherParts& p) {
  std::string out;
  // A publisher with ": " of its own and no address starts at an empty address.
  if (!p.address.empty() || p.publisher.find(": ") != std::string::npos) {
    out = p.address;
    out += kAddressEnd;
    if (!p.publisher.empty()) out += ' ';
  }
  out += p.publisher;
  if (const std::string date = PackedDate(p); !date.empty()) {
    if (!out.empty()) out += kSep;
    out += date;
  } else if (!out.empty() && !(UnpackPublisher(out) == p)) {
    out += kNameEnd;  // a publisher that would read as a date ("Springer (Berlin)")
  }
  return out;
}

PublisherParts UnpackPublisher(std::string_view line) {
  PublisherParts p;
  std::string rest(line);
  const bool dateless = rest.ends_with(kNameEnd);
  if (dateless) rest.pop_back();
  // The date part: the last ", " part (or the whole line) ending in a year, or in a year
  // text in parentheses (which may hold ", " itself: "(1979, 1980)").
  std::size_t open = std::string::npos;
  if (dateless) {
    // no date part
  } else {
    open = FinalGroupOpen(rest);
  }
  const std::size_t sep = rest.rfind(kSep, open == std::string::npos ? rest.size() : open);
  const std::size_t from = sep == std::string::npos ? 0 : sep + kSep.size();
  const std::string last = rest.substr(from);
  std::string year_word, before;
  if (open != std::string::npos) {
    year_word = rest.substr(open + 1, rest.size() - open - 2);
    before = Trim(rest.substr(from, open - from));
  } else {
    const std::size_t blank = last.rfind(' ');
    year_word = blank == std::string::npos ? last : last.substr(blank + 1);
    before = blank == std::string::npos ? "" : last.substr(0, blank);
    if (!IsPlainYear(year_word)) year_word.clear();
  }
  if (!year_word.empty() && !dateless) {
    p.year = year_word;
    if (open != std::string::npos || IsBareMonth(before)) {
      p.month = before;
      rest.resize(sep == std::string::npos ? 0 : sep);
    } else {
      rest = rest.substr(0, from) + before;  // "Springer, New York 1984": no month in it
    }
  }
  // The address: up to the first ": " (or a final ':' when there is no publisher).
  if (const std::size_t colon = rest.find(": "); colon != std::string::npos) {
    p.address = rest.substr(0, colon);
    p.publisher = rest.substr(colon + 2);
  } else if (rest.ends_with(kAddressEnd)) {
    p.address = rest.substr(0, rest.size() - 1);
  } else {
    p.publisher = rest;
  }
  return p;
}

std::string PackNames(const std::vector<std::string>& authors,
                      const std::vector<std::string>& editors) {
  std::string out;
  auto add = [&](const std::string& name, bool editor) {
    if (name.empty()) return;
    if (!out.empty()) out += "; ";
    out += name == kOthers ? std::string(kEtAl) : name;
    if (editor) out += kEditorMark;
  };
  for (const std::string& a : authors) add(a, false);
  for (const std::string& e : editors) add(e, true);
  return out;
}

void UnpackNames(std::string_view text, std::vector<std::string>* authors,
                 std::vector<std::string>* editors) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find("; ", start);
    if (end == std::string_view::npos) end = text.size();
    // A list cut before names were kept whole may end in a stray ',' or ';'.
    std::string name = Trim(text.substr(start, end - start));
    while (!name.empty() && (name.back() == ',' || name.back() == ';'))
      name = Trim(name.substr(0, name.size() - 1));
    start = end + 2;
    if (name.empty()) continue;
    bool editor = false;
    for (std::string_view mark : {kEditorMark, std::string_view(" (eds.)")}) {
      if (name.size() > mark.size() && name.ends_with(mark)) {
        name.resize(name.size() - mark.size());
        editor = true;
        break;
      }
    }
    if (name == kEtAl || name == "et al" || name == kOthers) name = std::string(kOthers);
    (editor ? editors : authors)->push_back(std::move(name));
  }
}

}  // namespace tomo::exchange
