/*
 * Lays a record out as text in the plain, word-processor, labelled or brief form, appending to a
 * string the caller owns. FieldText and NoteText view the length-prefixed fields inside the
 * record, and the layouts decide from empty views what to leave out. The author, title and
 * publisher builders are shared by the full and the brief word-processor forms. The Write
 * functions build the whole text first and pass it to the sink in one call. Layout switches come
 * from the process-wide Settings unless the caller gives others, so IncludeFlagsOff acts on every
 * citation that uses them while it lives.
 */
#include "export/citation/citation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "formats/tix/tix.h"

namespace tomo::citation {
namespace {

using records::BibRecord;
using records::Field;

constexpr std::string_view kEol = "\r\n";
constexpr std::string_view kIndent = "     ";  // five blanks before Title1 and the extras

void Line(std::string& out, std::string_view text) {
  out.append(text);
  out.append(kEol);
}

void IndentedLine(std::string& out, std::string_view text) {
  out.append(kIndent);
  Line(out, text);
}

// Appends the period unless the text ends in punctuation (an empty text gets one too).
void WithPeriod(std::string& out, std::string_view last) {
  // The empty test must come first, since back() on an empty view is undefined.
  if (last.empty() || !EndsWithPunctuation(static_cast<unsigned char>(last.back()))) {
    out.push_back('.');
  }
}

// Location, Subject and Keywords, each indented on a line when present and included.
void AppendExtras(std::string& out, const BibRecord& r, const CitationSettings& s) {
  const std::array<std::pair<Field, bool>, 3> extras = {{
      {Field::kLocation, s.include_location},
      {Field::kSubject, s.include_subject},
      {Field::kKeywords, s.include_keywords},
  }};
  for (const auto& [field, included] : extras) {
    const std::string_view text = FieldText(r, field);
    if (included && !text.empty()) IndentedLine(out, text);
  }
}

// Each filled note line (1..kNoteLines) through put(i, text), then an end of line when there
// was any.
template <class Put>
void AppendNotes(std::string& out, const BibRecord& r, const Put& put) {
  bool any_note = false;
  for (int i = 1; i <= static_cast<int>(records::kNoteLines); ++i) {
    const std::string_view note = NoteText(r, i);
    if (note.empty()) continue;
    put(i, note);
    any_note = true;
  }
  // In the plain style each note has ended its own line, so this makes an empty line. In the WP
  // style it ends the run of notes, or makes an empty line when the last filled note is 7 or
  // later.
  if (any_note) out.append(kEol);
}

void AppendPlain(std::string& out, const BibRecord& r, const CitationSettings& s) {
  out.append(kEol);
  const std::string_view author1 = FieldText(r, Field::kAuthor1);
  if (!author1.empty()) {
    Line(out, author1);
    const std::string_view author2 = FieldText(r, Field::kAuthor2);
    if (!author2.empty()) Line(out, author2);
  }
  const std::string_view title1 = FieldText(r, Field::kTitle1);
  if (!title1.empty()) {
    IndentedLine(out, title1);
    for (Field f : {Field::kTitle2, Field::kTitle3}) {
      const std::string_view t = FieldText(r, f);
      if (!t.empty()) Line(out, t);
    }
  }
  const std::string_view publisher1 = FieldText(r, Field::kPublisher1);
  if (!publisher1.empty()) {
    out.append(publisher1);
    out.append(FieldText(r, Field::kPublisher2));
  }
  // Written without a publisher too: the line is then empty and parts the title from the extras.
  out.append(kEol);
  AppendExtras(out, r, s);
  AppendNotes(out, r, [&](int, std::string_view note) { IndentedLine(out, note); });
}

// The author, title and publisher parts of the WP styles, each when its first line is there.
void AppendWpParts(std::string& out, const BibRecord& r, AuthorPlacement author) {
  // The parts are joined with no separator: "Smith", "Trees", "Press" and "1990" give
  // "Smith.Trees.Press 1990." The tests keep an absent part from leaving a lone period, which its
  // builder would add.
  if (!FieldText(r, Field::kAuthor1).empty()) AppendAuthorPart(out, r, author);
  if (!FieldText(r, Field::kTitle1).empty()) AppendTitlePart(out, r);
  if (!FieldText(r, Field::kPublisher1).empty()) AppendPublisherPart(out, r);
}

constexpr int kFirstEndingNote = 7;  // WP notes 7..10 each end a line; 1..6 run on

void AppendWordProcessor(std::string& out, const BibRecord& r, const CitationSettings& s) {
  out.append(kEol);
  AppendWpParts(out, r, AuthorPlacement{s.tab, true});
  out.append(kEol);
  AppendExtras(out, r, s);
  AppendNotes(out, r, [&](int i, std::string_view note) {
    // The number is the note's own place, not a count of filled ones: with note 1 empty and note 2
    // filled, the text starts with a blank and gets no TAB.
    if (i == 1) {
      if (s.tab) out.push_back('\t');
    } else {
      out.push_back(' ');
    }
    out.append(note);
    if (i >= kFirstEndingNote) out.append(kEol);
  });
}

tix::WriteStatus WriteText(tix::ByteSink& sink, const std::string& text) {
  return sink.Write(text);
}

}  // namespace

std::string_view FieldText(const BibRecord& r, Field f) {
  const records::FieldDescriptor& d = records::Describe(f);
  if (d.kind != records::FieldKind::kText) return {};
  const std::uint8_t* p = r.data() + d.offset;
  // The first byte holds the length. Capping it keeps a damaged record from reading into the next
  // field: a length byte of 200 in a field of at most 60 gives 60 characters.
  const std::size_t n = std::min<std::size_t>(p[0], d.max_length);
  return {reinterpret_cast<const char*>(p + 1), n};
}

std::string_view NoteText(const BibRecord& r, int line) {
  if (line < 1 || line > static_cast<int>(records::kNoteLines)) return {};
  return FieldText(r, records::NoteField(line));
}

CitationStyle StyleFromText(std::string_view style) {
  const std::string upper = records::KeyUpperCase(style);
  if (upper == "L") return CitationStyle::kLabelled;
  if (upper == "WP") return CitationStyle::kWordProcessor;
  return CitationStyle::kPlain;
}

CitationSettings& Settings() {
  // Built at the first call and shared from then on. The default arguments in the header call this
  // each time, so a change shows in the next citation.
  static CitationSettings settings;
  return settings;
}

IncludeFlagsOff::IncludeFlagsOff() {
  CitationSettings& s = Settings();
  s.include_location = s.include_subject = s.include_keywords = false;
}

IncludeFlagsOff::~IncludeFlagsOff() {
  CitationSettings& s = Settings();
  // Sets the flags to true, not to their earlier values, so these guards must not be nested: the
  // end of the inner one would switch the flags on for the rest of the outer one's life.
  s.include_location = s.include_subject = s.include_keywords = true;
}

bool EndsWithPunctuation(unsigned char c) {
  // In ASCII these are "!" to "/", ":" to "@" and "[" to "`". So ")" and "]" count, but "}" (125)
  // does not, nor does any code from 128 up.
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96);
}

