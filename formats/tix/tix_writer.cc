/*
 * Turns a record into TIX text and holds the tag table that the reader uses too. The writer walks
 * the table in order, and the reader matches line prefixes against it and stores each value at the
 * matching row's index.
 */
#include "formats/tix/tix.h"

namespace tomo::tix {
namespace {

using records::Describe;
using records::Field;
using records::NoteField;

}  // namespace

const std::array<TixTag, kTixTagCount>& TixTags() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::array<TixTag, kTixTagCount> tags = [] {
    struct Row {
      std::string_view prefix;
      Field field;
      bool written;
    };
    // Too many rows fail to compile, but too few compile and leave trailing entries with an empty
    // prefix.
    const std::array<Row, kTixTagCount> rows = {{
        {"A1: ", Field::kAuthor1, true},    {"A2: ", Field::kAuthor2, true},
        {"T1: ", Field::kTitle1, true},     {"T2: ", Field::kTitle2, true},
        {"T3: ", Field::kTitle3, true},     {"PB: ", Field::kPublisher1, true},
        {"P2: ", Field::kPublisher2, true}, {"CL: ", Field::kLocation, true},
        {"SU: ", Field::kSubject, true},    {"DE: ", Field::kKeywords, true},
        {"DT: ", Field::kCreated, true},    {"N1: ", NoteField(1), true},
        {"N2: ", NoteField(2), true},       {"N3: ", NoteField(3), true},
        {"N4: ", NoteField(4), true},       {"N5: ", NoteField(5), true},
        {"N6: ", NoteField(6), true},       {"N7: ", NoteField(7), true},
        {"N8: ", NoteField(8), true},       {"N9: ", NoteField(9), true},
        {"N0: ", NoteField(10), true},      {"LI: ", Field::kLiCode, false},
        {"VL: ", Field::kValue, false},
    }};
    std::array<TixTag, kTixTagCount> out{};
    for (std::size_t i = 0; i < kTixTagCount; ++i) {
      // 40 characters of six bits make 240 bits, which is 30 bytes.
      const Row& r = rows[i];
      // LI is kept as typed up to what 30 packed bytes hold; every other tag to its field.
      std::size_t width = r.field == Field::kLiCode ? kTixLiChars : Describe(r.field).max_length;
      out[i] = TixTag{r.prefix, r.field, width, r.written};
    }
    return out;
  }();
  return tags;
}

WriteStatus WriteTixHead(ByteSink& sink) {
  // The reader discards the first line; in mid-file this one would end a record and add a blank
  // one.
  std::string line(kTixEndLine);
  line.append(kLineEnd);
  return sink.Write(line);
}

std::string TixRecordText(const records::BibRecord& r) {
  std::string out;
  for (const TixTag& tag : TixTags()) {
    if (!tag.written) continue;
    std::string text = r.Text(tag.field);
    // With nothing to write, only the closing line remains, and it reads back as a record holding
    // just that day's date.
    if (text.empty()) continue;
    out.append(tag.prefix);
    out.append(text);
    out.append(kLineEnd);
  }
  out.append(kTixEndLine);
  out.append(kLineEnd);
  return out;
}

WriteStatus WriteTixRecord(ByteSink& sink, const records::BibRecord& r) {
  return sink.Write(TixRecordText(r));
}

}  // namespace tomo::tix
