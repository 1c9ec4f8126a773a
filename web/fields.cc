/*
 * Draws the catalogue's display texts out of a record, as UTF-8. kShownFields ties a record field
 * to its JSON name and page label; the functions read the record's code page 437 bytes, pick or
 * trim what is wanted, and convert last. They keep no state, and their results are plain text, so
 * a page still has to escape them.
 */
#include "web/fields.h"

#include "export/citation/citation.h"
#include "formats/exchange/text_codec.h"

namespace tomo::web {

using records::Field;
using records::NoteField;

// RecordPage walks this table from the top, so moving a row moves its line on the page.
const std::vector<ShownField> kShownFields = {
    {Field::kAuthor1, "author1", "Author"},
    {Field::kAuthor2, "author2", "Author (2)"},
    {Field::kTitle1, "title1", "Title"},
    {Field::kTitle2, "title2", "Title (2)"},
    {Field::kTitle3, "title3", "Title (3)"},
    {Field::kPublisher1, "publisher1", "Publisher"},
    {Field::kPublisher2, "publisher2", "Publisher (2)"},
    {Field::kLocation, "location", "Location"},
    {Field::kSubject, "subject", "Subject"},
    {Field::kKeywords, "keywords", "Keywords"},
    {NoteField(1), "note1", "Note 1"},
    {NoteField(2), "note2", "Note 2"},
    {NoteField(3), "note3", "Note 3"},
    {NoteField(4), "note4", "Note 4"},
    {NoteField(5), "note5", "Note 5"},
    {NoteField(6), "note6", "Note 6"},
    {NoteField(7), "note7", "Note 7"},
    {NoteField(8), "note8", "Note 8"},
    {NoteField(9), "note9", "Note 9"},
    {NoteField(10), "note10", "Note 10"},
    {Field::kValue, "value", "Value"},
    {Field::kCreated, "created", "Created"},
};

std::string FieldText(const records::BibRecord& r, Field f) {
  return exchange::Cp437ToUtf8(r.TextView(f));
}

std::string OwnerText(const records::BibRecord& r) {
  std::string s;
  // The bytes 'A', ' ', 0 stop at the zero and then lose the blank, giving "A"; a stamp that
  // starts with zero gives an empty text.
  for (const std::uint8_t b : r.OwnerStamp()) {
    if (b == 0) break;
    s.push_back(static_cast<char>(b));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return exchange::Cp437ToUtf8(s);
}

std::string BriefLine(const records::BibRecord& r) {
  std::string text;
  citation::AppendBriefCitationLine(text, r);
  return exchange::Cp437ToUtf8(text);
}

std::vector<std::string> IndexedKeywords(const records::BibRecord& r) {
  std::vector<std::string> out;
  // The index test runs on the stored bytes, so it has to come before the conversion.
  for (const std::string& w : records::SplitKeywords(r.TextView(Field::kKeywords)))
    if (records::IsIndexedKeyword(w)) out.push_back(exchange::Cp437ToUtf8(w));
  return out;
}

}  // namespace tomo::web
