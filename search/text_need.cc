/*
 * Names the query terms the text index must look for, so that it can leave out slots without
 * losing a match.
 */
#include "search/text_need.h"

namespace tomo::search {

records::TextNeed NeedOf(ScanTarget /*target*/, const std::string& upper_query) {
  return {records::TextNeed::Kind::kAll, {upper_query}};
}

records::TextNeed NeedOf(const BooleanQuery& q) {
  records::TextNeed need;
  switch (q.connector) {
    case Connector::kAnd:
      for (const std::string& t : q.terms)
        if (!t.empty()) need.terms.push_back(t);
      break;
    case Connector::kOr:
      need.kind = records::TextNeed::Kind::kAny;
      for (const std::string& t : q.terms)
        if (!t.empty()) need.terms.push_back(t);
      break;
    case Connector::kNot:
      // Find WHALE, NOT SHIP needs only WHALE; a record holding both is refused later by the test
      // itself.
      if (!q.terms[0].empty()) need.terms.push_back(q.terms[0]);
      break;
    case Connector::kQuit:
      break;
  }
  return need;
}

}  // namespace tomo::search
