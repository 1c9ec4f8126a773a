// Every read of the checker: a failed read or one that came back short inside the file is a
// finding of its own.
#include "store/check/internal/checker_parts.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tomo::store::check::internal {

// Every read goes through here: a failing read (not a short one) is a finding of its own, so
// a check that could not read everything never reports a sound fileblock.
pf::IoResult Checker::ReadAt(pf::File& f, std::uint64_t at, void* buf, std::size_t n) {
  pf::IoResult r = f.ReadAt(at, buf, n);
  const bool isData = &f == data_.get();
  const std::uint64_t size = isData ? dataSize_ : indexSize_;
  const std::string where = (isData ? files_.data : files_.index) + ": read of " +
                            Num(static_cast<std::int64_t>(n)) + " bytes at offset " +
                            Num(static_cast<std::int64_t>(at));
  if (!r.ok()) {
    Add(Fault::kReadError, where + " failed (DOS error " + Num(static_cast<int>(r.error)) + ")");
  } else if (r.transferred < n && at + r.transferred < size) {
    Add(Fault::kReadError, where + " came back short inside the file");
  }
  return r;
}

bool Checker::ReadExact(pf::File& f, std::uint64_t at, void* buf, std::size_t n) {
  pf::IoResult r = ReadAt(f, at, buf, n);
  return r.ok() && r.transferred == n;
}

bool Checker::ReadPage(const KeyHeader& h, std::int32_t page, Page& out) {
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(h.pageSize));
  if (!ReadExact(*index_, PageOffset(h, page), raw.data(), raw.size())) {
    report_.notes.push_back("index file: page " + Num(page) + " could not be read");
    return false;
  }
  out.count = Get16(raw.data());
  out.leftmost = Get32(raw.data() + 2);
  if (out.count > kMaxItems) return true;
  out.items.resize(static_cast<std::size_t>(out.count));
  for (int i = 0; i < out.count; ++i) {
    const std::uint8_t* p = raw.data() + kPageHeaderBytes + i * ItemBytes(h.keyLength);
    Item& it = out.items[i];
    it.ref = Get32(p);
    it.child = Get32(p + 4);
    it.keyLengthByte = p[8];
    const int n = std::min(it.keyLengthByte, h.keyLength);
    it.key.assign(reinterpret_cast<const char*>(p + 9), static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tomo::store::check::internal
