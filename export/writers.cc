/*
 * Formats records and keywords as the text of the exports and hands it to a byte sink. For record
 * exports EachRecord pulls from the source, a lambda appends one record's text to the Batcher's
 * buffer, and the Batcher passes large blocks on; the keyword list drives the Batcher itself
 * because it groups keys. Head lines go into the buffer before the walk starts. ExportResult
 * reports a store error and a sink failure separately, so a caller must check both before taking
 * the output as complete.
 */
#include "export/writers.h"

#include <algorithm>
#include <array>

#include "formats/tix/tix.h"

namespace tomo::exports {
namespace {

using citation::AppendAuthorPart;
using citation::AppendPublisherPart;
using citation::AppendTitlePart;
using citation::AuthorPlacement;
using citation::FieldText;
using citation::NoteText;
using records::BibRecord;
using records::Field;

constexpr std::string_view kEol = "\r\n";
constexpr std::size_t kFlushBytes = 256 * 1024;  // text collected before one write

// Collects text and hands it to the sink in large blocks; remembers the first failure.
class Batcher {
 public:
  // The extra 4096 bytes leave room for the record that carries the text past the flush size, so
  // the buffer seldom has to grow.
  explicit Batcher(tix::ByteSink& sink) : sink_(sink) { text_.reserve(kFlushBytes + 4096); }
  std::string& text() { return text_; }
  // Writes out when the collected text is large; false once a write failed.
  bool Spill() { return text_.size() < kFlushBytes || Flush(); }
  // The text is dropped after a failed write as well, and later calls return before touching the
  // sink, so nothing is written after a gap. Clearing keeps the same string object, so a reference
  // taken from text() stays valid.
  bool Flush() {
    if (failed_) return false;
    if (!text_.empty() && !sink_.Write(text_).ok()) failed_ = true;
    text_.clear();
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  tix::ByteSink& sink_;
  std::string text_;
  bool failed_ = false;
};

// Runs a writer over every record of the source: each appends its text for one record.
template <class PerRecord>
ExportResult EachRecord(RecordSource& source, Batcher& out, PerRecord&& per_record) {
  ExportResult result;
  // Null ends the loop for a failure as well as for the end of the data; source.error() below
  // tells them apart.
  while (const BibRecord* r = source.Next()) {
    // A record counts only when the lambda returns true, which is how the bibliography leaves out
    // records that do not match.
    if (per_record(out.text(), *r)) ++result.records;
    if (!out.Spill()) break;
  }
  // Sends what is left below the flush size; after a failed Spill it does nothing. It must come
  // before failed() is read, or a failure of the last write would go unreported.
  out.Flush();
  result.store_error = source.error();
  result.stale = source.stale();
  result.sink_failed = out.failed();
  return result;
}

// Text cut to n characters (never padded).
std::string_view Cut(std::string_view text, std::size_t n) {
  return text.substr(0, std::min(text.size(), n));
}

// start is where the column began in out, which already holds earlier columns and records. A
// column wider than width is left as it is.
void PadTo(std::string& out, std::size_t start, std::size_t width) {
  const std::size_t used = out.size() - start;
  if (used < width) out.append(width - used, ' ');
}

void Line(std::string& out, std::string_view text) {
  out.append(text);
  out.append(kEol);
}

std::string Blanks(std::size_t n) {
  return std::string(n, ' ');
}

}  // namespace

// ---- all records --------------------------------------------------------------------------

ExportResult WriteAllRecords(RecordSource& source, citation::CitationStyle style,
                             tix::ByteSink& sink) {
  Batcher out(sink);
  // The labelled form has an end line ahead of its first record, as the labelled bibliography has.
  if (style == citation::CitationStyle::kLabelled) Line(out.text(), tix::kTixEndLine);
  // The process-wide include flags apply: they are on everywhere but in an Annotated run.
  const citation::CitationSettings& settings = citation::Settings();
  return EachRecord(source, out, [&](std::string& text, const BibRecord& r) {
    citation::AppendCitation(text, r, style, settings);
    return true;
  });
}

// ---- brief lists --------------------------------------------------------------------------

std::string BriefHeader(BriefKind kind) {
  switch (kind) {
    case BriefKind::kTitle:
      return "Title" + Blanks(44) + "Author";
    case BriefKind::kAuthor:
      return "author" + Blanks(43) + "Title (abbr)";
    case BriefKind::kAuthorTitleLocation:
      // The blanks follow the column widths in kBriefLayouts: the title starts at 6 + 19 = 25,
      // which is 23 + 2, and the location at 25 + 5 + 30 = 60, which is 25 + 33 + 2.
      return "Author" + Blanks(19) + "Title" + Blanks(30) + "Locn ";
  }
  return {};
}

std::string ScreenListHeader(ScreenListKind kind) {
  if (kind == ScreenListKind::kTitle) return "Title (abbr)" + Blanks(34) + "author (abbr)";
  return "Author (Abbr)" + Blanks(34) + "Title (abbr)";
}

namespace {

struct Column {
  Field field;
  std::size_t cut;        // characters kept
  std::size_t pad;        // padded to this width (0: not padded)
  std::size_t mark_over;  // the mark follows when the text is longer than this (0: never)
  std::string_view mark;
  std::string_view after;  // written after the column
};

// The array has room for three columns; count says how many are used, so a two-column list carries
// an empty third.
struct ListLayout {
  std::array<Column, 3> columns;
  std::size_t count;
};

// The disk lists' columns, by BriefKind.
const std::array<ListLayout, 3> kBriefLayouts = {{
    {{{{Field::kTitle1, 45, 45, 0, "", "  "},
       {Field::kAuthor1, kTitleListAuthorWidth, 0, kTitleListAuthorWidth, "...", ""},
       {}}},
     2},
    {{{{Field::kAuthor1, 45, 45, 0, "", "  "}, {Field::kTitle1, 28, 0, 28, "...", ""}, {}}}, 2},
    {{{{Field::kAuthor1, 23, 23, 0, "", "  "},
       {Field::kTitle1, 33, 33, 0, "", "  "},
       {Field::kLocation, 20, 0, 0, "", ""}}},
     3},
}};

// The screen lists' columns, by ScreenListKind: the first column's mark is inside its pad.
const std::array<ListLayout, 2> kScreenLayouts = {{
    {{{{Field::kTitle1, 40, 45, 40, kTruncatedMark, ""},
       {Field::kAuthor1, 22, 0, 22, kTruncatedMark, ""},
       {}}},
     2},
    {{{{Field::kAuthor1, 40, 45, 40, kTruncatedMark, ""},
       {Field::kTitle1, 25, 0, 25, kTruncatedMark, ""},
       {}}},
     2},
}};

// Each column is cut, marked, padded and then followed by its separator, in that order, so the
// mark counts towards the padding. A title of 50 characters in the screen title list gives its
// first 40, the mark, and blanks up to 45; one of exactly 40 gets no mark.
void AppendColumns(std::string& out, const ListLayout& layout, const BibRecord& r) {
  for (std::size_t i = 0; i < layout.count; ++i) {
    const Column& c = layout.columns[i];
    const std::size_t start = out.size();
    const std::string_view text = FieldText(r, c.field);
    out.append(Cut(text, c.cut));
    if (c.mark_over > 0 && text.size() > c.mark_over) out.append(c.mark);
    if (c.pad > 0) PadTo(out, start, c.pad);
    out.append(c.after);
  }
}

}  // namespace

// The enum value is the index into the layout table, so the order of BriefKind and of the table's
// rows must stay the same.
void AppendBriefLine(std::string& out, BriefKind kind, const BibRecord& r) {
  AppendColumns(out, kBriefLayouts[static_cast<std::size_t>(kind)], r);
}

std::string ScreenListLine(ScreenListKind kind, const BibRecord& r) {
  std::string out;
  AppendColumns(out, kScreenLayouts[static_cast<std::size_t>(kind)], r);
  return out;
}

ExportResult BriefList(BriefKind kind, RecordSource& source, tix::ByteSink& sink) {
  Batcher out(sink);
  Line(out.text(), BriefHeader(kind));
  // An empty line between the heading and the first record.
  out.text().append(kEol);
  return EachRecord(source, out, [&](std::string& text, const BibRecord& r) {
    AppendBriefLine(text, kind, r);
    text.append(kEol);
    return true;
  });
}

// ---- keyword list -------------------------------------------------------------------------

ExportResult KeywordList(KeySource& keys, std::string_view db_path, tix::ByteSink& sink) {
  Batcher out(sink);
  // The reference stays good over the Spill calls below because the Batcher clears its string and
  // never replaces it.
  std::string& text = out.text();
  Line(text, Blanks(24) + "Keywords used in " + records::KeyUpperCase(db_path));
  Line(text, "   [#] = number of times term appears in file as a keyword (keyword)");
  Line(text, "   " + std::string(65, '-'));
  text.append(kEol);

  ExportResult result;
  // The blanks after the first keyword of a line are written only when a second one follows,
  // so a list ending after a first keyword ends its line after the count.
  std::size_t pending_blanks = 0;
  bool line_open = false;
  // Writes two keywords to a line: line_open tells whether the first is already there. The padding
  // is worked out from the word alone, without its count, and is zero for a word that fills the
  // column or more.
  auto write_keyword = [&](const std::string& word, std::int64_t count) {
    if (line_open) text.append(pending_blanks, ' ');
    text.append(word);
    text.append(" [");
    text.append(std::to_string(count));
    text.push_back(']');
    if (line_open) {
      text.append(kEol);
    } else {
      pending_blanks = word.size() < kKeywordColumn ? kKeywordColumn - word.size() : 0;
    }
    line_open = !line_open;
    ++result.records;
    return out.Spill();
  };
  std::string current, key;
  std::int64_t count = 0;
  bool writing = true;
  // Equal keys are counted while they follow one another, which relies on the source giving them
  // in key order. The keys ART, ART, BEE give "ART [2]" when BEE arrives, and BEE is kept for the
  // write after the loop.
  while (writing && keys.Next(&key)) {
    if (count > 0 && key == current) {
      ++count;
      continue;
    }
    if (count > 0) writing = write_keyword(current, count);
    current = key;
    count = 1;
  }
  // The last group has no following key to trigger its write. The count is 0 when the source gave
  // no key at all, and then nothing is written.
  if (writing && count > 0) write_keyword(current, count);
  // Ends the line of an odd last keyword; the line after it adds the closing empty line in either
  // case.
  if (line_open) text.append(kEol);
  text.append(kEol);
  out.Flush();
  result.store_error = keys.error();
  result.sink_failed = out.failed();
  return result;
}

// ---- delimited ----------------------------------------------------------------------------

namespace {
constexpr std::array<Field, 10> kDelimitedTexts = {
    Field::kAuthor1,    Field::kAuthor2,    Field::kTitle1,   Field::kTitle2,  Field::kTitle3,
    Field::kPublisher1, Field::kPublisher2, Field::kLocation, Field::kSubject, Field::kKeywords};

// The text 5" disk becomes "5' disk", so the only double quotes in the output are the two around
// the field, and a comma inside the text cannot be taken for a separator.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Runs between double quotes are copied whole; each double quote becomes an apostrophe.
  for (std::size_t q; (q = text.find('"')) != std::string_view::npos; text.remove_prefix(q + 1)) {
    out.append(text.data(), q);
    out.push_back('\'');
  }
  out.append(text);
  out.push_back('"');
}
}  // namespace

// Empty fields are written as a pair of quotes and not left out, so a field keeps its position in
// each line: the ten texts first, then the note lines.
void AppendDelimitedRecord(std::string& out, const BibRecord& r) {
  bool first = true;
  auto field = [&](std::string_view text) {
    if (!first) out.push_back(',');
    first = false;
    AppendQuoted(out, text);
  };
  for (Field f : kDelimitedTexts) field(FieldText(r, f));
  for (int i = 1; i <= static_cast<int>(records::kNoteLines); ++i) field(NoteText(r, i));
  out.append(kEol);
}

ExportResult DelimitedExport(RecordSource& source, tix::ByteSink& sink) {
  Batcher out(sink);
  return EachRecord(source, out, [](std::string& text, const BibRecord& r) {
    AppendDelimitedRecord(text, r);
    return true;
  });
}

// ---- user-selected fields -----------------------------------------------------------------

std::optional<UserLayout> LayoutFromLetter(char letter) {
  // Both cases of a letter are accepted; for other characters the empty result leaves the answer
  // to the caller.
  switch (letter) {
    case 'A':
    case 'a':
      return UserLayout::kA;
    case 'B':
    case 'b':
      return UserLayout::kB;
    case 'C':
    case 'c':
      return UserLayout::kC;
    case 'D':
    case 'd':
      return UserLayout::kD;
    case 'E':
    case 'e':
      return UserLayout::kE;
    default:
      return std::nullopt;
  }
}

// The result is a key number for KeyOrderSource, which takes 1 to 4, so a caller has to catch the
// 0 before it builds a source.
int UserSortKey(char digit) {
  if (digit == '1') return 4;  // author-title key
  if (digit == '2') return 2;  // title key
  return 0;
}

namespace {

constexpr std::string_view kUserIndent = "    ";     // layout B: four blanks
constexpr std::string_view kAuthorIndent = "     ";  // layout D, the author: five blanks

// Run-on layouts put all selected fields of a record on one line; in the others each field ends
// its own lines.
bool RunOn(UserLayout l) {
  return l == UserLayout::kC || l == UserLayout::kE;
}

// The separator a run-on field starts with: a blank in layout C, a TAB in layout E.
char RunOnSeparator(UserLayout l) {
  return l == UserLayout::kE ? '\t' : ' ';
}

// Lines of a field in layouts A, B, D: the texts that are non-empty, B indented.
void FieldLines(std::string& out, UserLayout l, std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (t.empty()) continue;
    if (l == UserLayout::kB) out.append(kUserIndent);
    Line(out, t);
  }
}

// The note lines a selection writes: 1..6, and 7..10 only after a non-empty line 6.
int LastNoteLine(const BibRecord& r) {
  return NoteText(r, 6).empty() ? 6 : static_cast<int>(records::kNoteLines);
}

void AppendNotes(std::string& out, const BibRecord& r, UserLayout l) {
  const int last = LastNoteLine(r);
  if (l == UserLayout::kE) {
    out.push_back('\t');
    out.append(NoteText(r, 1));
    for (int i = 2; i <= last; ++i) {
      const std::string_view n = NoteText(r, i);
      if (n.empty()) continue;
      out.push_back(' ');
      out.append(n);
    }
    return;
  }
  for (int i = 1; i <= last; ++i) {
    const std::string_view n = NoteText(r, i);
    if (n.empty()) continue;
    if (l == UserLayout::kC) {
      out.push_back(' ');
      out.append(n);
    } else {
      FieldLines(out, l, {n});
    }
  }
}

}  // namespace

