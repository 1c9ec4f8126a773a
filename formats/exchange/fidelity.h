// The fidelity of a round trip through the record: a BibTeX (or RIS, CSL-JSON) file is read,
// each entry mapped to a record, the record written back in the format, and that read again; per
// field of the original the result is counted as the same, reported (cut, not kept or changed, with
// a line in the import report), lost or changed without a report line, or found in another field's
// place. `tomotool bench exchange --fidelity FILE...` prints the table; the tests hold it to
// bounds.
#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "formats/exchange/formats.h"

namespace tomo::exchange {

struct FieldFidelity {
  std::size_t had = 0;        // entries with the field
  std::size_t same = 0;       // came back as it was
  std::size_t reported = 0;   // did not, and the import report names the field
  std::size_t lost = 0;       // did not come back, no report line
  std::size_t altered = 0;    // came back otherwise, no report line
  std::size_t misplaced = 0;  // its value came back in another field
  // Of the entries where it fit (not reported), the share that came back the same.
  double SameShare() const;
};

struct FidelityReport {
  std::size_t entries = 0;
  std::map<std::string, FieldFidelity> fields;  // by the original's field name
  std::vector<std::string> examples;            // a few faults, "key: field: was -> now"
  void Add(const FidelityReport& other);
  std::string Table() const;
};

// The fields measured: the names, title, and every field the record's lines share.
const std::vector<std::string>& FidelityFields();

// The round trip of a BibTeX, RIS or CSL-JSON file (not TIX) in its own format.
FidelityReport MeasureRoundTrip(Format format, std::istream& in, const std::string& file_name);

}  // namespace tomo::exchange
