/*
 * Builds whole HTML pages as strings from values that are already read: a parsed query, a search
 * result, a record or a keyword slice. Each page function puts together its body and hands it to
 * Document, which adds the head, the style and the header with its sign-in part. Text from outside
 * is escaped at the point where it joins the markup, and code page 437 text is converted to UTF-8
 * before that. No state is kept between calls, and the store is not touched.
 */
#include "web/pages.h"

#include <algorithm>

#include "formats/exchange/text_codec.h"
#include "web/downloads.h"
#include "web/fields.h"

namespace tomo::web {
namespace {

// Adjacent literals join without a break, so "padding:." and "2em}" make one value, .2em. The text
// goes into the style element unescaped, so it must not hold a closing style tag. The skip link
// sits off screen until it gets the keyboard focus.
constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:0 auto;max-width:50em;padding:0 1em;line-height:1.4}"
    "header{border-bottom:1px solid #888;padding:.5em 0}"
    "header a{margin-right:1em}form.out{display:inline}form.out button{margin:0}"
    ".skip{position:absolute;left:-999em}.skip:focus{left:1em}"
    "fieldset{border:1px solid #888;margin:.5em 0}"
    "label{display:block;margin-top:.4em}"
    "input[type=text],input[type=password],select{width:100%;max-width:30em;font-size:1em;padding:."
    "2em}"
    "button{font-size:1em;margin-top:.6em;padding:.3em 1em}"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:.2em 1em}"
    "dt{font-weight:bold}dd{margin:0;overflow-wrap:anywhere}"
    "ol li{margin:.3em 0}nav.pages a,nav.pages span{margin-right:1em}"
    "table{border-collapse:collapse}td,th{padding:.1em .6em;text-align:left}"
    "td.n{text-align:right}"
    ".problem{border-left:4px solid #b00;padding-left:.5em}";

// For text still in code page 437 only: a value that is already UTF-8, such as a form field, would
// be converted a second time and come out garbled.
std::string Text(std::string_view cp437) {
  return HtmlEscape(exchange::Cp437ToUtf8(cp437));
}