// Appends the field chosen by one digit of the selection. A field whose first part is empty writes
// nothing, not even a separator. position is the digit's index in the selection, whether or not
// the earlier digits wrote something.
void AppendSelectedField(std::string& out, const BibRecord& r, char digit, UserLayout l,
                         std::size_t position) {
  switch (digit) {
    case '1': {
      const std::string_view a1 = FieldText(r, Field::kAuthor1);
      if (a1.empty()) return;
      const std::string_view a2 = FieldText(r, Field::kAuthor2);
      if (RunOn(l)) {
        // Unlike the other run-on fields, the author gets no blank here in layout C;
        // AppendAuthorPart is told instead whether the author comes first in the selection.
        if (l == UserLayout::kE) out.push_back('\t');
        AppendAuthorPart(out, r, AuthorPlacement{false, position == 0});
      } else if (l == UserLayout::kD) {
        out.append(kAuthorIndent);
        Line(out, a1);
        if (!a2.empty()) {
          out.append(kAuthorIndent);
          Line(out, a2);
        }
      } else {  // A and B: one line, ending in the blank when there is no second author
        // Both authors share a line, and it is written without FieldLines, so layout B's indent
        // does not apply to authors.
        out.append(a1);
        out.push_back(' ');
        Line(out, a2);
      }
      return;
    }
    case '2':
      // An empty first title drops the second and third too, the same dependence the TIX tags
      // have; publishers follow the same rule below.
      if (FieldText(r, Field::kTitle1).empty()) return;
      if (RunOn(l)) {
        out.push_back(RunOnSeparator(l));
        AppendTitlePart(out, r);
      } else {
        FieldLines(out, l,
                   {FieldText(r, Field::kTitle1), FieldText(r, Field::kTitle2),
                    FieldText(r, Field::kTitle3)});
      }
      return;
    case '3':
      if (FieldText(r, Field::kPublisher1).empty()) return;
      if (RunOn(l)) {
        out.push_back(RunOnSeparator(l));
        AppendPublisherPart(out, r);
      } else {
        FieldLines(out, l, {FieldText(r, Field::kPublisher1), FieldText(r, Field::kPublisher2)});
      }
      return;
    case '4':
    case '5':
    case '6':
    case '8': {
      // The last branch can only be digit 8, since the case labels admit no others.
      const Field f = digit == '4'   ? Field::kLocation
                      : digit == '5' ? Field::kSubject
                      : digit == '6' ? Field::kKeywords
                                     : Field::kValue;
      const std::string_view text = FieldText(r, f);
      if (text.empty()) return;
      if (RunOn(l)) {
        out.push_back(RunOnSeparator(l));
        out.append(text);
      } else {
        FieldLines(out, l, {text});
      }
      return;
    }
    case '7':
      AppendNotes(out, r, l);
      return;
    default:
      return;  // 0, 9 and other characters write nothing
  }
}

