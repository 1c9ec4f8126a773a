/*
 * Turns search results, records and keyword slices into compact JSON text ending in a newline. The
 * public functions build a tree from data already fetched, sharing the helpers for records and
 * near-match slots, and end in one dump step. No state is kept between calls.
 */
#include "web/api.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "formats/exchange/text_codec.h"
#include "web/fields.h"
#include "web/pages.h"

namespace tomo::web {
namespace {

using nlohmann::json;

// The description is stored last, so it would replace a query field of the same name.
json QueryJson(const WebQuery& q) {
  json j = json::object();
  for (const auto& [name, value] : QueryFields(q)) j[name] = value;
  j["description"] = DescribeQuery(q);
  return j;
}

json RecordObject(store::RecNo n, const records::BibRecord& r) {
  json fields = json::object();
  for (const ShownField& f : kShownFields) fields[std::string(f.api_name)] = FieldText(r, f.field);
  return {{"number", n},
          {"fields", fields},
          {"owner", OwnerText(r)},
          {"keywords", IndexedKeywords(r)},
          {"citation", BriefLine(r)}};
}

// Empty slots are skipped, so the array can be shorter than kNearMatchSlots.
json SlotList(const std::array<std::string, search::kNearMatchSlots>& slots) {
  json list = json::array();
  for (const std::string& s : slots)
    if (!s.empty()) list.push_back(exchange::Cp437ToUtf8(s));
  return list;
}

std::string Dump(const json& j) {
  // Every string here is valid UTF-8 (code page 437 converted); replace guards the rest.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

// The page number is capped: page 9 of 3 is reported as 3, while the matches stay those of the
// window passed in.
std::string SearchJson(const WebQuery& q, const SearchResult& r) {
  const std::size_t pages = PageCount(r.total);
  json matches = json::array();
  for (const Match& m : r.window) matches.push_back(RecordObject(m.number, m.record));
  json j = {{"query", QueryJson(q)},
            {"total", r.total},
            {"limit_exceeded", r.limit_exceeded},
            {"page", std::min(q.page, pages)},
            {"pages", pages},
            {"page_size", kPageSize},
            {"matches", matches}};
  if (r.near)
    j["near"] = {{"before", SlotList(r.near->before)}, {"after", SlotList(r.near->after)}};
  return Dump(j);
}

std::string RecordJson(store::RecNo n, const records::BibRecord& r) {
  return Dump(RecordObject(n, r));
}

std::string KeywordsJson(const KeywordSlice& slice) {
  json list = json::array();
  for (const KeywordCount& k : slice.keywords)
    list.push_back({{"keyword", exchange::Cp437ToUtf8(k.keyword)}, {"entries", k.entries}});
  json j = {{"keywords", list}};
  // An empty next key becomes null, not an empty string.
  j["next"] = slice.next.empty() ? json(nullptr) : json(exchange::Cp437ToUtf8(slice.next));
  return Dump(j);
}

// Members come out sorted by name: 404 with "gone" gives
// {"error":{"message":"gone","status":404}}.
std::string ErrorJson(int status, std::string_view text) {
  return Dump({{"error", {{"status", status}, {"message", std::string(text)}}}});
}

}  // namespace tomo::web
