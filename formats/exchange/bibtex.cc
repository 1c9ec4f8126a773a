// BibTeX and BibLaTeX files, read with libbtparse and written as plain BibTeX.
//
// Reading: the file is cut into pieces at every line whose first non-blank character is '@'
// (where BibTeX itself looks for the next entry after an error), and each piece is parsed by
// bt_parse_entry_s, so an entry with unbalanced braces or a syntax error costs only itself:
// it is rejected with btparse's message, and the entries before and after are read. @string
// macros are expanded (jan .. dec predefined as in the standard styles; an undefined one is
// empty and warned about), values pasted and their blanks collapsed (BTO_FULL); @comment and
// @preamble are skipped. Names are split with bt_split_list / bt_split_name and kept as
// "von Last, Jr, First"; TeX markup is read by TexToText. An entry with crossref takes every
// field it lacks from the entry named (the parent's title as its booktitle), as BibTeX does.
//
// The file streams: pieces are read as the reader is asked for entries, and the steps go in
// the file's order, each once nothing before it waits. A child whose parent (the first entry
// of that key, any case) has not been read yet waits, and everything after it, until the
// parent comes or the file ends ("names no entry"). A parent is the entry as it was read, or,
// when it came before its child, with what it took from its own parent. Only entries a
// crossref may name are kept (a copy of their fields): where the stream can go back to its
// start (a file, not standard input) a first pass over the raw text finds the keys crossref
// fields name; a crossref that is not a plain key in braces or quotes (a macro, markup), or no
// first pass, keeps every entry. So a file without crossref costs the memory of a few pieces.
//
// btparse prints its messages on stderr; while it works, stderr is a memory stream, and the
// messages become the entry's warnings or its reason for rejection.
//
// btparse runs in a parser process of its own (fork, bibtex_parser.h), never in the program: on
// hostile input it calls exit (a "usage error" over a quoted key), faults (a blank entry type), and
// keeps state across entries. The pieces go to it through a pipe in batches that the pipe holds
// whole (a larger piece alone), so the reader never waits on a full pipe while the process
// waits on its own; the process sends, per piece, what btparse made of it as plain bytes
// (frames below: status, type, key, messages, fields, the names split into their parts,
// @string definitions), and the reader reads the batch's frames before it sends the next
// batch; TeX and names are read into the entry here. When the process ends before the last
// piece sent -- exit, a signal, a broken frame, or no frame for kPieceTime -- the piece it
// was at is rejected ("the BibTeX parser gave up on this entry") and a new process goes on
// after it, knowing the macros defined so far: the table as it stands (one value a name, the
// last definition), so a restart costs what it restores, not the history of the file. So a
// bad file ends in rejected entries with their reasons, never in the end of the program.
//
// Macros are bounded before btparse sees a piece (MacroTable): the bare words of a piece name
// the macros it pastes, whose values the process knows, so what the piece expands to is known
// from above before it is expanded. A piece whose macros would paste more than kMaxExpansion
// bytes (its own text is not counted: a long abstract is no expansion), an
// @string that would take the macro values beyond kMaxMacroBytes, or whose new names would
// overfill btparse's table of names (it calls exit when its 400,960 characters are used up)
// is rejected with the reason; its macros stay undefined (later uses are warned about).
//
// Writing: one entry a field per line, "@type{key," ... "}", values in braces with TeX's
// special characters escaped (EscapeTex), names joined by " and ", a name without a comma
// (a body: "World Health Organization") or with the word "and" in it in braces of its own.
#include <btparse.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formats/exchange/bibtex_parser.h"
#include "formats/exchange/formats.h"
#include "formats/exchange/packing.h"
#include "formats/exchange/tex_text.h"

namespace tomo::exchange {
namespace {

using bibtex::DecodePiece;
using bibtex::EncodeBatch;
using bibtex::kPieceHead;
using bibtex::Lower;
using bibtex::Macros;
using bibtex::ParserEnd;
using bibtex::Piece;
using bibtex::RawField;
using bibtex::RawName;
using bibtex::RawPiece;
using bibtex::ReadExact;
using bibtex::RunParser;
using bibtex::WriteToPipe;

// Fields read and written as they stand, not as TeX: links.
bool IsVerbatim(std::string_view field) {
  return field == "url" || field == "doi";
}

// btparse's messages, one per line, without the file name it starts them with.
std::vector<std::string> Messages(const std::string& text, const std::string& file) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.starts_with(file + ", ")) line.erase(0, file.size() + 2);
    if (!line.empty()) out.push_back(line);
    start = end + 1;
  }
  return out;
}