void AppendSelectedRecord(std::string& out, const BibRecord& r, std::string_view selection,
                          UserLayout layout) {
  // Fields come out in the order of the digits, and a repeated digit writes its field again: "21"
  // puts the title before the author.
  for (std::size_t i = 0; i < selection.size(); ++i) {
    AppendSelectedField(out, r, selection[i], layout, i);
  }
  // A run-on record still has its line open, so it takes one line end to close it and another for
  // the empty line between records; the other layouts need just the second.
  if (RunOn(layout)) out.append(kEol);
  out.append(kEol);
}

ExportResult UserFieldsExport(RecordSource& source, std::string_view selection, UserLayout layout,
                              tix::ByteSink& sink) {
  Batcher out(sink);
  return EachRecord(source, out, [&](std::string& text, const BibRecord& r) {
    AppendSelectedRecord(text, r, selection, layout);
    return true;
  });
}

// ---- bibliography -------------------------------------------------------------------------

namespace {

// Whether upper_text occurs in the bytes, each byte compared after KeyUpperCase.
bool ContainsUpper(std::string_view haystack, std::string_view upper_text) {
  // An empty search text matches everything, so a bibliography without a text takes each record
  // for the fields 1 to 8.
  if (upper_text.empty()) return true;
  if (haystack.size() < upper_text.size()) return false;
  // The byte goes through an unsigned type so that values of 128 and above do not turn negative.
  // Only the record's side is folded here; upper_text must arrive in upper case.
  const auto upper = [](char c) {
    return static_cast<char>(records::KeyUpperCase(static_cast<std::uint8_t>(c)));
  };
  return std::search(haystack.begin(), haystack.end(), upper_text.begin(), upper_text.end(),
                     [&](char a, char b) { return upper(a) == b; }) != haystack.end();
}

}  // namespace

