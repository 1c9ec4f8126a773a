/*
 * Implements appending sinks and sequential sources over strings and open files, and the detection
 * of UTF-16 text. The file classes keep their own offset and move it by the bytes actually
 * transferred, even when the call fails. HeadSource buffers the start of another source for
 * inspection, then replays those bytes before reading on.
 */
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
    // If Size fails, positioned_ stays false and the next write asks again.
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

std::string_view Utf16Encoding(std::string_view head) {
  if (head.starts_with("\xFF\xFE")) return "UTF-16LE";
  if (head.starts_with("\xFE\xFF")) return "UTF-16BE";
  constexpr std::size_t kLeastPairs = 2;
  std::size_t pairs = 0, low_nul = 0, high_nul = 0;  // NUL second (LE) or first (BE)
  for (std::size_t i = 0; i + 1 < head.size(); i += 2, ++pairs) {
    const bool first = head[i] == '\0', second = head[i + 1] == '\0';
    if (second && !first) ++low_nul;
    if (first && !second) ++high_nul;
  }
  if (pairs < kLeastPairs) return {};
  // In a full head of 256 pairs, 231 must match: 2310 >= 2304, while 2300 is too few.
  if (low_nul * 10 >= pairs * 9) return "UTF-16LE";
  if (high_nul * 10 >= pairs * 9) return "UTF-16BE";
  return {};
}

std::string_view HeadSource::head() {
  if (!read_) {
    read_ = true;
    head_.resize(kEncodingHead);
    std::size_t got = 0;
    // One Read may return less than asked, so this repeats until the head is full, the data ends
    // or an error comes.
    while (got < head_.size()) {
      head_result_ = inner_.Read(head_.data() + got, head_.size() - got);
      got += head_result_.transferred;
      if (!head_result_.ok() || head_result_.transferred == 0) break;
    }
    head_.resize(got);
  }
  return head_;
}

platform::IoResult HeadSource::Read(void* buffer, std::size_t n) {
  head();
  if (served_ < head_.size()) {
    const std::size_t count = std::min(n, head_.size() - served_);
    std::memcpy(buffer, head_.data() + served_, count);
    served_ += count;
    return {platform::DosError::kNone, count};
  }
  // An error met while filling the head is held back until the buffered bytes are served, then
  // returned on every further call.
  if (!head_result_.ok()) return {head_result_.error, 0};
  return inner_.Read(buffer, n);
}

}  // namespace tomo::tix