// ---- The reader ---------------------------------------------------------------------------

std::string JoinTokens(const std::vector<std::string>& tokens, TextReport* report) {
  std::string out;
  for (const std::string& t : tokens) {
    if (!out.empty()) out += ' ';
    out += TexToText(t, report);
  }
  return out;
}

// "von Last, Jr, First" of one name.
std::string NameText(const RawName& n, TextReport* report) {
  std::string last = JoinTokens(n.parts[BTN_VON], report);
  const std::string l = JoinTokens(n.parts[BTN_LAST], report);
  if (!l.empty()) last += (last.empty() ? "" : " ") + l;
  const std::string jr = JoinTokens(n.parts[BTN_JR], report);
  const std::string first = JoinTokens(n.parts[BTN_FIRST], report);
  std::string out = last;
  if (!jr.empty()) out += ", " + jr;
  if (!first.empty()) out += (out.empty() ? "" : ", ") + first;
  return out;
}

// The pieces of a stream in turn, each read when asked for: from a line whose first non-blank
// character is '@' up to the next such line (what comes before the first is no piece).
class PieceSource {
 public:
  explicit PieceSource(std::istream& in) : in_(in) {}

  bool Next(Piece* out) {
    std::string line;
    while (std::getline(in_, line)) {
      ++line_no_;
      if (line_no_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
      const std::size_t first = line.find_first_not_of(" \t");
      const bool starts = first != std::string::npos && line[first] == '@';
      bool done = false;
      if (starts) {
        done = !piece_.text.empty();
        if (done) *out = std::exchange(piece_, {});
        piece_.line = line_no_;
      }
      if (piece_.line != 0) {
        piece_.text += line;
        piece_.text += '\n';
      }
      if (done) return true;
    }
    if (piece_.text.empty()) return false;
    *out = std::exchange(piece_, {});
    return true;
  }

 private:
  std::istream& in_;
  std::size_t line_no_ = 0;
  Piece piece_;
};

// A crossref value the first pass can take as the key it names: one that btparse and TeX give
// back as it stands (no blanks, braces, commands, macros).
bool PlainKey(std::string_view v) {
  if (v.empty() || v.find("--") != std::string_view::npos) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(":./_+-", c);
  });
}

bool IsBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Adds the keys a piece's crossref fields name (lower-cased) to *targets; false when one is not
// a plain key in braces or quotes (a macro, a pasting, markup), so that no key can be told.
// Every "crossref =" of the raw text counts, also inside another value: one too many costs
// only a kept entry.
bool CrossrefTargets(std::string_view text, std::set<std::string>* targets) {
  const std::string lower = Lower(text);
  std::size_t at = 0;
  while ((at = lower.find("crossref", at)) != std::string::npos) {
    std::size_t i = at + 8;
    at = i;
    while (i < lower.size() && IsBlank(lower[i])) ++i;
    if (i < lower.size() && lower[i] == '%') return false;  // a comment: who knows
    if (i >= lower.size() || lower[i] != '=') continue;
    for (++i; i < lower.size() && IsBlank(lower[i]);) ++i;
    if (i >= lower.size() || (lower[i] != '{' && lower[i] != '"')) return false;
    const std::size_t end = lower.find(lower[i] == '{' ? '}' : '"', i + 1);
    if (end == std::string::npos) return false;
    const std::string_view value(lower.data() + i + 1, end - i - 1);
    if (!PlainKey(value)) return false;
    std::size_t after = end + 1;
    while (after < lower.size() && IsBlank(lower[after])) ++after;
    if (after < lower.size() && !std::strchr(",})", lower[after])) return false;
    targets->emplace(value);
    at = end + 1;
  }
  return true;
}

// What a child takes from its crossref parent: the parent as it was when the child is
// resolved (its own fields, and what it took from its own parent when it came first).
struct Parent {
  std::size_t index = 0;  // the parent's step
  std::vector<std::string> authors, editors;
  std::vector<std::pair<std::string, std::string>> fields;
};

class BibtexReader : public EntryReader {
 public:
  BibtexReader(std::istream& in, std::string file_name)
      : file_(ShownFileName(std::move(file_name))), source_(in) {
    FindTargets(in);
  }
  ~BibtexReader() override {
    if (pid_ >= 0) ::kill(pid_, SIGKILL);  // it may be at a piece that never ends
    StopParser();
  }
  BibtexReader(const BibtexReader&) = delete;
  BibtexReader& operator=(const BibtexReader&) = delete;

