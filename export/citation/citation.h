// The citation writer: one bibliographic record laid out as text, in the plain style (one field
// per line), the word-processor style (fields run together, end punctuation supplied) or the
// labelled style (the TIX record), and the brief form (authors, titles, publishers only).
// Shared by the list exports, the user-selected layouts, the bibliography generator and the
// browsers' Save; lines end in CR LF, text is written byte for byte (code page 437).
//
// Plain (style neither "L" nor "WP"; "None" and "ASCII" are the callers' texts):
//   <empty line>
//   Author1                     \ when Author1 is non-empty; Author2 only then, when non-empty
//   Author2                     /
//        Title1                 \ five blanks before Title1; Title2, Title3 without indent,
//   Title2                      / only when Title1 is non-empty
//   Publisher1Publisher2        publishers joined without a separator; the line end always
//        Location / Subject / Keywords   each when non-empty and its include flag is set
//        Note i                 each non-empty note line; an empty line after the last one
//
// Word processor ("WP"):
//   <empty line>
//   [TAB]Author part, Title part, Publisher part run together, then the line end
//        Location / Subject / Keywords   as in the plain style
//   [TAB]note 1, " " note 2 .. " " note 6 run on; " " note 7 .. " " note 10 each ending a
//   line; a line end when any note line was written.
//   Author part: Author1 [+ " " + Author2], a period added unless it ends in punctuation.
//   Title part: Title1 [+ " " + Title2 [+ " " + Title3]] (Title3 only after Title2), period.
//   Publisher part: Publisher1 + period; with Publisher2 ending in punctuation
//   " " + Publisher1 + " " + Publisher2; otherwise Publisher1 + " " + Publisher2 + ".".
//
// Brief ASCII: <empty line>, Author1 (also when empty), Author2, "     " Title1, Title2, Title3,
// Publisher1, Publisher2 (each when non-empty), <empty line>. Brief WP: the author, title and
// publisher parts (no TAB), a line end, an empty line.
//
// End punctuation: codes 33..47, 58..64 and 91..96. The include flags and the TAB setting are
// process-wide (CitationSettings); they are on at start, the bibliography generator switches
// the include flags off for an Annotated run and the TAB setting off for WP output.
#pragma once

#include <string>
#include <string_view>

#include "formats/tix/byte_io.h"
#include "records/bibrecord.h"

namespace tomo::citation {

enum class CitationStyle { kPlain, kWordProcessor, kLabelled };

// The style a caller's text selects, compared upper-cased: "L" labelled, "WP" word processor,
// anything else plain.
CitationStyle StyleFromText(std::string_view style);

struct CitationSettings {
  bool include_location = true;
  bool include_subject = true;
  bool include_keywords = true;
  bool tab = true;  // a TAB before the author part and note line 1 in the WP style
};
// The process-wide settings every writer uses unless given others.
CitationSettings& Settings();

// Switches the three include flags off for its lifetime and on again at its end (the
// Annotated bibliography).
class IncludeFlagsOff {
 public:
  IncludeFlagsOff();
  ~IncludeFlagsOff();
  IncludeFlagsOff(const IncludeFlagsOff&) = delete;
  IncludeFlagsOff& operator=(const IncludeFlagsOff&) = delete;
};

bool EndsWithPunctuation(unsigned char c);

// Where the author part stands: its prefix is a TAB (first field, TAB asked), nothing (first
// field) or a blank (not the first field).
struct AuthorPlacement {
  bool tab = false;
  bool first_field = true;
};

// ---- text builders: append to out, never fail ----------------------------------------------
void AppendAuthorPart(std::string& out, const records::BibRecord& r, AuthorPlacement where);
void AppendTitlePart(std::string& out, const records::BibRecord& r);
void AppendPublisherPart(std::string& out, const records::BibRecord& r);
void AppendCitation(std::string& out, const records::BibRecord& r, CitationStyle style,
                    const CitationSettings& settings = Settings());
// The TIX record (tag lines and "**"), the text tix::TixRecordText gives, built without a
// copy of each field.
void AppendTixRecord(std::string& out, const records::BibRecord& r);
// Brief: style kWordProcessor gives the WP form, any other the ASCII form.
void AppendBriefCitation(std::string& out, const records::BibRecord& r, CitationStyle style);
// The one line of the word-processor brief citation (author part, title part, publisher part
// run together), without the writer's line ends: what a list of matches shows of a record.
void AppendBriefCitationLine(std::string& out, const records::BibRecord& r);

// ---- writers over a byte sink: one Write per call ------------------------------------------
tix::WriteStatus WriteCitation(tix::ByteSink& sink, const records::BibRecord& r,
                               std::string_view style);
tix::WriteStatus WriteCitation(tix::ByteSink& sink, const records::BibRecord& r,
                               CitationStyle style, const CitationSettings& settings = Settings());
tix::WriteStatus WriteBriefCitation(tix::ByteSink& sink, const records::BibRecord& r,
                                    std::string_view style);
tix::WriteStatus WriteAuthorPart(tix::ByteSink& sink, const records::BibRecord& r,
                                 AuthorPlacement where);
tix::WriteStatus WriteTitlePart(tix::ByteSink& sink, const records::BibRecord& r);
tix::WriteStatus WritePublisherPart(tix::ByteSink& sink, const records::BibRecord& r);

// The text of a text field as stored, without copying (at most the field's maximum length).
// Valid while the record lives.
std::string_view FieldText(const records::BibRecord& r, records::Field f);
std::string_view NoteText(const records::BibRecord& r, int line);

}  // namespace tomo::citation
