/*
 * Looks fields up by exact name in a list scanned from the front; Get and Has both go through
 * Find.
 */
#include "formats/exchange/entry.h"

namespace tomo::exchange {

const std::string* Entry::Find(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return &v;
  }
  return nullptr;
}

const std::string& Entry::Get(std::string_view name) const {
  // Static, so the reference returned for an absent field stays valid.
  static const std::string kEmpty;
  const std::string* v = Find(name);
  return v ? *v : kEmpty;
}

bool Entry::Has(std::string_view name) const {
  return Find(name) != nullptr;
}

void Entry::Set(std::string_view name, std::string value) {
  for (auto& [n, v] : fields) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  // Appending may reallocate fields, invalidating pointers from Find.
  fields.emplace_back(std::string(name), std::move(value));
}

}  // namespace tomo::exchange