  // Steps in the file's order: one goes once nothing before it waits and, with a crossref,
  // once its parent has been read (or the file has ended without it).
  ReadStep Next() override {
    for (;;) {
      if (!queue_.empty() && (ended_ || Ready(queue_.front()))) {
        ReadStep step = std::move(queue_.front());
        queue_.pop_front();
        Resolve(&step);
        return step;
      }
      if (ended_) return {};
      ParseMore();
    }
  }

 private:
  // The first pass, where the stream can go back to its start: the keys crossref fields name,
  // so only those entries are kept for their children. Elsewhere (standard input), or when a
  // crossref names no plain key, every entry is kept.
  void FindTargets(std::istream& in) {
    const std::istream::pos_type start = in.tellg();
    if (start == std::istream::pos_type(-1)) {
      in.clear(in.rdstate() & ~std::ios::failbit);
      return;
    }
    PieceSource pass(in);
    keep_all_ = false;
    for (Piece p; !keep_all_ && pass.Next(&p);) keep_all_ = !CrossrefTargets(p.text, &targets_);
    in.clear();
    in.seekg(start);
    if (in.fail()) in.setstate(std::ios::badbit);
  }

  // The next pieces through the parser process: as many as its pipe holds at once (so neither
  // process waits on the other while both write), or one larger piece alone.
  void ParseMore() {
    std::vector<Piece> batch;
    std::size_t bytes = 0;
    for (;;) {
      if (!has_lookahead_ && !(has_lookahead_ = source_.Next(&lookahead_))) break;
      const std::size_t size = lookahead_.text.size() + kPieceHead;
      if (!batch.empty() && bytes + size > batch_bytes_) break;
      batch.push_back(std::exchange(lookahead_, {}));
      has_lookahead_ = false;
      bytes += size;
    }
    if (batch.empty()) {
      ended_ = true;
      StopParser();
      return;
    }
    ParseBatch(batch);
  }

  // A batch through the parser process; when it ends early, the piece it was at is rejected
  // and a new process goes on after it with the macros defined so far.
  void ParseBatch(const std::vector<Piece>& batch) {
    std::size_t next = 0;
    while (next < batch.size()) {
      if (!no_parser_.empty()) {
        Reject(batch[next++].line, no_parser_);
        continue;
      }
      if (pid_ < 0 && !StartParser()) {
        no_parser_ = "cannot start the BibTeX parser";
        continue;
      }
      WriteToPipe(to_, EncodeBatch(batch, next));  // a failure shows as a missing frame
      bool timed_out = false;
      while (next < batch.size()) {
        RawPiece piece;
        if (!ReadFrame(&piece, &timed_out)) break;
        Take(std::move(piece), batch[next++].line);
      }
      if (next < batch.size()) {
        ::kill(pid_, SIGKILL);
        const int status = StopParser();
        Reject(batch[next++].line, ParserEnd(status, timed_out));
      }
    }
  }