void AppendAuthorPart(std::string& out, const BibRecord& r, AuthorPlacement where) {
  if (!where.first_field) {
    out.push_back(' ');
  } else if (where.tab) {
    out.push_back('\t');
  }
  const std::string_view author1 = FieldText(r, Field::kAuthor1);
  const std::string_view author2 = FieldText(r, Field::kAuthor2);
  out.append(author1);
  if (!author2.empty()) {
    out.push_back(' ');
    out.append(author2);
  }
  // Only the end of the last text counts: "Smith, J." with "Doe" gives "Smith, J. Doe."
  WithPeriod(out, author2.empty() ? author1 : author2);
}

void AppendTitlePart(std::string& out, const BibRecord& r) {
  const std::string_view title1 = FieldText(r, Field::kTitle1);
  const std::string_view title2 = FieldText(r, Field::kTitle2);
  const std::string_view title3 = FieldText(r, Field::kTitle3);
  out.append(title1);
  // Follows the text written last, because the period depends on how that one ends.
  std::string_view last = title1;
  if (!title2.empty()) {
    out.push_back(' ');
    out.append(title2);
    last = title2;
    if (!title3.empty()) {
      out.push_back(' ');
      out.append(title3);
      last = title3;
    }
  }
  WithPeriod(out, last);
}