// A field that was not sent reads the same as one sent empty.
std::string Field(const FormFields& f, std::string_view name) {
  const auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

// Empty where log-in is not offered, whatever the user name says. Signing out is a POST form
// rather than a link, so merely following or prefetching an address does not trigger it.
std::string SignInPart(const Site& site) {
  if (!site.login) return {};
  if (site.user.empty()) return "<a href=\"/login\">Sign in</a>";
  return "<form class=\"out\" method=\"post\" action=\"/logout\">Signed in as " +
         HtmlEscape(site.user) + " <button type=\"submit\">Sign out</button></form>";
}

// The title is plain text and is escaped here, so a caller must not escape it first. The body is
// markup and goes in as it is, so its pieces must be escaped by whoever builds it.
std::string Document(const Site& site, std::string_view title, const std::string& body) {
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + HtmlEscape(title) + " - " + HtmlEscape(site.database) + "</title>\n";
  page += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  page += "<a class=\"skip\" href=\"#main\">Skip to the content</a>\n";
  page += "<header><a href=\"/\">Search " + HtmlEscape(site.database) +
          "</a><a href=\"/keywords\">Keywords</a>" + SignInPart(site) + "</header>\n";
  page += "<main id=\"main\">\n" + body + "</main>\n</body>\n</html>\n";
  return page;
}

std::string TextInput(const FormFields& typed, std::string_view name, std::string_view label) {
  const std::string n(name);
  // The limit is counted in characters, but ParseQuery counts bytes. A character takes at most
  // four bytes in UTF-8, so a quarter of kMaxFieldBytes keeps even the widest text within the byte
  // limit.
  return "<label for=\"" + n + "\">" + std::string(label) + "</label>\n<input type=\"text\" id=\"" +
         n + "\" name=\"" + n + "\" maxlength=\"" + std::to_string(kMaxFieldBytes / 4) +
         "\" value=\"" + HtmlEscape(Field(typed, name)) + "\">\n";
}

std::string SearchForm(const FormFields& typed) {
  const std::string kind = Field(typed, "kind");
  std::string f = "<form method=\"get\" action=\"/search\" role=\"search\">\n";
  f += "<label for=\"kind\">Search</label>\n<select id=\"kind\" name=\"kind\">\n";
  for (const KindInfo& k : kQueryKinds) {
    f += "<option value=\"" + std::string(k.name) + "\"";
    // When the typed kind is empty or unknown, no option is marked and a browser shows the first
    // one.
    if (k.name == kind) f += " selected";
    f += ">" + HtmlEscape(k.label) + "</option>\n";
  }
  f += "</select>\n";
  f += TextInput(typed, "q",
                 "Text (author, title, keyword, publisher, location, subject, any "
                 "field)");
  f += "<fieldset>\n<legend>Terms (all, any, or first without second)</legend>\n";
  f += TextInput(typed, "t1", "Term 1 (find)");
  f += TextInput(typed, "t2", "Term 2 (not, for first without second)");
  f += TextInput(typed, "t3", "Term 3");
  f += TextInput(typed, "t4", "Term 4");
  // Anything but "keywords", a missing field included, checks the whole-record button. ParseQuery
  // reads the target with the same default, so the form shows what a search would do.
  const bool keywords = Field(typed, "target") == "keywords";
  f += "<label><input type=\"radio\" name=\"target\" value=\"full\"";
  if (!keywords) f += " checked";
  f += "> in the whole record</label>\n";
  f += "<label><input type=\"radio\" name=\"target\" value=\"keywords\"";
  if (keywords) f += " checked";
  f += "> in the keywords only</label>\n</fieldset>\n";
  f += "<button type=\"submit\">Search</button>\n</form>\n";
  return f;
}

// QueryFields leaves the page out, so it is added here. The '&' separators must become references
// inside the href: an author query SMITH on page 2 gives
// /search?kind=author&amp;q=SMITH&amp;page=2.
std::string SearchLink(const WebQuery& q, std::size_t page) {
  auto fields = QueryFields(q);
  fields.emplace_back("page", std::to_string(page));
  return "/search?" + HtmlEscape(QueryString(fields));
}

// An empty slot means there was no such neighbour, as near either end of the index. With all five
// empty the list still says "(none)", so the heading never stands over nothing.
std::string NearList(std::string_view heading, const std::array<std::string, 5>& slots) {
  std::string s = "<h3>" + std::string(heading) + "</h3>\n<ul>\n";
  bool any = false;
  for (const std::string& e : slots) {
    if (e.empty()) continue;
    any = true;
    s += "<li>" + Text(e) + "</li>\n";
  }
  if (!any) s += "<li>(none)</li>\n";
  return s + "</ul>\n";
}

std::string NearMatchesPart(const WebQuery& q, const search::NearMatches& near) {
  std::string s = "<p>No index entry begins with <strong>" + Text(q.query) +
                  "</strong>. These entries file just before and after it:</p>\n";
  s += NearList("Before", near.before);
  s += NearList("After", near.after);
  return s;
}

// Pages count from 1, and the caller keeps page within 1 to pages. Page 1 of 1 shows neither link.
std::string PagesNav(const WebQuery& q, std::size_t page, std::size_t pages) {
  std::string s = "<nav class=\"pages\" aria-label=\"Result pages\">\n";
  if (page > 1) s += "<a href=\"" + SearchLink(q, page - 1) + "\" rel=\"prev\">Previous page</a>\n";
  s += "<span>Page " + std::to_string(page) + " of " + std::to_string(pages) + "</span>\n";
  if (page < pages) s += "<a href=\"" + SearchLink(q, page + 1) + "\" rel=\"next\">Next page</a>\n";
  return s + "</nav>\n";
}

// base_href goes into the attribute as it is, so the caller must have escaped it. join is '?' when
// the address has no query string yet and '&' when it has one.
std::string DownloadLinks(std::string_view aria, const std::string& base_href, char join) {
  std::string s = "<p aria-label=\"" + std::string(aria) + "\">Download: ";
  bool first = true;
  for (const DownloadFormat& d : kDownloadFormats) {
    if (!first) s += " | ";
    first = false;
    s += "<a href=\"" + base_href + join + "fmt=" + std::string(d.name) + "\">" +
         std::string(d.label) + "</a>";
  }
  return s + "</p>\n";
}

// Reads neither r.error nor any default for it: a search that ended in a store error has to be
// answered with another page before this is called.
std::string ResultPart(const WebQuery& q, const SearchResult& r) {
  std::string s = "<h2>" + HtmlEscape(DescribeQuery(q)) + "</h2>\n";
  if (r.total == 0) {
    if (r.near) return s + NearMatchesPart(q, *r.near);
    return s + "<p>No matching records were found in the database.</p>\n";
  }
  const std::size_t pages = PageCount(r.total);
  // A page number past the end is shown as the last page, so page 9 of a 3-page result reads "Page
  // 3 of 3". The window itself was read by the caller, whose r.first has to follow the same
  // clamping.
  const std::size_t page = std::min(q.page, pages);
  s += "<p>" + std::to_string(r.total) + (r.total == 1 ? " match" : " matches");
  if (r.limit_exceeded) s += " (the match limit was exceeded: the first 1000 are shown)";
  s += ".</p>\n";
  s += PagesNav(q, page, pages);
  // r.first counts from 0 and the list from 1, so a window starting at match 20 is numbered from
  // 21.
  s += "<ol start=\"" + std::to_string(r.first + 1) + "\">\n";
  for (const Match& m : r.window) {
    s += "<li><a href=\"/record/" + std::to_string(m.number) + "\">" +
         HtmlEscape(BriefLine(m.record)) + "</a></li>\n";
  }
  s += "</ol>\n";
  s += PagesNav(q, page, pages);
  // The query fields carry no page number, so the link stands for the whole result and not for the
  // page shown.
  s += DownloadLinks("Download all matches", "/download?" + HtmlEscape(QueryString(QueryFields(q))),
                     '&');
  return s;
}

}  // namespace

