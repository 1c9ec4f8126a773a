// What a scan's test needs of a record's text, for the text index (records/text_index.h) to
// narrow the slots the scan tests: the query of a single-field or full-record search; for a
// boolean search every non-empty term (and), any of them (or), or the Find term (not: the NOT
// term only removes matches). The keywords-only boolean target needs the same: the index holds
// the Keywords field among the others, so it still names every record that can match.
#pragma once

#include <string>

#include "records/text_index.h"
#include "search/boolean.h"
#include "search/record_test.h"

namespace tomo::search {

records::TextNeed NeedOf(ScanTarget target, const std::string& upper_query);
records::TextNeed NeedOf(const BooleanQuery& q);

}  // namespace tomo::search
