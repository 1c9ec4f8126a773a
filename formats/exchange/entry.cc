#include "formats/exchange/entry.h"

namespace tomo::exchange {

const std::string& Entry::Get(std::string_view name) const {
  static const std::string kEmpty;
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return kEmpty;
}

bool Entry::Has(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.first == name) return true;
  }
  return false;
}

void Entry::Set(std::string_view name, std::string value) {
  for (auto& [n, v] : fields) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  fields.emplace_back(std::string(name), std::move(value));
}

}  // namespace tomo::exchange
