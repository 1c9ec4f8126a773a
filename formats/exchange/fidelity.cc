/*
 * Counts how each field of a bibliography file fares when its entries are turned into records,
 * written out and read again, all in memory. MeasureRoundTrip drives this and pairs the entries
 * before and after by position. Count then compares the two values of a field in a common normal
 * form and puts each into exactly one outcome, asking the mapping's own report whether a
 * difference was announced. Reports of several files can be summed with Add before Table prints
 * them.
 */
#include "formats/exchange/fidelity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "formats/exchange/formats.h"
#include "formats/exchange/mapping.h"
#include "formats/exchange/text_codec.h"

namespace tomo::exchange {
namespace {

// Another name the original may give a field (BibLaTeX's); the written entry uses the first.
struct Alias {
  std::string_view field;
  std::string_view other;
};
// Lets an original that has only "journaltitle" be measured under "journal", the name its value is
// looked for after the round trip.
constexpr Alias kAliases[] = {{"journal", "journaltitle"}, {"address", "location"}};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A value as the record can hold it at best: code page 437, single blanks.
std::string Normal(std::string_view s) {
  // Conversion losses are not noted here. Both sides of a comparison pass through this function,
  // so they are compared as code page 437 bytes, and those bytes also go into the examples.
  TextReport ignored;
  const std::string cp = Utf8ToCp437(s, &ignored);
  std::string out;
  for (char c : cp) {
    // Drops a blank at the start or after another blank: "  A   B " becomes "A B ", and the loop
    // below removes the last one.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The names are compared as one string, so a single missing name or a changed order makes the
// whole field differ. No names give an empty string, which Count takes as a field the entry lacks.
std::string NamesOf(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " and ") + Normal(n);
  return out;
}

// The value of a measured field in an entry ("author" and "editor" as their joined names).
std::string Value(const Entry& e, std::string_view field) {
  if (field == "author") return NamesOf(e.authors);
  if (field == "editor") return NamesOf(e.editors);
  std::string v = e.Get(field);
  // The record keeps a subtitle after its title (and says so).
  if (field == "title" && e.Has("subtitle")) v += ": " + e.Get("subtitle");
  // The other name is used only when the first gave nothing, so "journal" wins where an entry has
  // both.
  for (const Alias& a : kAliases) {
    if (v.empty() && a.field == field) v = e.Get(a.other);
  }
  return Normal(v);
}

// The report names the field: "not kept: pages", "cut: journal (...)", "changed: year (...)",
// a note item's cut "Note (URL: ...)".
bool Reported(const MappedRecord& m, std::string_view field) {
  const std::string f = Lower(field);
  auto names = [&](const std::string& line) {
    const std::string l = Lower(line);
    // The blank after the name keeps "note" from matching a line that begins with "notes". A line
    // "Note (URL: ...)" counts for note by its start and for url by the "(url:" inside it.
    return l == f || l.starts_with(f + " ") || l.find("(" + f + ":") != std::string::npos;
  };
  for (const Alias& a : kAliases) {
    if (a.field == field && std::any_of(m.not_kept.begin(), m.not_kept.end(),
                                        [&](const std::string& n) { return n == a.other; })) {
      return true;
    }
  }
  return std::any_of(m.not_kept.begin(), m.not_kept.end(), names) ||
         std::any_of(m.cut.begin(), m.cut.end(), names) ||
         std::any_of(m.changed.begin(), m.changed.end(), names);
}

// Collects the entries up to the end or the first failure and passes over other kinds of step.
// MakeReader gives null for TIX, so that format must not come here.
std::vector<ReadStep> ReadEntries(Format format, std::istream& in, const std::string& name) {
  std::vector<ReadStep> out;
  std::unique_ptr<EntryReader> reader = MakeReader(format, in, name);
  for (ReadStep s = reader->Next(); s.kind != ReadStep::Kind::kEnd; s = reader->Next()) {
    if (s.kind == ReadStep::Kind::kFailed) break;
    if (s.kind == ReadStep::Kind::kEntry) out.push_back(std::move(s));
  }
  return out;
}

void Count(const Entry& was, const Entry& now, const MappedRecord& m, FidelityReport* report) {
  for (const std::string& field : FidelityFields()) {
    const std::string v = Value(was, field);
    // Only fields the original had are counted; one that appears only after the round trip is
    // ignored.
    if (v.empty()) continue;
    FieldFidelity& f = report->fields[field];
    ++f.had;
    const std::string back = Value(now, field);
    if (back == v) {
      ++f.same;
      continue;
    }
    bool elsewhere = false;
    for (const std::string& other : FidelityFields()) {
      // The last condition rules out chance matches: if year and volume were both "12" from the
      // start, a lost year is not called misplaced because volume still reads "12".
      if (other != field && Value(now, other) == v && Value(was, other) != v) elsewhere = true;
    }
    // Tested before the report, so a value that moved to another field counts as misplaced even if
    // a report line names its field.
    if (elsewhere) {
      ++f.misplaced;
    } else if (Reported(m, field)) {
      ++f.reported;
      // An announced difference is no fault, so it is kept out of the examples.
      continue;
    } else if (back.empty()) {
      ++f.lost;
    } else {
      ++f.altered;
    }
    if (report->examples.size() < 40) {
      report->examples.push_back(was.key + ": " + field + ": " + v + " -> " + back);
    }
  }
}

}  // namespace

double FieldFidelity::SameShare() const {
  // Count raises had before reported, so this cannot go below zero. With had 100, reported 20 and
  // same 76 the share is 76 / 80 = 0.95; where nothing is left to judge it is 1.0, which avoids 0
  // / 0.
  const std::size_t fit = had - reported;
  return fit == 0 ? 1.0 : static_cast<double>(same) / static_cast<double>(fit);
}

void FidelityReport::Add(const FidelityReport& other) {
  entries += other.entries;
  for (const auto& [name, f] : other.fields) {
    FieldFidelity& t = fields[name];
    t.had += f.had;
    t.same += f.same;
    t.reported += f.reported;
    t.lost += f.lost;
    t.altered += f.altered;
    t.misplaced += f.misplaced;
  }
  for (const std::string& e : other.examples) {
    if (examples.size() < 40) examples.push_back(e);
  }
}

std::string FidelityReport::Table() const {
  std::ostringstream out;
  out << entries << " entries\n";
  char line[160];
  std::snprintf(line, sizeof line, "%-10s %7s %7s %9s %6s %8s %10s %8s\n", "field", "had", "same",
                "reported", "lost", "altered", "misplaced", "same %");
  out << line;
  // Walks the fixed list and not the map, which would give alphabetical order; a field that no
  // entry had gets no row.
  for (const std::string& name : FidelityFields()) {
    auto it = fields.find(name);
    if (it == fields.end()) continue;
    const FieldFidelity& f = it->second;
    std::snprintf(line, sizeof line, "%-10s %7zu %7zu %9zu %6zu %8zu %10zu %8.2f\n", name.c_str(),
                  f.had, f.same, f.reported, f.lost, f.altered, f.misplaced, 100.0 * f.SameShare());
    out << line;
  }
  return out.str();
}

const std::vector<std::string>& FidelityFields() {
  static const std::vector<std::string> fields = {
      "author", "editor", "title",     "year",    "month", "journal", "booktitle", "volume",
      "number", "pages",  "publisher", "address", "url",   "doi",     "crossref",  "note"};
  return fields;
}

FidelityReport MeasureRoundTrip(Format format, std::istream& in, const std::string& file_name) {
  const std::vector<ReadStep> original = ReadEntries(format, in, file_name);
  std::vector<MappedRecord> mapped;
  std::ostringstream written;
  std::unique_ptr<EntryWriter> writer = MakeWriter(format, written);
  CitationKeys keys;
  writer->Begin();
  for (const ReadStep& s : original) {
    // One record is added for each original entry, so that mapped[i] belongs to original[i] in the
    // count below.
    mapped.push_back(EntryToRecord(s.entry, "01Jan00"));
    Entry e = RecordToEntry(mapped.back().record);
    e.key = keys.Assign(mapped.back().record, e.key);
    writer->Write(e);
  }
  // The writer has to be ended before its text is taken for the second reading.
  writer->End();
  std::istringstream again(written.str());
  const std::vector<ReadStep> back = ReadEntries(format, again, file_name + " (written)");
  FidelityReport report;
  report.entries = original.size();
  // The loop ends with the shorter list, while report.entries still counts every original entry.
  // Pairing by position relies on the entries coming back in the order they were written.
  for (std::size_t i = 0; i < original.size() && i < back.size(); ++i) {
    Count(original[i].entry, back[i].entry, mapped[i], &report);
  }
  return report;
}

}  // namespace tomo::exchange