// One pass over the bytes, so the '&' of a reference just written is not escaped again; calling it
// twice on a text would turn "&amp;" into "&amp;amp;". Bytes of multi-byte UTF-8 characters match
// no case and pass through whole. Both quotes are covered, so the result also fits a quoted
// attribute.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Rounds up: exactly kPageSize matches make one page, one more makes two. No matches still count
// as one page, so clamping a page number to the result never gives 0.
std::size_t PageCount(std::size_t total) {
  return total == 0 ? 1 : (total + kPageSize - 1) / kPageSize;
}

// The form is refilled from the fields as typed, while the title and heading come from the parsed
// query, which may be normalised. Without both q and result the page is the form alone.
std::string SearchPage(const Site& site, const FormFields& typed, const WebQuery* q,
                       const SearchResult* result) {
  std::string body = "<h1>Search the catalogue</h1>\n" + SearchForm(typed);
  std::string title = "Search";
  if (q && result) {
    title = DescribeQuery(*q);
    body += "<section aria-live=\"polite\">\n" + ResultPart(*q, *result) + "</section>\n";
  }
  return Document(site, title, body);
}

// The form keeps what was typed, so the user can correct it instead of starting again.
std::string RefusedPage(const Site& site, const FormFields& fields, std::string_view problem) {
  std::string body = "<h1>Search the catalogue</h1>\n<p class=\"problem\" role=\"alert\">" +
                     HtmlEscape(problem) + "</p>\n" + SearchForm(fields);
  return Document(site, "Search", body);
}

std::string RecordPage(const Site& site, store::RecNo n, const records::BibRecord& r) {
  const std::string title = FieldText(r, records::Field::kTitle1);
  // A record without a first title is headed by its number, such as "Record 12", here and in the
  // page title.
  std::string body =
      "<h1>" + HtmlEscape(title.empty() ? "Record " + std::to_string(n) : title) + "</h1>\n<dl>\n";
  body += "<dt>Record</dt><dd>" + std::to_string(n) + "</dd>\n";
  for (const ShownField& f : kShownFields) {
    const std::string text = FieldText(r, f.field);
    if (text.empty()) continue;
    body += "<dt>" + std::string(f.label) + "</dt><dd>";
    if (f.field == records::Field::kKeywords) {
      body += HtmlEscape(text);
      // The full keyword text is shown first; links follow only for the words that have index
      // entries, since the keyword search looks in that index.
      const std::vector<std::string> words = IndexedKeywords(r);
      if (!words.empty()) {
        body += "<br>Find: ";
        for (std::size_t i = 0; i < words.size(); ++i) {
          if (i) body += ", ";
          // The word is percent-encoded for the address but only HTML-escaped for the visible
          // text. The two are not interchangeable.
          body += "<a href=\"/search?kind=keyword&amp;q=" + HtmlEscape(UrlEncode(words[i])) +
                  "\">" + HtmlEscape(words[i]) + "</a>";
        }
      }
    } else {
      body += HtmlEscape(text);
    }
    body += "</dd>\n";
  }
  if (const std::string owner = OwnerText(r); !owner.empty())
    body += "<dt>Owner</dt><dd>" + HtmlEscape(owner) + "</dd>\n";
  body += "</dl>\n";
  body += DownloadLinks("Download this record", "/record/" + std::to_string(n) + "/download", '?');
  return Document(site, title.empty() ? "Record " + std::to_string(n) : title, body);
}

