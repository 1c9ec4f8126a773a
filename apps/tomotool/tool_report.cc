// tomotool report: the Export menu's outputs written by the command line.
#include "apps/tomotool/tool_parts.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "cli/arguments.h"
#include "export/citation/citation.h"
#include "export/export_run.h"
#include "export/writers.h"
#include "formats/exchange/text_codec.h"
#include "formats/tix/tix.h"
#include "platform/file_system.h"

namespace tomo::tomotool {
namespace {

// ---- report -------------------------------------------------------------------------------

constexpr std::string_view kReportHelp =
    "tomotool report NAME KIND FILE [OPTIONS]: one of the Export menu's outputs, the same bytes\n"
    "tomonet writes (CR LF line ends, code page 437). FILE - writes to standard output.\n"
    "KIND: author (all records as citations, author-title order), title (title order),\n"
    "  authorlist, titlelist (the brief lists), atl (author-title-location lines),\n"
    "  keywords (with counts), delimited (twenty quoted fields, record-number order),\n"
    "  tix (TIX, author-title order), user (selected fields), bibliography.\n"
    "user:         --fields DIGITS (1..8, default 12)  --sort 1|2  --layout A..E\n"
    "bibliography: --field author|title|publisher|location|subject|keywords|note|full (or 1..8)\n"
    "              --text TEXT (any case, anywhere; empty: every record)\n"
    "              --type full|annotated|brief|labelled  --style ascii|wp\n"
    "              --tab | --no-tab (WP: a TAB before the author and note 1; default none)\n";

// Writes to an output stream (FILE "-"); a failed stream is a failed write.
class StreamSink final : public tix::ByteSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  tix::WriteStatus Write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A stream's error state stays set until it is cleared, so after one failed write the
    // following calls report failure too, even if the device has recovered.
    if (!out_) return {pf::DosError::kGeneralFailure, false};
    return {};
  }

 private:
  // Held by reference: the stream must outlive the sink. Report keeps to this by making the sink a
  // local over io.out.
  std::ostream& out_;
};

std::optional<char> BibliographyField(std::string_view v) {
  // The order is part of the result, because a name's place gives its digit: "subject" at index 4
  // becomes '5', the same as typing 5. Moving a name changes what the digits mean.
  static constexpr std::array<std::string_view, 8> kNames = {
      "author", "title", "publisher", "location", "subject", "keywords", "note", "full"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The match is exact and in lower case; an empty value, "9" or "Author" falls through to
    // nullopt.
    if (v == kNames[i] || (v.size() == 1 && v[0] == static_cast<char>('1' + i))) {
      return static_cast<char>('1' + i);
    }
  }
  return std::nullopt;
}

// The single letters are accepted in capitals only: "F" is full, "f" is refused.
std::optional<exports::BibRecordType> BibliographyType(std::string_view v) {
  if (v == "full" || v == "F") return exports::BibRecordType::kFull;
  if (v == "annotated" || v == "A") return exports::BibRecordType::kAnnotated;
  if (v == "brief" || v == "B") return exports::BibRecordType::kBrief;
  if (v == "labelled" || v == "L") return exports::BibRecordType::kLabelled;
  return std::nullopt;
}

// A name added here also needs a branch in TakeReportOption, or it parses and is then refused
// there as a bad option.
constexpr cli::Option kReportOptions[] = {
    {"--tab", cli::Takes::kNothing, "", ""},  {"--no-tab", cli::Takes::kNothing, "", ""},
    {"--fields", cli::Takes::kValue, "", ""}, {"--sort", cli::Takes::kValue, "", ""},
    {"--layout", cli::Takes::kValue, "", ""}, {"--field", cli::Takes::kValue, "", ""},
    {"--text", cli::Takes::kValue, "", ""},   {"--type", cli::Takes::kValue, "", ""},
    {"--style", cli::Takes::kValue, "", ""},
};

// What the report's options ask for beside the request itself.
struct ReportStyle {
  // Kept apart from the request until all options are read, because the final style depends on the
  // record type as well and the two options may come in either order.
  bool wp = false;
  // The WP style's TAB before the author (and note line 1), the generator's "TAB before the
  // author?": off unless --tab asks for it; the last of --tab and --no-tab counts.
  std::optional<bool> tab;
};

// One option into the request; false with the reason in why.
bool TakeReportOption(const cli::Argument& a, exports::ExportRequest& r, ReportStyle& style,
                      std::string& why) {
  // a.option must not be null here; ReportOptions parses with plain words refused.
  const std::string_view o = a.option->name;
  const std::string& v = a.value;
  if (o == "--tab" || o == "--no-tab") {
    style.tab = o == "--tab";
  } else if (o == "--fields") {
    r.selection = v;
  } else if (o == "--sort" && (v == "1" || v == "2")) {
    r.sort = v[0];
  } else if (o == "--layout" && v.size() == 1 && exports::LayoutFromLetter(v[0])) {
    r.layout = *exports::LayoutFromLetter(v[0]);
  } else if (o == "--field" && BibliographyField(v)) {
    r.bibliography.field = *BibliographyField(v);
  } else if (o == "--text") {
    // Record text: typed in UTF-8, searched in code page 437.
    char32_t missing = 0;
    if (!ex::ArgumentToCp437(v, &r.bibliography.text, &missing)) {
      why = "--text " + v + ": " + ex::NoCp437FormText(missing);
      return false;
    }
  } else if (o == "--type" && BibliographyType(v)) {
    r.bibliography.type = *BibliographyType(v);
  } else if (o == "--style" && (v == "ascii" || v == "wp")) {
    style.wp = v == "wp";
  } else {
    // The branches above test name and value together, so a known option with an unusable value
    // ends here too: "--sort 3" is told as "bad option --sort 3".
    why = "bad option " + std::string(o) + " " + v;
    return false;
  }
  return true;
}