// A match in one of the chosen field's parts is enough, but the text must lie within a single
// part: words split between Title1 and Title2 are not found together.
bool BibliographyMatches(const BibRecord& r, char field, std::string_view upper_text) {
  auto any = [&](std::initializer_list<Field> fields) {
    for (Field f : fields) {
      if (ContainsUpper(FieldText(r, f), upper_text)) return true;
    }
    return false;
  };
  switch (field) {
    case '1':
      return any({Field::kAuthor1, Field::kAuthor2});
    case '2':
      return any({Field::kTitle1, Field::kTitle2, Field::kTitle3});
    case '3':
      return any({Field::kPublisher1, Field::kPublisher2});
    case '4':
      return any({Field::kLocation});
    case '5':
      return any({Field::kSubject});
    case '6':
      return any({Field::kKeywords});
    case '7':
      for (int i = 1; i <= static_cast<int>(records::kNoteLines); ++i) {
        if (ContainsUpper(NoteText(r, i), upper_text)) return true;
      }
      return false;
    case '8':
      // Searches the raw bytes of the whole record as one run, not field by field, so a match may
      // also cross from one field into the next.
      return ContainsUpper(
          std::string_view(reinterpret_cast<const char*>(r.data()), records::kRecordLength),
          upper_text);
    default:
      return false;
  }
}

