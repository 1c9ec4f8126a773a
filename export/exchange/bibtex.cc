// BibTeX and BibLaTeX files, read with libbtparse and written as plain BibTeX.
//
// Reading: the file is cut into pieces at every line whose first non-blank character is '@'
// (where BibTeX itself looks for the next entry after an error), and each piece is parsed by
// bt_parse_entry_s, so an entry with unbalanced braces or a syntax error costs only itself:
// it is rejected with btparse's message, and the entries before and after are read. @string
// macros are expanded (jan .. dec predefined as in the standard styles; an undefined one is
// empty and warned about), values pasted and their blanks collapsed (BTO_FULL); @comment and
// @preamble are skipped. Names are split with bt_split_list / bt_split_name and kept as
// "von Last, Jr, First"; TeX markup is read by TexToText. After the whole file is read, an
// entry with crossref takes every field it lacks from the entry named (the parent's title as
// its booktitle), as BibTeX does.
//
// btparse prints its messages on stderr; while it works, stderr is a memory stream, and the
// messages become the entry's warnings or its reason for rejection.
//
// Writing: one entry a field per line, "@type{key," ... "}", values in braces with TeX's
// special characters escaped (EscapeTex), names joined by " and ", a name without a comma
// (a body: "World Health Organization") or with the word "and" in it in braces of its own.
#include <btparse.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "export/exchange/formats.h"
#include "export/exchange/tex_text.h"

#if defined(__SANITIZE_ADDRESS__)
// Two allocations of libbtparse that it never frees, neither of ours: its macro table, made
// once by bt_initialize (zzs_init; bt_cleanup leaves it), and the empty text it makes of an
// undefined macro (a strdup in bt_postprocess_value; its frames cannot be unwound further, so
// the suppression names that function; the value copies bt_get_text makes are freed below).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:zzs_init\nleak:bt_postprocess_value\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

namespace tomo::exchange {
namespace {

constexpr const char* kMonthMacros[][2] = {
    {"jan", "January"},   {"feb", "February"}, {"mar", "March"},    {"apr", "April"},
    {"may", "May"},       {"jun", "June"},     {"jul", "July"},     {"aug", "August"},
    {"sep", "September"}, {"oct", "October"},  {"nov", "November"}, {"dec", "December"}};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// stderr as a memory stream for the life of the object; Take() gives what was written.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = stderr;
    mem_ = open_memstream(&buf_, &len_);
    if (mem_) stderr = mem_;
  }
  ~StderrCapture() { Take(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string Take() {
    if (!mem_) return {};
    std::fflush(mem_);
    stderr = saved_;
    std::fclose(mem_);
    mem_ = nullptr;
    std::string out(buf_ ? buf_ : "", len_);
    std::free(buf_);
    buf_ = nullptr;
    return out;
  }

 private:
  FILE* saved_ = nullptr;
  FILE* mem_ = nullptr;
  char* buf_ = nullptr;
  std::size_t len_ = 0;
};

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

std::string JoinTokens(char** tokens, int n, TextReport* report) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (!out.empty()) out += ' ';
    out += TexToText(tokens[i], report);
  }
  return out;
}

// "von Last, Jr, First" of one name.
std::string NameText(char* name, char* file, int line, int number, TextReport* report) {
  bt_name* n = bt_split_name(name, file, line, number);
  if (!n) return {};
  std::string last = JoinTokens(n->parts[BTN_VON], n->part_len[BTN_VON], report);
  const std::string l = JoinTokens(n->parts[BTN_LAST], n->part_len[BTN_LAST], report);
  if (!l.empty()) last += (last.empty() ? "" : " ") + l;
  const std::string jr = JoinTokens(n->parts[BTN_JR], n->part_len[BTN_JR], report);
  const std::string first = JoinTokens(n->parts[BTN_FIRST], n->part_len[BTN_FIRST], report);
  bt_free_name(n);
  std::string out = last;
  if (!jr.empty()) out += ", " + jr;
  if (!first.empty()) out += (out.empty() ? "" : ", ") + first;
  return out;
}

std::vector<std::string> Names(char* value, char* file, int line, TextReport* report) {
  std::vector<std::string> out;
  bt_stringlist* list =
      bt_split_list(value, const_cast<char*>("and"), file, line, const_cast<char*>("name"));
  if (!list) return out;
  for (int i = 0; i < list->num_items; ++i) {
    if (!list->items[i]) continue;
    const std::string n = NameText(list->items[i], file, line, i + 1, report);
    if (!n.empty()) out.push_back(n);
  }
  bt_free_list(list);
  return out;
}

class BibtexReader : public EntryReader {
 public:
  BibtexReader(std::istream& in, std::string file_name)
      : file_(ShownFileName(std::move(file_name))) {
    static const bool initialized = [] {
      bt_initialize();
      return true;
    }();
    (void)initialized;
    bt_set_stringopts(BTE_REGULAR, BTO_FULL);
    bt_delete_all_macros();
    for (const auto& m : kMonthMacros) {
      bt_add_macro_text(const_cast<char*>(m[0]), const_cast<char*>(m[1]), nullptr, 0);
    }
    ReadAll(in);
    // Ends btparse's lexer for this input (its documented way: a null text); only after a
    // parse, or btparse ends the program over a buffer it never made.
    if (parsed_) {
      boolean ok = 0;
      bt_parse_entry_s(nullptr, nullptr, 1, 0, &ok);
    }
    bt_delete_all_macros();
    ResolveCrossrefs();
  }

  ReadStep Next() override {
    if (next_ >= steps_.size()) return {};
    return std::move(steps_[next_++]);
  }

