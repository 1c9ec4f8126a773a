#include "formats/tix/tix.h"

#include <algorithm>
#include <cstring>

namespace tomo::tix {
namespace {

using records::BibRecord;
using records::Field;

constexpr std::size_t kPrefixLength = 4;  // two tag characters, ':', blank
constexpr std::size_t kLiBytes = 30;

}  // namespace

bool IsTixEndLine(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r";
  const std::size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return false;
  const std::size_t last = line.find_last_not_of(kBlanks);
  return line.substr(first, last + 1 - first) == kTixEndLine;
}

bool ApplyTixLine(TixFields& fields, std::string_view line) {
  if (line.size() < kPrefixLength) return false;
  const auto& tags = TixTags();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (line.substr(0, kPrefixLength) == tags[i].prefix) {
      fields.values[i].assign(line.substr(kPrefixLength, tags[i].width));
      return true;
    }
  }
  return false;
}

BibRecord BuildTixRecord(const TixFields& fields, std::string_view today) {
  BibRecord r;
  const auto& tags = TixTags();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::string& value = fields.values[i];
    if (tags[i].field == Field::kLiCode) {
      r.SetText(Field::kLiCode, records::Pack6(value, kLiBytes));
    } else if (tags[i].field == Field::kCreated && value.empty()) {
      r.SetText(Field::kCreated, today);
    } else {
      r.SetText(tags[i].field, value);
    }
  }
  return r;
}

BibRecord BuildTixRecord(const std::vector<std::pair<std::string, std::string>>& tags,
                         std::string_view today) {
  TixFields fields;
  for (const auto& [tag, value] : tags) {
    std::string line = tag + ": " + value;
    ApplyTixLine(fields, std::string_view(line).substr(0, kTixMaxLine));
  }
  return BuildTixRecord(fields, today);
}

TixReader::TixReader(ByteSource& source, TodayFn today, std::size_t block_size)
    : source_(source), today_(std::move(today)), block_(std::max<std::size_t>(block_size, 1)) {}

TixReader::LineResult TixReader::NextLine(std::string* line) {
  line->clear();
  bool started = false;  // a byte of this line was seen (an empty line still counts when ended)
  for (;;) {
    if (pos_ == len_) {
      if (at_end_) return started ? LineResult::kLine : LineResult::kEnd;
      platform::IoResult r = source_.Read(block_.data(), block_.size());
      if (!r.ok()) {
        error_ = r.error;
        return LineResult::kError;
      }
      pos_ = 0;
      len_ = r.transferred;
      if (len_ == 0) {
        at_end_ = true;
        continue;
      }
    }
    if (after_cr_) {
      after_cr_ = false;
      if (block_[pos_] == '\n') {  // the LF of a CR LF pair
        ++pos_;
        continue;
      }
    }
    // The bytes up to the next line end go in at once (kept to kTixMaxLine), looked for in
    // pieces of a line's length, so a file without LFs is not searched to the block's end for
    // every line.
    const char* begin = block_.data() + pos_;
    const char* limit = begin + std::min(len_ - pos_, kTixMaxLine + 1);
    const char* stop = static_cast<const char*>(std::memchr(begin, '\n', limit - begin));
    if (stop == nullptr) stop = limit;
    if (const void* cr = std::memchr(begin, '\r', stop - begin))
      stop = static_cast<const char*>(cr);
    if (stop != begin) {
      started = true;
      const std::size_t room = kTixMaxLine - std::min(line->size(), kTixMaxLine);
      line->append(begin, std::min(static_cast<std::size_t>(stop - begin), room));
    }
    pos_ += static_cast<std::size_t>(stop - begin);
    if (stop == limit) continue;  // no line end in this piece
    ++pos_;
    if (*stop == '\r') after_cr_ = true;
    return LineResult::kLine;
  }
}

TixReader::Result TixReader::Next(BibRecord* out) {
  if (error_ != platform::DosError::kNone) return Result::kError;
  std::string line;
  if (!head_read_) {
    LineResult head = NextLine(&line);
    if (head == LineResult::kError) return Result::kError;
    if (head == LineResult::kEnd) return Result::kEnd;
    head_read_ = true;
  }
  for (;;) {
    LineResult r = NextLine(&line);
    if (r == LineResult::kError) return Result::kError;
    if (r == LineResult::kEnd) {
      fields_.Clear();  // tag lines after the last "**" make no record
      return Result::kEnd;
    }
    if (IsTixEndLine(line)) {
      *out = BuildTixRecord(fields_, today_());
      fields_.Clear();
      return Result::kRecord;
    }
    ApplyTixLine(fields_, line);
  }
}

}  // namespace tomo::tix