std::string BibliographyStyle(BibRecordType type, bool word_processor) {
  // word_processor has an effect for the annotated and brief types alone; full and labelled have
  // fixed styles.
  switch (type) {
    case BibRecordType::kFull:
      return "None";
    case BibRecordType::kLabelled:
      return "L";
    case BibRecordType::kAnnotated:
    case BibRecordType::kBrief:
      return word_processor ? "WP" : "ASCII";
  }
  return "None";
}

ExportResult Bibliography(RecordSource& source, const BibliographyRequest& request,
                          tix::ByteSink& sink) {
  Batcher out(sink);
  // Folded once before the walk, as BibliographyMatches expects its text in upper case.
  const std::string upper = records::KeyUpperCase(request.text);
  const citation::CitationStyle style = citation::StyleFromText(request.style);
  std::optional<citation::IncludeFlagsOff> annotated;
  // Must come before Settings() is read below. The object lives in this function's scope, so it
  // stays in place until the last record is written and goes when the function returns.
  if (request.type == BibRecordType::kAnnotated) annotated.emplace();
  if (request.type == BibRecordType::kLabelled) Line(out.text(), tix::kTixEndLine);
  const citation::CitationSettings& settings = citation::Settings();
  return EachRecord(source, out, [&](std::string& text, const BibRecord& r) {
    // Returning false appends nothing and leaves the count alone, so a run without a match ends
    // with records at 0; a labelled run has then still written its head line.
    if (!BibliographyMatches(r, request.field, upper)) return false;
    if (request.type == BibRecordType::kBrief) {
      citation::AppendBriefCitation(text, r, style);
    } else {
      citation::AppendCitation(text, r, style, settings);
    }
    return true;
  });
}

}  // namespace tomo::exports
