#include "formats/tix/byte_io.h"

#include <algorithm>
#include <cstring>

namespace tomo::tix {

WriteStatus StringSink::Write(std::string_view bytes) {
  out_.append(bytes);
  return {};
}

WriteStatus FileAppendSink::Write(std::string_view bytes) {
  if (!positioned_) {
    platform::DosError e = file_.Size(&offset_);
    if (e != platform::DosError::kNone) return {e, false};
    positioned_ = true;
  }
  platform::IoResult r = file_.WriteAt(offset_, bytes.data(), bytes.size());
  offset_ += r.transferred;
  if (!r.ok()) return {r.error, false};
  return {platform::DosError::kNone, r.transferred < bytes.size()};
}

platform::IoResult StringSource::Read(void* buffer, std::size_t n) {
  std::size_t count = std::min(n, data_.size() - pos_);
  if (count > 0) std::memcpy(buffer, data_.data() + pos_, count);
  pos_ += count;
  return {platform::DosError::kNone, count};
}

platform::IoResult FileSource::Read(void* buffer, std::size_t n) {
  platform::IoResult r = file_.ReadAt(offset_, buffer, n);
  offset_ += r.transferred;
  return r;
}

}  // namespace tomo::tix
