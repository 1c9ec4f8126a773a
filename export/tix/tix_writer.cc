/*
 * Holds the table of TIX tags and writes records as tagged lines from it. The table's order is the
 * order of the lines in the file, and its written and needs columns decide which fields appear. A
 * file is made by one call of WriteTixHead followed by WriteTixRecord for each record; the end
 * line stands before the first record and after each one, so two records give three end lines.
 */
#include "export/tix/tix.h"

namespace tomo::tix {
namespace {

using records::Describe;
using records::Field;
using records::NoteField;

}  // namespace

// Built once, at the first call, and shared from then on. The prefixes point at string literals,
// so they outlive the local rows they are copied from.
const std::array<TixTag, kTixTagCount>& TixTags() {
  static const std::array<TixTag, kTixTagCount> tags = [] {
    struct Row {
      std::string_view prefix;
      Field field;
      // False for LI and VL: they have an entry in the table, but TixRecordText passes over them.
      bool written;
      // The field that must be non-empty for this one to be written.
      std::optional<Field> needs;
    };
    const std::array<Row, kTixTagCount> rows = {{
        {"A1: ", Field::kAuthor1, true, std::nullopt},
        {"A2: ", Field::kAuthor2, true, Field::kAuthor1},
        {"T1: ", Field::kTitle1, true, std::nullopt},
        {"T2: ", Field::kTitle2, true, Field::kTitle1},
        {"T3: ", Field::kTitle3, true, Field::kTitle1},
        {"PB: ", Field::kPublisher1, true, std::nullopt},
        {"P2: ", Field::kPublisher2, true, Field::kPublisher1},
        {"CL: ", Field::kLocation, true, std::nullopt},
        {"SU: ", Field::kSubject, true, std::nullopt},
        {"DE: ", Field::kKeywords, true, std::nullopt},
        {"DT: ", Field::kCreated, true, std::nullopt},
        {"N1: ", NoteField(1), true, std::nullopt},
        {"N2: ", NoteField(2), true, std::nullopt},
        {"N3: ", NoteField(3), true, std::nullopt},
        {"N4: ", NoteField(4), true, std::nullopt},
        {"N5: ", NoteField(5), true, std::nullopt},
        {"N6: ", NoteField(6), true, std::nullopt},
        {"N7: ", NoteField(7), true, std::nullopt},
        {"N8: ", NoteField(8), true, std::nullopt},
        {"N9: ", NoteField(9), true, std::nullopt},
        {"N0: ", NoteField(10), true, std::nullopt},
        {"LI: ", Field::kLiCode, false, std::nullopt},
        {"VL: ", Field::kValue, false, std::nullopt},
    }};
    std::array<TixTag, kTixTagCount> out{};
    for (std::size_t i = 0; i < kTixTagCount; ++i) {
      const Row& r = rows[i];
      // LI is kept as typed up to what 30 packed bytes hold; every other tag to its field.
      std::size_t width = r.field == Field::kLiCode ? kTixLiChars : Describe(r.field).max_length;
      out[i] = TixTag{r.prefix, r.field, width, r.written, r.needs};
    }
    return out;
  }();
  return tags;
}

WriteStatus WriteTixHead(ByteSink& sink) {
  std::string line(kTixEndLine);
  line.append(kLineEnd);
  return sink.Write(line);
}

std::string TixRecordText(const records::BibRecord& r) {
  std::string out;
  for (const TixTag& tag : TixTags()) {
    if (!tag.written) continue;
    std::string text = r.Text(tag.field);
    if (text.empty()) continue;
    // A second author without a first is left out, so a record with just Author2 and Title1 gives
    // a T1 line and the end line.
    if (tag.needs && r.Text(*tag.needs).empty()) continue;
    out.append(tag.prefix);
    out.append(text);
    out.append(kLineEnd);
  }
  // Written even for a record whose fields are all empty, so each record still closes with its own
  // end line.
  out.append(kTixEndLine);
  out.append(kLineEnd);
  return out;
}

WriteStatus WriteTixRecord(ByteSink& sink, const records::BibRecord& r) {
  return sink.Write(TixRecordText(r));
}

}  // namespace tomo::tix
