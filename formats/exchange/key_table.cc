#include "formats/exchange/key_table.h"

#include <cstring>

namespace tomo::exchange {

std::uint64_t KeyTable::Hash(std::string_view text) {
  // Eight bytes a step, each step multiplied and folded; the length goes in first, so texts
  // that differ only in trailing zero bytes differ.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = text.size() * kMul;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, text.data() + i, text.size() - i);
  h = (h ^ w) * kMul;
  h ^= h >> 32;
  return h;
}

KeyTable::Slot& KeyTable::Find(std::string_view text, std::uint64_t h) {
  MakeRoom(1);
  const auto low = static_cast<std::uint32_t>(h);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Home(h);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.used) {
      s.used = true;
      s.hash = low;
      s.length = static_cast<std::uint32_t>(text.size());
      if (text.size() <= kInline) {
        std::memcpy(s.text, text.data(), text.size());
      } else {
        s.offset = arena_.size();
        arena_.append(text);
      }
      ++size_;
      return s;
    }
    if (s.hash == low && s.length == text.size() && TextOf(s) == text) return s;
  }
}

void KeyTable::MakeRoom(std::size_t more) {
  // At most three quarters of the slots used: probe runs stay short.
  std::size_t slots = slots_.empty() ? 1024 : slots_.size();
  while ((size_ + more) * 4 > slots * 3) slots *= 2;
  if (slots != slots_.size()) Grow(slots);
}

void KeyTable::Grow(std::size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    std::size_t i = Home(s.hash);
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace tomo::exchange