// from and the slice's keywords arrive in code page 437, so each is converted before it is shown
// or linked. slice.error is not read here; a failed slice needs its own page.
std::string KeywordsPage(const Site& site, const std::string& from, const KeywordSlice& slice) {
  std::string body = "<h1>Keywords</h1>\n";
  body +=
      "<form method=\"get\" action=\"/keywords\">\n<label for=\"from\">From</label>\n"
      "<input type=\"text\" id=\"from\" name=\"from\" value=\"" +
      Text(from) + "\">\n<button type=\"submit\">Show</button>\n</form>\n";
  if (slice.keywords.empty()) {
    body += "<p>No keyword files at or after this point.</p>\n";
  } else {
    body +=
        "<table>\n<caption>Keywords and their entries</caption>\n"
        "<thead><tr><th scope=\"col\">Keyword</th><th scope=\"col\">Entries</th></tr>"
        "</thead>\n<tbody>\n";
    for (const KeywordCount& k : slice.keywords) {
      const std::string word = exchange::Cp437ToUtf8(k.keyword);
      body += "<tr><td><a href=\"/search?kind=keyword&amp;q=" + HtmlEscape(UrlEncode(word)) +
              "\">" + HtmlEscape(word) + "</a></td><td class=\"n\">" + std::to_string(k.entries) +
              "</td></tr>\n";
    }
    body += "</tbody>\n</table>\n";
  }
  // next is the first keyword of the following slice, not the last one shown, so following the
  // link repeats no row. It is empty at the end of the index, and then no link appears.
  if (!slice.next.empty()) {
    body += "<nav class=\"pages\" aria-label=\"Keyword pages\"><a href=\"/keywords?from=" +
            HtmlEscape(UrlEncode(exchange::Cp437ToUtf8(slice.next))) +
            "\" rel=\"next\">Next keywords</a></nav>\n";
  }
  return Document(site, "Keywords", body);
}

// The typed name is put back after a failed attempt, but the password field is left blank, so a
// password is not sent back in the page.
std::string LoginPage(const Site& site, std::string_view problem, std::string_view name) {
  std::string body = "<h1>Sign in</h1>\n";
  if (!problem.empty())
    body += "<p class=\"problem\" role=\"alert\">" + HtmlEscape(problem) + "</p>\n";
  body +=
      "<form method=\"post\" action=\"/login\">\n"
      "<label for=\"name\">User name</label>\n"
      "<input type=\"text\" id=\"name\" name=\"name\" maxlength=\"12\" "
      "autocomplete=\"username\" value=\"" +
      HtmlEscape(name) +
      "\">\n<label for=\"password\">Password</label>\n"
      "<input type=\"password\" id=\"password\" name=\"password\" maxlength=\"11\" "
      "autocomplete=\"current-password\">\n"
      "<button type=\"submit\">Sign in</button>\n</form>\n";
  return Document(site, "Sign in", body);
}

// Both texts are escaped here, so callers pass plain text; the title serves as page title and
// heading.
std::string ErrorPage(const Site& site, std::string_view title, std::string_view text) {
  return Document(site, title,
                  "<h1>" + HtmlEscape(title) + "</h1>\n<p role=\"alert\">" + HtmlEscape(text) +
                      "</p>\n<p><a href=\"/\">Search the catalogue</a></p>\n");
}

}  // namespace tomo::web