// Reads the options after NAME KIND FILE into the request; false with the reason in why.
bool ReportOptions(const std::vector<std::string>& a, exports::ExportRequest& r, std::string& why) {
  // Needs at least three words, which Report checks before calling. With exactly three the span is
  // empty and the request keeps its defaults.
  const std::span<const std::string> options = std::span(a).subspan(3);
  const cli::Parsed parsed = cli::Parse(options, kReportOptions, cli::PlainWords::kRefused);
  ReportStyle style;
  // The parsed arguments are applied before the parse fault is looked at, so a bad value among
  // them is the reason given. The request may be half filled on false; Report then drops it.
  for (const cli::Argument& arg : parsed.arguments) {
    if (!TakeReportOption(arg, r, style, why)) return false;
  }
  // Every word but --tab and --no-tab is an option with a value: one the report does not know
  // is told with the word after it.
  if (parsed.fault == cli::Fault::kUnknownOption && parsed.at + 1 < options.size()) {
    why = "bad option " + parsed.word + " " + options[parsed.at + 1];
    return false;
  }
  // An unknown option that is the last word also comes here, having no word after it to show:
  // "--colour" alone is told as "--colour needs a value".
  if (!parsed.ok()) {
    why = parsed.word + " needs a value";
    return false;
  }
  r.bibliography.style = exports::BibliographyStyle(r.bibliography.type, style.wp);
  // The test is on the derived style, not on style.wp: --tab is refused whenever that is not "WP",
  // while --no-tab passes with any style.
  if (style.tab.value_or(false) && r.bibliography.style != "WP") {
    why = "--tab belongs to --style wp";
    return false;
  }
  // The TAB choice travels through the citation settings, not the request, so it must be set
  // before the export runs. It comes after the last refusal, so a refused command line leaves the
  // settings alone. With --style wp and neither TAB option it is set to false outright.
  if (style.wp) citation::Settings().tab = style.tab.value_or(false);
  return true;
}

}  // namespace

int Report(const std::vector<std::string>& a, Io& io) {
  // "report --help" and "report NAME --help" list the kinds; anything else needs three words.
  const auto is_help = [](const std::string& w) { return w == "--help" || w == "help"; };
  // Tested before the word count, since both help forms have fewer than three words. With more
  // words, "help" in first place is taken as a database name.
  if ((a.size() == 1 && is_help(a[0])) || (a.size() > 1 && is_help(a[1]))) {
    io.out << kReportHelp;
    return kExitOk;
  }
  if (a.size() < 3) {
    io.err << "tomotool: report takes NAME KIND FILE [OPTIONS]\n" << UsageText();
    return kExitUsage;
  }
  const std::string& name = a[0];
  const std::optional<exports::ExportKind> kind = exports::KindFromToolName(a[1]);
  exports::ExportRequest request;
  std::string why;
  if (!kind) why = "unknown KIND " + a[1] + " (one of " + exports::ToolKindNames() + ")";
  if (kind) request.kind = *kind;
  // An empty why means no fault so far, so an unknown KIND skips the options and its own message
  // stands. All usage faults are found before the database is opened.
  if (why.empty() && !ReportOptions(a, request, why)) why = "report: " + why;
  if (!why.empty()) {
    io.err << "tomotool: " << why << "\n" << kReportHelp;
    return kExitUsage;
  }
  request.db_path = name;
  // Declared before db, so on every return db is destroyed first, while the session still exists.
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  const std::string& file = a[2];
  exports::ExportOutcome out;
  if (file == "-") {
    StreamSink sink(io.out);
    out = exports::RunExport(db->get(), request, sink);
    // Buffered bytes may fail only when they are pushed out, after the sink has reported success.
    // The flush brings that out, and the next line turns it into a write error without replacing
    // an error the export already gave.
    io.out.flush();
    if (out.ok() && !io.out) out.error_number = st::err::kWriteError;
  } else {
    out = exports::ExportToFile(db->get(), request, file);
  }
  if (!out.ok()) {
    if (file == "-")
      return Fail(io, "report " + a[1] + " of " + name +
                          " to standard output "
                          "failed: " +
                          StoreErrorText(out.error_number));
    return Fail(io, "report " + a[1] + " of " + name + " to " + file +
                        " failed: " + ExportFailureText(out));
  }
  // Closed before the count is printed, so a failed close is never followed by a success line.
  if (CloseOrReport(*db, name, io) != kExitOk) return kExitFailed;
  // When the export itself goes to standard output, the count goes to the error stream, so that it
  // does not mix with the exported bytes.
  std::ostream& note = file == "-" ? io.err : io.out;
  note << out.result.records
       << (request.kind == exports::ExportKind::kKeywords ? " keywords" : " records") << " written";
  if (!out.file_left) note << " (no match: no file left)";
  note << "\n";
  return kExitOk;
}

}  // namespace tomo::tomotool
