// A set of byte strings, each with a mark and a count, for the citation keys of one export:
// open addressing over a power-of-two table of 32-byte slots (hash, count, length, mark, and
// the text itself when it has at most 16 bytes, else its place in one arena that holds the
// longer texts one after another). A lookup hashes the text once and compares bytes only
// where the hashes agree. Nothing is ever removed; a slot's reference stays good while the
// slots added after it fit the room made (MakeRoom) before it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tomo::exchange {

class KeyTable {
 public:
  static constexpr std::size_t kInline = 16;  // texts up to this long live in their slot

  struct Slot {
    std::uint32_t hash = 0;    // the hash's low half, which chooses the slot
    std::uint32_t count = 0;   // the caller's
    std::uint32_t length = 0;  // of the text
    bool marked = false;       // the caller's
    bool used = false;
    union {
      char text[kInline];
      std::uint64_t offset;  // in the arena, for a longer text
    };
    Slot() : text{} {}
  };

  // Grows the table, when needed, so that `more` texts can be added without growing it.
  void MakeRoom(std::size_t more);
  // The slot of text, added (count 0, not marked) when it is not there yet; hash is
  // Hash(text), when the caller has it already.
  Slot& Find(std::string_view text) { return Find(text, Hash(text)); }
  Slot& Find(std::string_view text, std::uint64_t hash);
  // Asks the processor for the slot a text of this hash starts its search at (a hint only).
  void Prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(hash)]);
  }
  std::size_t size() const { return size_; }

  static std::uint64_t Hash(std::string_view text);

 private:
  // Where the search for a hash starts (the table has at most 2^32 slots).
  std::size_t Home(std::uint64_t hash) const {
    return static_cast<std::uint32_t>(hash) & (slots_.size() - 1);
  }
  std::string_view TextOf(const Slot& s) const {
    return s.length <= kInline ? std::string_view(s.text, s.length)
                               : std::string_view(arena_.data() + s.offset, s.length);
  }
  void Grow(std::size_t slots);

  std::vector<Slot> slots_;
  std::string arena_;
  std::size_t size_ = 0;
};

}  // namespace tomo::exchange