void AppendPublisherPart(std::string& out, const BibRecord& r) {
  const std::string_view publisher1 = FieldText(r, Field::kPublisher1);
  const std::string_view publisher2 = FieldText(r, Field::kPublisher2);
  if (publisher2.empty()) {
    out.append(publisher1);
    WithPeriod(out, publisher1);
  } else if (EndsWithPunctuation(static_cast<unsigned char>(publisher2.back()))) {
    // The only branch that puts a blank before the part, and it needs no period: "Press" with
    // "1990." gives " Press 1990."
    out.push_back(' ');
    out.append(publisher1);
    out.push_back(' ');
    out.append(publisher2);
  } else {
    out.append(publisher1);
    out.push_back(' ');
    out.append(publisher2);
    out.push_back('.');
  }
}

namespace {

// The written TIX tags as places in the record, found once: an export writes every record
// through this table without looking each field up again.
struct TixPlace {
  std::string_view prefix;
  std::size_t offset = 0;  // the text's length byte
  std::size_t max_length = 0;
};

struct TixPlaces {
  std::vector<TixPlace> places;
  // An upper bound that AppendTixRecord relies on to write without checking for room.
  std::size_t most_bytes = 0;  // the longest record text these places can give
};

const TixPlaces& WrittenTixPlaces() {
  static const TixPlaces table = [] {
    TixPlaces t;
    t.most_bytes = tix::kTixEndLine.size() + kEol.size();
    for (const tix::TixTag& tag : tix::TixTags()) {
      const records::FieldDescriptor& d = records::Describe(tag.field);
      if (!tag.written || d.kind != records::FieldKind::kText) continue;  // never any text
      TixPlace p{tag.prefix, d.offset, d.max_length};
      t.places.push_back(p);
      // Each place counts at its fullest: a prefix of 5 bytes and a text of at most 60 add 67 with
      // the line end. Whatever else is written for a tag must be added here too.
      t.most_bytes += p.prefix.size() + p.max_length + kEol.size();
    }
    return t;
  }();
  return table;
}

// What FieldText gives, at a place already looked up.
std::size_t TextLength(const BibRecord& r, std::size_t offset, std::size_t max_length) {
  // The same cap as most_bytes was summed with; without it a damaged length byte could overrun the
  // reserved room.
  return std::min<std::size_t>(r.data()[offset], max_length);
}

}  // namespace

void AppendTixRecord(std::string& out, const BibRecord& r) {
  const TixPlaces& t = WrittenTixPlaces();
  // Kept as an offset, since the resize may move the string's memory.
  const std::size_t start = out.size();
  out.resize(start + t.most_bytes);  // written in place, then cut to what was written
  // Taken after the resize; nothing may grow out while w is in use.
  char* w = out.data() + start;
  auto put = [&w](std::string_view text) {
    std::memcpy(w, text.data(), text.size());
    w += text.size();
  };
  for (const TixPlace& p : t.places) {
    const std::size_t n = TextLength(r, p.offset, p.max_length);
    // An unfilled field gets no tag line, so a record with no text comes out as the end line
    // alone.
    if (n == 0) continue;
    put(p.prefix);
    put({reinterpret_cast<const char*>(r.data() + p.offset + 1), n});
    put(kEol);
  }
  put(tix::kTixEndLine);
  put(kEol);
  // Cuts the unused room: with 500 bytes reserved and 120 written, the string ends 120 past start.
  out.resize(static_cast<std::size_t>(w - out.data()));
}

