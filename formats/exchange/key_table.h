// A set of byte strings, each with a mark and a count, for the citation keys of one export:
// open addressing over a power-of-two table of slots (hash, offset, length, count, mark),
// the texts themselves one after another in one arena. A lookup hashes the text once and
// compares bytes only where the hashes agree. Nothing is ever removed; a slot's reference stays
// good while the slots added after it fit the room made (MakeRoom) before it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tomo::exchange {

class KeyTable {
 public:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t offset = 0;  // in the arena
    std::size_t length = 0;
    std::size_t count = 0;  // the caller's
    bool marked = false;    // the caller's
    bool used = false;
  };

  // Grows the table, when needed, so that `more` texts can be added without growing it.
  void MakeRoom(std::size_t more);
  // The slot of text, added (count 0, not marked) when it is not there yet; hash is
  // Hash(text), when the caller has it already.
  Slot& Find(std::string_view text) { return Find(text, Hash(text)); }
  Slot& Find(std::string_view text, std::uint64_t hash);
  std::size_t size() const { return size_; }

  static std::uint64_t Hash(std::string_view text);

 private:
  void Grow(std::size_t slots);

  std::vector<Slot> slots_;
  std::string arena_;
  std::size_t size_ = 0;
};

}  // namespace tomo::exchange
