// The catalogue's pages as HTML text: the search form, a page of a result list (or the nearest
// index entries), a record with every field, the keyword list, and the error page. No page
// needs JavaScript: every action is a link or a GET form. Each page is one document with a
// language, a viewport for phones, a skip link, landmarks (header, main, nav) and labelled
// form controls for screen readers. Every text that comes from a record, a query or a
// request is escaped (HtmlEscape) before it reaches the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/bibrecord.h"
#include "web/catalogue.h"
#include "web/query.h"

namespace tomo::web {

// &, <, >, " and ' as character references; everything else as it is.
std::string HtmlEscape(std::string_view text);

// What every page names: the database (its file name, without directory or extension).
// With log-in offered, the head of each page offers it, or names the signed-in user with a
// sign-out button.
struct Site {
  Site(std::string name = {}) : database(std::move(name)) {}  // NOLINT: implicit by design
  std::string database;
  bool login = false;  // the installation offers log-in
  std::string user;    // the signed-in user; empty: anonymous
};

// The search form, holding the typed fields, alone (q and result null) or above the page of
// q's result.
std::string SearchPage(const Site& site, const FormFields& typed, const WebQuery* q,
                       const SearchResult* result);
// The form with a refusal (a query that cannot run) instead of a result.
std::string RefusedPage(const Site& site, const FormFields& fields, std::string_view problem);
std::string RecordPage(const Site& site, store::RecNo n, const records::BibRecord& r);
std::string KeywordsPage(const Site& site, const std::string& from, const KeywordSlice& slice);
// The sign-in form (POST /login), with a problem (plain text, may be empty) and the name typed.
std::string LoginPage(const Site& site, std::string_view problem, std::string_view name);
// A page that says what went wrong: title and text are plain text.
std::string ErrorPage(const Site& site, std::string_view title, std::string_view text);

// The pages of a result of `total` matches (at least 1).
std::size_t PageCount(std::size_t total);

}  // namespace tomo::web