 private:
  void ReadAll(std::istream& in) {
    std::string piece, line;
    std::size_t line_no = 0, piece_line = 0;
    while (std::getline(in, line)) {
      ++line_no;
      if (line_no == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
      const std::size_t first = line.find_first_not_of(" \t");
      if (first != std::string::npos && line[first] == '@') {
        if (!piece.empty()) Parse(piece, piece_line);
        piece.clear();
        piece_line = line_no;
      }
      if (piece_line != 0) {
        piece += line;
        piece += '\n';
      }
    }
    if (!piece.empty()) Parse(piece, piece_line);
  }

  void Parse(std::string& text, std::size_t line) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    boolean ok = 0;
    StderrCapture capture;
    AST* ast = bt_parse_entry_s(buf.data(), file_.data(), static_cast<int>(line), 0, &ok);
    parsed_ = true;
    ReadStep step;
    if (ast && ok && bt_entry_metatype(ast) == BTE_REGULAR) ReadEntry(ast, line, &step);
    const std::vector<std::string> messages = Messages(capture.Take(), file_);
    const bool regular = ast && bt_entry_metatype(ast) == BTE_REGULAR;
    if (!ast || !ok) {
      step.kind = ReadStep::Kind::kRejected;
      step.entry.line = line;
      if (ast && bt_entry_key(ast)) step.entry.key = bt_entry_key(ast);
      step.reason = messages.empty() ? "not a BibTeX entry" : messages.front();
      for (std::size_t i = 1; i < messages.size(); ++i) step.entry.warnings.push_back(messages[i]);
    } else if (regular) {
      step.entry.warnings = messages;
    }
    if (ast) bt_free_ast(ast);
    if (!ast || !ok || regular) {
      step.entry.index = steps_.size() + 1;
      steps_.push_back(std::move(step));
    }
  }

  void ReadEntry(AST* ast, std::size_t line, ReadStep* step) {
    Entry& e = step->entry;
    step->kind = ReadStep::Kind::kEntry;
    e.type = Lower(bt_entry_type(ast) ? bt_entry_type(ast) : "");
    if (const char* key = bt_entry_key(ast)) e.key = CleanUtf8(key, &e.text);
    e.line = line;
    char* name = nullptr;
    for (AST* f = bt_next_field(ast, nullptr, &name); f; f = bt_next_field(ast, f, &name)) {
      // bt_get_text gives a copy of the value that is the caller's to free.
      std::unique_ptr<char, decltype(&std::free)> owned(bt_get_text(f), &std::free);
      char* value = owned.get();
      if (!name || !value) continue;
      const std::string field = Lower(name);
      if (field == "author" || field == "editor") {
        auto& list = field == "author" ? e.authors : e.editors;
        for (std::string& n : Names(value, file_.data(), f->line, &e.text)) {
          list.push_back(std::move(n));
        }
      } else {
        e.Set(field, TexToText(value, &e.text));
      }
    }
  }

  // Fields missing in an entry with crossref come from the entry it names.
  void ResolveCrossrefs() {
    std::map<std::string, std::size_t> by_key;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (steps_[i].kind == ReadStep::Kind::kEntry) by_key.emplace(Lower(steps_[i].entry.key), i);
    }
    for (ReadStep& s : steps_) {
      if (s.kind != ReadStep::Kind::kEntry || !s.entry.Has("crossref")) continue;
      Entry& child = s.entry;
      const std::string target = child.Get("crossref");
      auto it = by_key.find(Lower(target));
      if (it == by_key.end()) {
        child.warnings.push_back("crossref " + target + " names no entry of the file");
        continue;
      }
      const Entry& parent = steps_[it->second].entry;
      if (&parent == &child) continue;
      if (child.authors.empty()) child.authors = parent.authors;
      if (child.editors.empty()) child.editors = parent.editors;
      for (const auto& [name, value] : parent.fields) {
        const std::string into = name == "title" ? "booktitle" : name;
        if (name == "crossref" || child.Has(into)) continue;
        child.Set(into, value);
      }
    }
  }

  std::string file_;
  std::vector<ReadStep> steps_;
  std::size_t next_ = 0;
  bool parsed_ = false;
};

bool HasWordAnd(std::string_view name) {
  std::string l = " ";
  l += Lower(name);
  l += ' ';
  return l.find(" and ") != std::string::npos;
}

std::string NameOut(const std::string& name) {
  const std::string text = EscapeTex(name);
  const std::size_t commas = std::count(name.begin(), name.end(), ',');
  if (commas == 0 || commas > 2 || HasWordAnd(name)) return "{" + text + "}";
  return text;
}

class BibtexWriter : public StreamEntryWriter {
 public:
  explicit BibtexWriter(std::ostream& out) : StreamEntryWriter(out) {}
  void Write(const Entry& e) override {
    std::string s = "@" + e.type + "{" + e.key + ",\n";
    auto field = [&](std::string_view name, const std::string& value) {
      s += "  ";
      s += name;
      s += " = {";
      s += value;
      s += "},\n";
    };
    auto names = [&](std::string_view name, const std::vector<std::string>& list) {
      if (list.empty()) return;
      std::string v;
      for (const std::string& n : list) v += (v.empty() ? "" : " and ") + NameOut(n);
      field(name, v);
    };
    names("author", e.authors);
    names("editor", e.editors);
    for (const auto& [name, value] : e.fields) field(name, EscapeTex(value));
    s += "}\n\n";
    out_ << s;
  }
};

}  // namespace

std::unique_ptr<EntryReader> MakeBibtexReader(std::istream& in, std::string file_name) {
  return std::make_unique<BibtexReader>(in, std::move(file_name));
}

std::unique_ptr<EntryWriter> MakeBibtexWriter(std::ostream& out) {
  return std::make_unique<BibtexWriter>(out);
}

}  // namespace tomo::exchange
