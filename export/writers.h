// The export writers: the current database turned into text by a RecordSource (or, for the
// keyword list, a KeySource) into a ByteSink. They draw nothing and take no lock; the dialogs
// and tomotool choose the source (key 4 under the fileblock lock, key 2 or the data file
// without it) and the file. Lines end in CR LF; text is written byte for byte.
//
//   WriteAllRecords    every record as a plain citation or a TIX record ("**" head first)
//   BriefList          one line per record (layouts in kBriefLayouts):
//       title list      Title1 cut to 45, padded to 45, 2 blanks, Author1 cut to 25 and "..."
//                       when it is longer than 25
//       author list     Author1 cut to 45, padded to 45, 2 blanks, Title1 cut to 28, "..." when
//                       longer than 28
//       author-title-location  Author1 cut/padded to 23, 2 blanks, Title1 cut/padded to 33,
//                       2 blanks, Location cut to 20
//     after a header line and an empty line; the screen lists cut at 40 / 22 (title list) and
//     40 / 25 (author list) with " " + 0xAF (») for a cut text, the first column padded to 45.
//   KeywordList        a head, then the keywords of key 3 with their entry counts, two to a
//                      line: the first padded with 45 - length blanks after its count.
//   DelimitedExport    twenty quoted fields a line, double quotes in the text made apostrophes.
//   UserFieldsExport   the fields of a selection ("17", ...) in one of the layouts A to E.
//   Bibliography       every record whose chosen field holds the search text (any case,
//                      anywhere), as a full, annotated, brief or labelled citation.
//
// Each writer stops at the first failure: the source's (store number in store_error) or the
// sink's (sink_failed; an OutputFile keeps the DOS error). A result that is not ok() is never
// a finished file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export/citation/citation.h"
#include "export/record_source.h"
#include "formats/tix/byte_io.h"
#include "records/bibrecord.h"

namespace tomo::exports {

struct ExportResult {
  std::int64_t records = 0;  // records (or keywords) written
  std::int64_t stale = 0;    // entries that named no live record (RecordSource::stale)
  int store_error = 0;       // the source's failure; 0 when it ended normally
  bool sink_failed = false;  // a write failed or was short
  bool ok() const { return store_error == 0 && !sink_failed; }
};

// ---- all records --------------------------------------------------------------------------
// Plain citations (kPlain) or TIX records after the "**" head (kLabelled); kWordProcessor
// writes word-processor citations.
ExportResult WriteAllRecords(RecordSource& source, citation::CitationStyle style,
                             tix::ByteSink& sink);

// ---- brief lists --------------------------------------------------------------------------
enum class BriefKind { kTitle, kAuthor, kAuthorTitleLocation };
enum class ScreenListKind { kTitle, kAuthor };

// The author column of the title list on disk: cut to this width, "..." when longer.
inline constexpr std::size_t kTitleListAuthorWidth = 25;

std::string BriefHeader(BriefKind kind);
// One line of a disk list, without its line end.
void AppendBriefLine(std::string& out, BriefKind kind, const records::BibRecord& r);
// Header line, an empty line, then one line per record.
ExportResult BriefList(BriefKind kind, RecordSource& source, tix::ByteSink& sink);

inline constexpr std::string_view kTruncatedMark = " \xAF";  // " »" in code page 437
std::string ScreenListHeader(ScreenListKind kind);
std::string ScreenListLine(ScreenListKind kind, const records::BibRecord& r);

// ---- keyword list -------------------------------------------------------------------------
inline constexpr std::size_t kKeywordColumn = 45;
// The head (db_path upper-cased), the keywords with counts, an empty line. records counts the
// distinct keywords.
ExportResult KeywordList(KeySource& keys, std::string_view db_path, tix::ByteSink& sink);

// ---- delimited ----------------------------------------------------------------------------
inline constexpr std::size_t kDelimitedFields = 20;
void AppendDelimitedRecord(std::string& out, const records::BibRecord& r);
ExportResult DelimitedExport(RecordSource& source, tix::ByteSink& sink);

// ---- user-selected fields -----------------------------------------------------------------
enum class UserLayout { kA, kB, kC, kD, kE };
// 'A'..'E' in either case.
std::optional<UserLayout> LayoutFromLetter(char letter);
// The key a sort digit walks: '1' key 4 (author-title), '2' key 2 (title); 0 otherwise.
int UserSortKey(char digit);
// One field of the selection: digit '1'..'8' (other characters write nothing); position is
// its index in the selection (0: the first character).
void AppendSelectedField(std::string& out, const records::BibRecord& r, char digit,
                         UserLayout layout, std::size_t position);
// Every field of the selection in order, then the record's end.
void AppendSelectedRecord(std::string& out, const records::BibRecord& r, std::string_view selection,
                          UserLayout layout);
ExportResult UserFieldsExport(RecordSource& source, std::string_view selection, UserLayout layout,
                              tix::ByteSink& sink);

// ---- bibliography -------------------------------------------------------------------------
enum class BibRecordType { kFull, kAnnotated, kBrief, kLabelled };

struct BibliographyRequest {
  char field = '1';  // '1'..'6' a field, '7' the notes, '8' the full record
  BibRecordType type = BibRecordType::kFull;
  std::string style = "None";  // "None", "ASCII", "WP" or "L"
  std::string text;            // the search text as typed
};

// Whether the record matches: the upper-cased text occurs in the upper-cased field(s), or for
// '8' anywhere in the record's 1403 stored bytes. An empty text matches every record.
bool BibliographyMatches(const records::BibRecord& r, char field, std::string_view upper_text);
// Writes every matching record (labelled: after the "**" head); records counts the citations.
// An Annotated run writes with the include flags off.
ExportResult Bibliography(RecordSource& source, const BibliographyRequest& request,
                          tix::ByteSink& sink);

// The style text passed to the citation writer for a record type and the user's style choice.
std::string BibliographyStyle(BibRecordType type, bool word_processor);

}  // namespace tomo::exports
