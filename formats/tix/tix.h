// TIX, the labelled exchange format of bibliographic records ("Tomo Import eXport", *.TIX).
//
// File layout (text lines ending CR LF, field text byte for byte, no quoting or escaping):
//
//   **                      head line, written once when a file is created
//   A1: Jones, Mary         tag line: two tag characters, ':', one blank, the field text
//   T1: Catalogues in practice
//   DT: 05Mar93
//   **                      end of one record
//
// Tags in writing order: A1 A2 T1 T2 T3 PB P2 CL SU DE DT N1..N9 N0 (note 10). Empty fields
// get no line; a second line is written also when its first is empty (P2 without PB: records
// read from TIX have them, and the reader takes tags in any order). LI (the LiCode, read
// only) and VL (Value, read only) are never written.
//
// Reading accepts more than the writer produces:
//   * The first line is discarded whatever it holds.
//   * A line ends at CR LF, at a lone LF or at a lone CR (old files); the end of the file ends
//     a last line without a line end. Every other byte, NUL included, is field text.
//   * A line is cut at 255 bytes (the rest of it is lost) before it is looked at.
//   * A line that is "**" itself (blanks, tabs and CRs around it allowed) ends the record: the
//     collected values become one record and collection starts again empty.
//   * A line starting with one of the 23 prefixes "A1: " .. "N0: ", "LI: ", "VL: " (capitals,
//     colon, blank) sets that tag's value, cut to its field's width, whatever the value holds
//     ("N1: see ** below" is a note line); a later line of the same tag replaces it. Every
//     other line is ignored (a line with "**" and other text in it among them).
//   * Tag lines after the last "**" line are discarded.
//   * The record: zero-filled; LiCode := Pack6(LI value, 30); the other fields from their
//     tags; Created := the DT value or, when that is empty, today's date ("ddnnnyy").
// So a round trip through TIX keeps every field except Value, LiCode and OwnerStamp (and a
// field text containing a line-end byte, which ends its line on reading).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/tix/byte_io.h"
#include "records/bibrecord.h"

namespace tomo::tix {

inline constexpr std::string_view kTixEndLine = "**";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::size_t kTixMaxLine = 255;
inline constexpr std::size_t kTixLiChars = 40;           // 30 bytes of six-bit codes
inline constexpr std::size_t kTixReadBlock = 64 * 1024;  // bytes per read of the source

struct TixTag {
  std::string_view prefix;  // "A1: "
  records::Field field;
  std::size_t width;  // characters kept on reading
  bool written;       // LI and VL are only read
};
inline constexpr std::size_t kTixTagCount = 23;
// The tags in writing order, then LI and VL.
const std::array<TixTag, kTixTagCount>& TixTags();

// ---- writing ------------------------------------------------------------------------------

// Writes the "**" head line. Used when a TIX file is created, never when appending.
WriteStatus WriteTixHead(ByteSink& sink);
// Writes one record's tag lines and its closing "**" line in one write. Pre: the record is
// live (callers skip deleted slots).
WriteStatus WriteTixRecord(ByteSink& sink, const records::BibRecord& r);
// The text WriteTixRecord writes.
std::string TixRecordText(const records::BibRecord& r);

// ---- reading ------------------------------------------------------------------------------

// The values collected for one record, by tag (index into TixTags()).
struct TixFields {
  std::array<std::string, kTixTagCount> values;
  void Clear() {
    for (std::string& v : values) v.clear();  // the strings keep their room for the next record
  }
};

// Whether a line (without its line end, already cut to 255) ends a record: "**" with nothing
// but blanks, tabs or CRs around it.
bool IsTixEndLine(std::string_view line);
// Applies one line (without its line end, already cut to 255) to the collected values: true
// when it is a tag line, whatever its value holds.
bool ApplyTixLine(TixFields& fields, std::string_view line);
// The record made from collected values at a "**" line; today is used when DT is empty.
records::BibRecord BuildTixRecord(const TixFields& fields, std::string_view today);
// Convenience: a record from tag/value pairs such as {"A1", "Jones"} (unknown tags ignored).
records::BibRecord BuildTixRecord(const std::vector<std::pair<std::string, std::string>>& tags,
                                  std::string_view today);

// Reads records from a TIX byte source one at a time, holding one block of the source in
// memory (never the whole file). The source must outlive the reader.
class TixReader {
 public:
  enum class Result { kRecord, kEnd, kError };
  using TodayFn = std::function<std::string()>;

  explicit TixReader(ByteSource& source, TodayFn today = records::Today,
                     std::size_t block_size = kTixReadBlock);

  // kRecord with *out set to the next record; kEnd when the source is exhausted (values
  // collected after the last "**" are dropped); kError when the source failed: error() tells
  // the DOS error and every later call gives kError again.
  Result Next(records::BibRecord* out);
  platform::DosError error() const { return error_; }

 private:
  enum class LineResult { kLine, kEnd, kError };
  LineResult NextLine(std::string* line);

  ByteSource& source_;
  TodayFn today_;
  std::vector<char> block_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool after_cr_ = false;  // the last line ended at a CR: an LF right after it belongs to it
  bool at_end_ = false;
  bool head_read_ = false;
  platform::DosError error_ = platform::DosError::kNone;
  TixFields fields_;
};

}  // namespace tomo::tix
