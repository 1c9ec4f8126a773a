/*
 * Packs key headers and B-tree pages into their disk form and back, and keeps each key's chain of
 * freed pages. Open and then ReadHeaders have to come first, because every page position is
 * computed from the column and slot size that ReadHeaders works out. ReadPage and WritePage share
 * the one buffer packed_, so a call overwrites what the last one left there. Giving out a page
 * changes the key header only in memory and sets header_dirty; WriteKeyHeader or WriteKeyHeaderRun
 * brings it to disk.
 */
#include "store/internal/index_file.h"

#include <algorithm>
#include <cstring>

#include "store/byte_order.h"
#include "store/internal/file_io.h"

namespace tomo::store {

void EncodeKeyHeader(const KeyHeader& h, std::uint8_t* out) {
  PutI32(out + 0, h.first_free_page);
  PutI32(out + 4, h.free_page_count);
  PutI32(out + 8, h.page_count);
  PutI32(out + 12, h.page_size);
  PutI32(out + 16, h.root_page);
  out[20] = h.allow_duplicates;
  out[21] = 0;
  PutI32(out + 22, h.entry_count);
}

// Nothing is checked here: ReadHeaders and ReloadKeyHeader check the page size, and GiveOutPage
// checks the page count and chain head when it uses them.
KeyHeader DecodeKeyHeader(const std::uint8_t* in) {
  KeyHeader h;
  h.first_free_page = GetI32(in + 0);
  h.free_page_count = GetI32(in + 4);
  h.page_count = GetI32(in + 8);
  h.page_size = GetI32(in + 12);
  h.root_page = GetI32(in + 16);
  // Any nonzero byte counts as true and becomes 1, so encoding the header again writes 1.
  h.allow_duplicates = in[20] != 0 ? 1 : 0;
  h.entry_count = GetI32(in + 22);
  return h;
}

Status KeyLengthOfPageSize(std::int32_t page_size, int* length) {
  // Worked in 64 bits so that a damaged size near the lower 32-bit limit cannot overflow. Size
  // 1184 gives 1184 - 564 = 620 and length 10; 600 leaves 36, which 62 does not divide; 564
  // divides but gives length 0, out of range.
  const std::int64_t over = std::int64_t{page_size} - PageSizeFor(0);
  if (over % kMaxItems != 0) return err::kPageSizeIncompatible;
  const std::int64_t l = over / kMaxItems;
  if (l < 1 || l > kKeyRoom) return err::kKeyLengthOutOfRange;
  *length = static_cast<int>(l);
  return kOk;
}

Status IndexFile::Create(const std::string& path, const std::vector<KeySpec>& keys) {
  std::uint64_t slot = 0;
  // Keys of length 10 and 4 make a slot of 1184 + 812 = 1996 bytes, with their headers at 0 and
  // 1184.
  for (const KeySpec& k : keys) slot += static_cast<std::uint64_t>(PageSizeFor(k.length));
  std::unique_ptr<platform::File> file;
  Status s = CreateNewFile(path, &file);
  if (s != kOk) return s;
  s = WriteZeros(*file, 0, slot);
  std::uint64_t column = 0;
  for (std::size_t i = 0; i < keys.size() && s == kOk; ++i) {
    KeyHeader h;
    h.page_size = PageSizeFor(keys[i].length);
    h.allow_duplicates = keys[i].duplicates ? 1 : 0;
    std::uint8_t bytes[kKeyHeaderSize];
    EncodeKeyHeader(h, bytes);
    s = WriteFully(*file, column, bytes, sizeof bytes);
    column += static_cast<std::uint64_t>(h.page_size);
  }
  // The file is closed after a failed write too, and the earlier error is the one reported.
  const Status closed = CloseFile(file);
  return s != kOk ? s : closed;
}

Status IndexFile::ReadHeaderAt(std::uint64_t offset, KeyHeader* h) {
  std::uint8_t bytes[kKeyHeaderSize];
  if (Status s = ReadFully(*file_, offset, bytes, sizeof bytes); s != kOk) return s;
  *h = DecodeKeyHeader(bytes);
  return kOk;
}

Status IndexFile::Open(const std::string& path) {
  path_ = path;
  keep_handler_ = std::make_unique<platform::KeepBusFaultHandler>();
  return OpenFile(path, &file_);
}

Status IndexFile::ReadHeaders(int key_count) {
  // Fresh KeyState values also rewind every cursor and clear the dirty flags, so unwritten header
  // changes must be out before this.
  keys_.assign(static_cast<std::size_t>(key_count), KeyState{});
  std::uint64_t column = 0;
  slots_in_use_ = 0;
  for (KeyState& k : keys_) {
    if (Status s = ReadHeaderAt(column, &k.header); s != kOk) return s;
    if (Status s = KeyLengthOfPageSize(k.header.page_size, &k.length); s != kOk) return s;
    k.column = column;
    column += static_cast<std::uint64_t>(k.header.page_size);
    // The keys share the slots, so the file reaches as far as the key with the highest page
    // number.
    slots_in_use_ = std::max(slots_in_use_, k.header.page_count);
  }
  slot_size_ = column;
  // Sized for the longest key, 62 * 30 + 564 = 2424 bytes; as the lengths were checked above, a
  // page of any key fits.
  packed_.assign(static_cast<std::size_t>(PageSizeFor(kKeyRoom)), 0);
  damaged = false;
  return kOk;
}

Status IndexFile::Close() {
  keep_handler_.reset();
  return CloseFile(file_);
}

// A page is copied out of the file's view where the file gives one (a local file: no read
// call per page, the cost of a small pool's many misses), else read by call.
Status IndexFile::ReadPacked(std::uint64_t offset, std::size_t size) {
  auto copy = [&](const std::uint8_t* view) { std::memcpy(packed_.data(), view, size); };
  switch (platform::ViewForReadKnown(*file_, offset, size, copy)) {
    case platform::ViewRead::kDone:
      return kOk;
    case platform::ViewRead::kCut:
      return err::kReadError;  // the page was cut off the file while it was copied
    case platform::ViewRead::kNoView:
      break;
  }
  return ReadFully(*file_, offset, packed_.data(), size);
}

Status IndexFile::ReadPage(int k, std::int32_t page, Page* out) {
  const KeyState& ks = key(k);
  const auto size = static_cast<std::size_t>(ks.header.page_size);
  if (Status s = ReadPacked(PagePosition(k, page), size); s != kOk) return s;
  const std::uint8_t* p = packed_.data();
  const int count = GetU16(p);
  out->leftmost = GetI32(p + 2);
  // Checked before the loop because items has room for exactly kMaxItems. A failure from here on
  // can leave *out partly filled, so the caller must not use it.
  if (count > kMaxItems) return err::kInconsistent;
  out->count = static_cast<std::uint16_t>(count);
  const std::int32_t limit = ks.header.page_count;
  const bool leaf = out->leftmost == 0;
  if (out->leftmost < 0 || out->leftmost > limit) return err::kInconsistent;
  const std::int32_t item_size = PackedItemSize(ks.length);
  for (int i = 0; i < count; ++i) {
    // With key length 10 an item takes 19 bytes, so the third item (i = 2) starts at 6 + 38 = 44.
    const std::uint8_t* q = p + kPageHeaderSize + i * item_size;
    Item& it = out->items[i];
    it.ref = GetI32(q);
    it.right = GetI32(q + 4);
    it.key.len = q[8];
    // A leaf has no children at all, an inner page a child beside every item.
    if (it.key.len > ks.length || (it.right == 0) != leaf || it.right < 0 || it.right > limit) {
      return err::kInconsistent;
    }
    // Bytes of the key beyond len keep what the buffer held before; comparisons read only the
    // first len bytes.
    std::copy(q + 9, q + 9 + it.key.len, it.key.bytes);
  }
  return kOk;
}

// The caller must keep count within kMaxItems and each key within this key's length, since neither
// is checked here and the padding below relies on both.
Status IndexFile::WritePage(int k, std::int32_t page, const Page& in) {
  const KeyState& ks = key(k);
  const std::int32_t item_size = PackedItemSize(ks.length);
  std::uint8_t* p = packed_.data();
  PutU16(p, in.count);
  PutI32(p + 2, in.leftmost);
  for (int i = 0; i < in.count; ++i) {
    std::uint8_t* q = p + kPageHeaderSize + i * item_size;
    const Item& it = in.items[i];
    PutI32(q, it.ref);
    PutI32(q + 4, it.right);
    q[8] = it.key.len;
    std::copy(it.key.bytes, it.key.bytes + it.key.len, q + 9);
    // packed_ still holds bytes of an earlier page, so the rest of the key field is zeroed rather
    // than written out as it is.
    std::fill(q + 9 + it.key.len, q + item_size, std::uint8_t{0});
  }
  // With 31 items of key length 10 this is 6 + 589 = 595 of the page's 1184 bytes. What lies
  // behind on disk stays stale, and the item count keeps readers away from it.
  const auto used = static_cast<std::size_t>(kPageHeaderSize + in.count * item_size);
  return WriteFully(*file_, PagePosition(k, page), p, used);
}

Status IndexFile::GiveOutPage(int k, std::int32_t* page) {
  KeyHeader& h = key(k).header;
  if (h.first_free_page != kNoPage) {
    if (h.first_free_page < 1 || h.first_free_page > h.page_count) return err::kInconsistent;
    std::uint8_t bytes[4];
    Status s = ReadFully(*file_, PagePosition(k, h.first_free_page), bytes, 4);
    if (s != kOk) return s;
    // The link is read and checked before the header changes, so a bad link or a failed read
    // leaves the chain as it was.
    const std::int32_t link = GetI32(bytes);
    if (link != kNoPage && (link < 1 || link > h.page_count)) return err::kInconsistent;
    *page = h.first_free_page;
    h.first_free_page = link;
    h.free_page_count = AddWrapping(h.free_page_count, -1);
    key(k).header_dirty = true;
    return kOk;
  }
  // At INT32_MAX the next page number would overflow.
  if (h.page_count < 0 || h.page_count == INT32_MAX) return err::kInconsistent;
  const std::int32_t next = h.page_count + 1;
  // Another key may have grown the file already: with 5 slots in use, a key at page 3 gets page 4
  // without a write, while a key at page 5 gets page 6 and slot 6 is appended.
  while (next > slots_in_use_) {
    // Slot 0 holds the headers, so the slot after the last one in use starts at (slots_in_use_ +
    // 1) slot sizes. The count rises only after the zeros are written, and a failed append is
    // simply repeated by the next call.
    const std::uint64_t at = static_cast<std::uint64_t>(slots_in_use_ + 1) * slot_size_;
    if (Status s = WriteZeros(*file_, at, slot_size_, kMaxTransfer); s != kOk) return s;
    ++slots_in_use_;
  }
  h.page_count = next;
  *page = next;
  key(k).header_dirty = true;
  return kOk;
}

Status IndexFile::ReadFreeLink(int k, std::int32_t page, std::int32_t* link) {
  std::uint8_t bytes[4];
  if (Status s = ReadFully(*file_, PagePosition(k, page), bytes, 4); s != kOk) return s;
  *link = GetI32(bytes);
  return kOk;
}

// The link goes straight to disk, past the page cache. A dirty buffer of this page must be
// forgotten, or its later write-out would overwrite the link with the item count and part of the
// leftmost child.
Status IndexFile::FreePage(int k, std::int32_t page) {
  KeyHeader& h = key(k).header;
  std::uint8_t bytes[4];
  PutI32(bytes, h.first_free_page);
  // Written before the header changes, so that a failure leaves the old chain intact.
  if (Status s = WriteFully(*file_, PagePosition(k, page), bytes, 4); s != kOk) return s;
  h.first_free_page = page;
  h.free_page_count = AddWrapping(h.free_page_count, 1);
  key(k).header_dirty = true;
  return kOk;
}

Status IndexFile::WriteKeyHeader(int k) {
  KeyState& ks = key(k);
  std::uint8_t bytes[kKeyHeaderSize];
  EncodeKeyHeader(ks.header, bytes);
  // After a failed write the header stays dirty and a later write-out tries again.
  if (Status s = WriteFully(*file_, ks.column, bytes, sizeof bytes); s != kOk) return s;
  ks.header_dirty = false;
  ks.written_this_lock = true;
  return kOk;
}

Status IndexFile::WriteKeyHeaderRun(int first, int last) {
  if (first == last) return WriteKeyHeader(first);
  const std::uint64_t begin = key(first).column;
  // Runs from the first header to the end of the last: for lengths 10 and 4 that is 1184 + 26 =
  // 1210 bytes. The zero fill matters, because the gaps between the headers are written too.
  std::vector<std::uint8_t> bytes(key(last).column + kKeyHeaderSize - begin, 0);
  for (int k = first; k <= last; ++k) {
    EncodeKeyHeader(key(k).header, bytes.data() + (key(k).column - begin));
  }
  if (Status s = WriteFully(*file_, begin, bytes.data(), bytes.size()); s != kOk) return s;
  for (int k = first; k <= last; ++k) {
    key(k).header_dirty = false;
    key(k).written_this_lock = true;
  }
  return kOk;
}

Status IndexFile::ReloadKeyHeader(int k) {
  KeyState& ks = key(k);
  KeyHeader h;
  if (Status s = ReadHeaderAt(ks.column, &h); s != kOk) return s;
  int length = 0;
  if (Status s = KeyLengthOfPageSize(h.page_size, &length); s != kOk) return s;
  // Columns and slot size were computed from the lengths at ReadHeaders, so a changed length would
  // misplace the pages of this and the other keys.
  if (length != ks.length) return err::kPageSizeIncompatible;
  // Replaces the copy in memory, dropping any header change not yet written; the cursor is left
  // alone.
  ks.header = h;
  ks.header_dirty = false;
  // Keeps GiveOutPage from appending, and so zeroing, slots that this header shows to be in use
  // already.
  RaiseSlotsInUse(h.page_count);
  return kOk;
}

Status IndexFile::Sync() {
  return file_ ? SyncFile(*file_) : kOk;
}

}  // namespace tomo::store
