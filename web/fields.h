// What the catalogue shows of a record: every field by its name in the JSON API and its label
// on the record page, in the order of the record display, and the texts made from them.
// Record text is code page 437; everything handed to a page or the API is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/bibrecord.h"

namespace tomo::web {

struct ShownField {
  records::Field field;
  std::string_view api_name;  // the JSON member
  std::string_view label;     // the record page's label
};
// Author1 .. Keywords, the ten note lines, Value and Created: what the record display shows
// (OwnerStamp, three raw bytes, is shown on its own: OwnerText; LiCode, the record's internal
// code, is not shown).
extern const std::vector<ShownField> kShownFields;

// A text field as UTF-8.
std::string FieldText(const records::BibRecord& r, records::Field f);
// The owner's stamp: its three bytes up to the first zero, trailing blanks dropped, UTF-8.
std::string OwnerText(const records::BibRecord& r);
// The one line of the word-processor brief citation (as tomotool search prints it), UTF-8.
std::string BriefLine(const records::BibRecord& r);
// The keyword words of the record that have index entries (as key 3 holds them), UTF-8.
std::vector<std::string> IndexedKeywords(const records::BibRecord& r);

}  // namespace tomo::web