  bool StartParser() {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0) return false;
    if (::pipe2(from, O_CLOEXEC) != 0) {
      ::close(to[0]);
      ::close(to[1]);
      return false;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(to[1]);
      ::close(from[0]);
      RunParser(to[0], from[1], macros_, file_);
    }
    ::close(to[0]);
    ::close(from[1]);
    if (pid < 0) {
      ::close(to[1]);
      ::close(from[0]);
      return false;
    }
    pid_ = pid;
    to_ = to[1];
    from_ = from[0];
    const int size = ::fcntl(to_, F_GETPIPE_SZ);
    batch_bytes_ = size > 0 ? static_cast<std::size_t>(size) : kPipeBytes;
    return true;
  }

  // Ends the parser process (its input ends, so it leaves) and gives its wait status.
  int StopParser() {
    if (pid_ < 0) return 0;
    ::close(to_);
    ::close(from_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = to_ = from_ = -1;
    return status;
  }

  bool ReadFrame(RawPiece* piece, bool* timed_out) {
    const auto deadline = std::chrono::steady_clock::now() + kPieceTime;
    std::uint32_t len = 0;
    bool ok = ReadExact(from_, reinterpret_cast<char*>(&len), sizeof len, deadline);
    if (ok) {
      std::string frame(len, '\0');
      ok = ReadExact(from_, frame.data(), len, deadline) && DecodePiece(frame, piece);
    }
    if (!ok) *timed_out = std::chrono::steady_clock::now() >= deadline;
    return ok;
  }

  void Reject(std::size_t line, std::string reason) {
    ReadStep step;
    step.kind = ReadStep::Kind::kRejected;
    step.entry.line = line;
    step.reason = std::move(reason);
    Queue(std::move(step));
  }

  void Queue(ReadStep step) {
    step.entry.index = ++steps_;
    if (step.kind == ReadStep::Kind::kEntry) Keep(step.entry);
    queue_.push_back(std::move(step));
  }

  // What btparse made of a piece as this reader's step (none for @string, @comment, ...).
  void Take(RawPiece p, std::size_t line) {
    for (auto& [name, value] : p.macros) macros_[Lower(name)] = std::move(value);
    const std::vector<std::string> messages = Messages(p.messages, file_);
    ReadStep step;
    if (p.status == RawPiece::kRejected) {
      step.kind = ReadStep::Kind::kRejected;
      step.entry.line = line;
      if (p.has_key) step.entry.key = p.key;
      step.reason = messages.empty() ? "not a BibTeX entry" : messages.front();
      for (std::size_t i = 1; i < messages.size(); ++i) step.entry.warnings.push_back(messages[i]);
    } else if (p.status == RawPiece::kRegular) {
      ReadEntry(p, line, &step);
      step.entry.warnings = messages;
    } else {
      return;
    }
    Queue(std::move(step));
  }

  void ReadEntry(const RawPiece& p, std::size_t line, ReadStep* step) {
    Entry& e = step->entry;
    step->kind = ReadStep::Kind::kEntry;
    e.type = Lower(p.type);
    if (p.has_key) e.key = CleanUtf8(p.key, &e.text);
    e.line = line;
    for (const RawField& f : p.fields) {
      if (f.names) {
        auto& list = f.name == "author" ? e.authors : e.editors;
        for (const RawName& n : f.people) {
          std::string text = NameText(n, &e.text);
          if (!text.empty()) list.push_back(std::move(text));
        }
      } else if (IsVerbatim(f.name)) {
        e.Set(f.name, VerbatimText(f.value, &e.text));
      } else {
        e.Set(f.name, TexToText(f.value, &e.text));
      }
    }
  }

  // A copy of an entry a crossref may name (the first of its key), as it was read.
  void Keep(const Entry& e) {
    std::string key = Lower(e.key);
    if (!keep_all_ && !targets_.contains(key)) return;
    parents_.try_emplace(std::move(key), Parent{e.index, e.authors, e.editors, e.fields});
  }

  // Whether a step may go: one without crossref at once, a child once its parent is read.
  bool Ready(const ReadStep& s) const {
    if (s.kind != ReadStep::Kind::kEntry || !s.entry.Has("crossref")) return true;
    return parents_.contains(Lower(s.entry.Get("crossref")));
  }

  // Fields missing in an entry with crossref come from the entry it names; the parent kept
  // then holds what its child took, for a grandchild after it.
  void Resolve(ReadStep* s) {
    if (s->kind != ReadStep::Kind::kEntry || !s->entry.Has("crossref")) return;
    Entry& child = s->entry;
    const std::string target = child.Get("crossref");
    auto it = parents_.find(Lower(target));
    if (it == parents_.end()) {
      child.warnings.push_back("crossref " + target + " names no entry of the file");
      return;
    }
    const Parent& parent = it->second;
    if (parent.index == child.index) return;
    if (child.authors.empty()) child.authors = parent.authors;
    if (child.editors.empty()) child.editors = parent.editors;
    for (const auto& [name, value] : parent.fields) {
      const std::string into = name == "title" ? "booktitle" : name;
      if (name == "crossref" || child.Has(into)) continue;
      child.Set(into, value);
    }
    if (auto self = parents_.find(Lower(child.key));
        self != parents_.end() && self->second.index == child.index) {
      self->second.authors = child.authors;
      self->second.editors = child.editors;
      self->second.fields = child.fields;
    }
  }

  // A parser process that gives nothing for this long is stopped (a hostile piece).
  static constexpr std::chrono::seconds kPieceTime{30};
  static constexpr std::size_t kPipeBytes = 4096;  // where the pipe cannot tell its size

  std::string file_;
  PieceSource source_;
  Piece lookahead_;  // read, not yet sent (it did not fit in the last batch)
  bool has_lookahead_ = false;
  bool ended_ = false;
  std::string no_parser_;  // why no parser process can be started, once that is so

  pid_t pid_ = -1;  // the parser process and its pipes
  int to_ = -1, from_ = -1;
  std::size_t batch_bytes_ = kPipeBytes;
  Macros macros_;  // @string macros defined so far

  bool keep_all_ = true;           // no first pass: every entry may be a parent
  std::set<std::string> targets_;  // else the keys crossref fields name
  std::map<std::string, Parent> parents_;
  std::deque<ReadStep> queue_;  // read, not yet given
  std::size_t steps_ = 0;
};