void AppendCitation(std::string& out, const BibRecord& r, CitationStyle style,
                    const CitationSettings& settings) {
  switch (style) {
    case CitationStyle::kLabelled:
      // The settings play no part here: location, subject and keywords cannot be switched off in a
      // TIX record.
      AppendTixRecord(out, r);
      return;
    case CitationStyle::kWordProcessor:
      AppendWordProcessor(out, r, settings);
      return;
    case CitationStyle::kPlain:
      AppendPlain(out, r, settings);
      return;
  }
}

void AppendBriefCitation(std::string& out, const BibRecord& r, CitationStyle style) {
  if (style == CitationStyle::kWordProcessor) {
    // Unlike the full WP form this starts with no empty line and no TAB, which lets
    // AppendBriefCitationLine take the first line as the whole citation.
    AppendWpParts(out, r, AuthorPlacement{false, true});
    out.append(kEol);
    out.append(kEol);
    return;
  }
  out.append(kEol);
  Line(out, FieldText(r, Field::kAuthor1));
  const std::string_view author2 = FieldText(r, Field::kAuthor2);
  if (!author2.empty()) Line(out, author2);
  const std::string_view title1 = FieldText(r, Field::kTitle1);
  if (!title1.empty()) IndentedLine(out, title1);
  // Each field is tested on its own: Title2 shows without Title1, which AppendPlain would leave
  // out, and the two publishers get a line each instead of being joined.
  for (Field f : {Field::kTitle2, Field::kTitle3, Field::kPublisher1, Field::kPublisher2}) {
    const std::string_view t = FieldText(r, f);
    if (!t.empty()) Line(out, t);
  }
  out.append(kEol);
}

void AppendBriefCitationLine(std::string& out, const BibRecord& r) {
  const std::size_t from = out.size();
  AppendBriefCitation(out, r, CitationStyle::kWordProcessor);
  // Searching from the old end leaves earlier lines in out alone. A record with none of the three
  // parts adds nothing.
  const std::size_t end = out.find("\r\n", from);
  if (end != std::string::npos) out.resize(end);
}

tix::WriteStatus WriteCitation(tix::ByteSink& sink, const BibRecord& r, std::string_view style) {
  return WriteCitation(sink, r, StyleFromText(style));
}

tix::WriteStatus WriteCitation(tix::ByteSink& sink, const BibRecord& r, CitationStyle style,
                               const CitationSettings& settings) {
  std::string text;
  AppendCitation(text, r, style, settings);
  return WriteText(sink, text);
}

tix::WriteStatus WriteBriefCitation(tix::ByteSink& sink, const BibRecord& r,
                                    std::string_view style) {
  std::string text;
  // Style "L" has no brief form of its own and gets the ASCII one.
  AppendBriefCitation(text, r, StyleFromText(style));
  return WriteText(sink, text);
}

// Does not test Author1 as AppendWpParts does: with no authors the sink still gets the prefix and
// a lone period. The title and publisher writers behave alike, so a caller that wants nothing for
// an absent part tests the field first.
tix::WriteStatus WriteAuthorPart(tix::ByteSink& sink, const BibRecord& r, AuthorPlacement where) {
  std::string text;
  AppendAuthorPart(text, r, where);
  return WriteText(sink, text);
}

tix::WriteStatus WriteTitlePart(tix::ByteSink& sink, const BibRecord& r) {
  std::string text;
  AppendTitlePart(text, r);
  return WriteText(sink, text);
}

tix::WriteStatus WritePublisherPart(tix::ByteSink& sink, const BibRecord& r) {
  std::string text;
  AppendPublisherPart(text, r);
  return WriteText(sink, text);
}

}  // namespace tomo::citation
