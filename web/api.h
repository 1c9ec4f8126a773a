// The JSON API: the same searches, records and keyword list as the pages, as JSON documents
// (UTF-8; the members are listed in docs/web.md). Each function gives the whole document.
#pragma once

#include <string>
#include <string_view>

#include "records/bibrecord.h"
#include "web/catalogue.h"
#include "web/query.h"

namespace tomo::web {

// {"query": ..., "total", "limit_exceeded", "page", "pages", "page_size", "matches": [...],
//  "near": {"before": [...], "after": [...]} (an indexed search without matches only)}
std::string SearchJson(const WebQuery& q, const SearchResult& r);
// {"number": n, "fields": {...}, "owner": ..., "keywords": [...], "citation": ...}
std::string RecordJson(store::RecNo n, const records::BibRecord& r);
// {"keywords": [{"keyword", "entries"}...], "next": ...}
std::string KeywordsJson(const KeywordSlice& slice);
// {"error": {"status": status, "message": text}}
std::string ErrorJson(int status, std::string_view text);

}  // namespace tomo::web