bool IsAsciiUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool IsAsciiAlpha(char c) {
  return IsAsciiUpper(c) || (c >= 'a' && c <= 'z');
}
bool IsAsciiAlnum(char c) {
  return IsAsciiAlpha(c) || (c >= '0' && c <= '9');
}

// Whether BibTeX would lower-case a word of a title: a capital after its first letter
// ("DNA", "TeX", "McGraw"). Such words go out in braces of their own. Letters are ASCII here
// (what isupper and isalpha give in the C and UTF-8 locales the programs run in): the text
// is UTF-8, whose bytes beyond ASCII are no letters of their own.
bool NeedsProtection(std::string_view word) {
  bool letter = false;
  for (char c : word) {
    if (IsAsciiUpper(c) && letter) return true;
    if (IsAsciiAlpha(c)) letter = true;
  }
  return false;
}

// A title's words that a style would lower-case wrongly, in braces: "On {DNA} and {TeX}".
// Only words without braces of their own (a \text...{} command, a citation); an escaped
// special stays inside ("{AT\&T}"); punctuation around a word stays outside its braces.
void AppendProtectedCase(std::string& out, std::string_view escaped) {
  std::size_t i = 0;
  while (i < escaped.size()) {
    const std::size_t end = std::min(escaped.find(' ', i), escaped.size());
    std::string_view word(escaped.data() + i, end - i);
    if (NeedsProtection(word) && word.find_first_of("{}") == std::string_view::npos) {
      std::size_t b = 0, e = word.size();
      while (b < e && !IsAsciiAlnum(word[b])) ++b;
      while (e > b && !IsAsciiAlnum(word[e - 1])) --e;
      out += word.substr(0, b);
      out += '{';
      out += word.substr(b, e - b);
      out += '}';
      out += word.substr(e);
    } else {
      out += word;
    }
    if (end < escaped.size()) out += ' ';
    i = end + 1;
  }
}

// A title escaped and its case protected, appended to out.
void AppendTitle(std::string& out, std::string_view title, std::string& scratch) {
  const std::size_t start = out.size();
  AppendEscapedTex(out, title);
  const std::string_view escaped = std::string_view(out).substr(start);
  if (!NeedsProtection(escaped)) return;  // no capital after a letter anywhere
  scratch.assign(escaped);
  out.resize(start);
  AppendProtectedCase(out, scratch);
}

bool HasWordAnd(std::string_view name) {
  std::string l = " ";
  l += Lower(name);
  l += ' ';
  return l.find(" and ") != std::string::npos;
}

// A name as BibTeX reads it back: escaped, braced whole when it has no comma, more than two,
// or a word "and" (a body's name).
void AppendName(std::string& out, const std::string& name) {
  if (name == kOthers) {  // BibTeX's "and others", not a body called others
    out += name;
    return;
  }
  const std::size_t commas = std::count(name.begin(), name.end(), ',');
  const bool braced = commas == 0 || commas > 2 || HasWordAnd(name);
  if (braced) out += '{';
  AppendEscapedTex(out, name);
  if (braced) out += '}';
}

class BibtexFormatter final : public EntryFormatter {
 public:
  void AppendEntry(const Entry& e, std::size_t /*index*/, std::string& s) override {
    s += '@';
    s += e.type;
    s += '{';
    s += e.key;
    s += ",\n";
    auto names = [&](std::string_view name, const std::vector<std::string>& list) {
      if (list.empty()) return;
      s += "  ";
      s += name;
      s += " = {";
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) s += " and ";
        AppendName(s, list[i]);
      }
      s += "},\n";
    };
    names("author", e.authors);
    names("editor", e.editors);
    for (const auto& [name, value] : e.fields) {
      s += "  ";
      s += name;
      s += " = {";
      if (IsVerbatim(name)) {
        s += VerbatimOut(value);
      } else if (name == "title") {
        AppendTitle(s, value, title_);
      } else {
        AppendEscapedTex(s, value);
      }
      s += "},\n";
    }
    s += "}\n\n";
  }

 private:
  std::string title_;  // kept from entry to entry
};

}  // namespace

std::unique_ptr<EntryReader> MakeBibtexReader(std::istream& in, std::string file_name) {
  return std::make_unique<BibtexReader>(in, std::move(file_name));
}

std::unique_ptr<EntryFormatter> MakeBibtexFormatter() {
  return std::make_unique<BibtexFormatter>();
}

std::unique_ptr<EntryWriter> MakeBibtexWriter(std::ostream& out) {
  return std::make_unique<StreamEntryWriter>(out, MakeBibtexFormatter());
}

}  // namespace tomo::exchange
