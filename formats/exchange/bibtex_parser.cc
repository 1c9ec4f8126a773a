#include "formats/exchange/bibtex_parser.h"

#include <btparse.h>

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOMO_ASAN 1  // clang says so this way (gcc defines __SANITIZE_ADDRESS__)
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TOMO_ASAN)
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

namespace tomo::exchange::bibtex {
namespace {

constexpr const char* kMonthMacros[][2] = {
    {"jan", "January"},   {"feb", "February"}, {"mar", "March"},    {"apr", "April"},
    {"may", "May"},       {"jun", "June"},     {"jul", "July"},     {"aug", "August"},
    {"sep", "September"}, {"oct", "October"},  {"nov", "November"}, {"dec", "December"}};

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

// The frames between the processes: u32 lengths (host order, same machine) and bytes.
class FrameOut {
 public:
  void U32(std::uint32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void Str(std::string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    bytes_.append(s);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class FrameIn {
 public:
  explicit FrameIn(std::string_view bytes) : bytes_(bytes) {}
  bool U32(std::uint32_t* v) {
    if (bytes_.size() - pos_ < sizeof *v) return false;
    std::memcpy(v, bytes_.data() + pos_, sizeof *v);
    pos_ += sizeof *v;
    return true;
  }
  bool Str(std::string* s) {
    std::uint32_t n = 0;
    if (!U32(&n) || bytes_.size() - pos_ < n) return false;
    s->assign(bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  // A count of items each at least `least` bytes long that the rest can hold.
  bool Count(std::uint32_t* n, std::size_t least) {
    return U32(n) && *n <= (bytes_.size() - pos_) / least;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

std::string EncodePiece(const RawPiece& p) {
  FrameOut f;
  f.U32(p.status);
  f.U32(p.has_key ? 1 : 0);
  f.Str(p.key);
  f.Str(p.type);
  f.Str(p.messages);
  f.U32(static_cast<std::uint32_t>(p.fields.size()));
  for (const RawField& field : p.fields) {
    f.Str(field.name);
    f.U32(field.names ? 1 : 0);
    f.Str(field.value);
    f.U32(static_cast<std::uint32_t>(field.people.size()));
    for (const RawName& n : field.people) {
      for (const auto& tokens : n.parts) {
        f.U32(static_cast<std::uint32_t>(tokens.size()));
        for (const std::string& t : tokens) f.Str(t);
      }
    }
  }
  f.U32(static_cast<std::uint32_t>(p.macros.size()));
  for (const auto& [name, value] : p.macros) f.Str(name), f.Str(value);
  return f.bytes();
}

std::vector<std::string> Tokens(char** tokens, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(tokens[i] ? tokens[i] : "");
  return out;
}

std::vector<RawName> SplitNames(char* value, char* file, int line) {
  std::vector<RawName> out;
  bt_stringlist* list =
      bt_split_list(value, const_cast<char*>("and"), file, line, const_cast<char*>("name"));
  if (!list) return out;
  for (int i = 0; i < list->num_items; ++i) {
    if (!list->items[i]) continue;
    bt_name* n = bt_split_name(list->items[i], file, line, i + 1);
    if (!n) continue;
    RawName name;
    for (int part = 0; part < BT_MAX_NAMEPARTS; ++part) {
      name.parts[static_cast<std::size_t>(part)] = Tokens(n->parts[part], n->part_len[part]);
    }
    bt_free_name(n);
    out.push_back(std::move(name));
  }
  bt_free_list(list);
  return out;
}

// One piece through btparse (in the parser process).
RawPiece ParsePiece(const std::string& text, std::size_t line, std::string& file) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  boolean ok = 0;
  RawPiece p;
  StderrCapture capture;
  AST* ast = bt_parse_entry_s(buf.data(), file.data(), static_cast<int>(line), 0, &ok);
  if (ast && ok) {
    const bt_metatype meta = bt_entry_metatype(ast);
    p.status = meta == BTE_REGULAR ? RawPiece::kRegular : RawPiece::kOther;
    if (const char* type = bt_entry_type(ast)) p.type = type;
    char* name = nullptr;
    for (AST* f = bt_next_field(ast, nullptr, &name); f; f = bt_next_field(ast, f, &name)) {
      // bt_get_text gives a copy of the value that is the caller's to free.
      std::unique_ptr<char, decltype(&std::free)> owned(bt_get_text(f), &std::free);
      char* value = owned.get();
      if (!name || !value) continue;
      if (meta == BTE_MACRODEF) {
        p.macros.emplace_back(name, value);
        continue;
      }
      if (meta != BTE_REGULAR) continue;
      RawField field;
      field.name = Lower(name);
      if (field.name == "author" || field.name == "editor") {
        field.names = true;
        field.people = SplitNames(value, file.data(), f->line);
      } else {
        field.value = value;
      }
      p.fields.push_back(std::move(field));
    }
  }
  if (ast && bt_entry_key(ast)) p.has_key = true, p.key = bt_entry_key(ast);
  if (ast) bt_free_ast(ast);
  p.messages = capture.Take();
  return p;
}

// ---- Macro bounds -------------------------------------------------------------------------

constexpr std::size_t kMaxExpansion = 1 << 20;       // one piece, its macros expanded
constexpr std::size_t kMaxMacroBytes = 16 << 20;     // every macro value together
constexpr std::size_t kMaxMacroNameBytes = 360'000;  // btparse's table holds 400,960 characters

// The bare words of a piece's body (outside quotes and braces), lower-cased: the names before
// '=' and the others (the key, the macros pasted).
struct PieceWords {
  bool macro_def = false;  // an @string piece
  std::vector<std::string> names;
  std::vector<std::string> others;
};

bool WordChar(char c) {
  return !std::isspace(static_cast<unsigned char>(c)) && !std::strchr("{}()\",=#%", c);
}

PieceWords ScanPiece(std::string_view text) {
  PieceWords out;
  std::size_t i = text.find('@');
  if (i == std::string_view::npos) return out;
  ++i;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t type_end = i;
  while (type_end < text.size() && std::isalpha(static_cast<unsigned char>(text[type_end]))) {
    ++type_end;
  }
  out.macro_def = Lower(text.substr(i, type_end - i)) == "string";
  i = text.find_first_of("{(", type_end);
  if (i == std::string_view::npos) return out;
  const char close = text[i] == '{' ? '}' : ')';
  int depth = 0;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}' && depth > 0) {
      --depth;
    } else if (depth > 0) {
      continue;
    } else if (c == close) {
      break;
    } else if (c == '"') {
      int inner = 0;
      for (++i; i < text.size() && !(text[i] == '"' && inner == 0); ++i) {
        if (text[i] == '{') ++inner;
        if (text[i] == '}' && inner > 0) --inner;
      }
    } else if (WordChar(c)) {
      std::size_t end = i;
      while (end < text.size() && WordChar(text[end])) ++end;
      std::size_t next = end;
      while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
      auto& list = next < text.size() && text[next] == '=' ? out.names : out.others;
      list.push_back(Lower(text.substr(i, end - i)));
      i = end - 1;
    }
  }
  return out;
}

// The sizes of the macros the parser process knows, to bound a piece before btparse expands it.
class MacroTable {
 public:
  explicit MacroTable(const Macros& macros) {
    for (const auto& m : kMonthMacros) Define(m[0], std::strlen(m[1]));
    for (const auto& [name, value] : macros) Define(name, value.size());
  }

  // Empty when the piece may go to btparse, else why not.
  std::string Refusal(std::string_view piece) const {
    const PieceWords words = ScanPiece(piece);
    std::size_t pasted = 0;  // bytes the macros named in the piece bring in, from above
    for (const std::string& w : words.others) {
      if (auto it = sizes_.find(w); it != sizes_.end()) pasted += it->second;
      if (pasted > kMaxExpansion) break;
    }
    if (pasted > kMaxExpansion) {
      return "its @string macros expand to more than " + Megabytes(kMaxExpansion);
    }
    const std::size_t expansion = piece.size() + pasted;
    if (!words.macro_def) return {};
    std::size_t new_names = 0;
    for (const std::string& n : words.names) {
      if (!sizes_.contains(n)) new_names += n.size() + 1;
    }
    if (name_bytes_ + new_names > kMaxMacroNameBytes) {
      return "too many @string macros (their names take more than " +
             std::to_string(kMaxMacroNameBytes) + " characters)";
    }
    if (value_bytes_ + expansion > kMaxMacroBytes) {
      return "the @string macros would hold more than " + Megabytes(kMaxMacroBytes);
    }
    return {};
  }

  void Define(const std::string& name, std::size_t size) {
    auto [it, added] = sizes_.try_emplace(name, 0);
    if (added) name_bytes_ += name.size() + 1;
    value_bytes_ = value_bytes_ - it->second + size;
    it->second = size;
  }

 private:
  static std::string Megabytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

  std::map<std::string, std::size_t> sizes_;
  std::size_t name_bytes_ = 0;
  std::size_t value_bytes_ = 0;
};

void StartBtparse(const Macros& macros) {
  bt_initialize();
  bt_set_stringopts(BTE_REGULAR, BTO_FULL);
  for (const auto& m : kMonthMacros) {
    bt_add_macro_text(const_cast<char*>(m[0]), const_cast<char*>(m[1]), nullptr, 0);
  }
  for (const auto& [name, value] : macros) {
    bt_add_macro_text(const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()), nullptr,
                      0);
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether fd has bytes (or its end) to read before `deadline`.
bool Readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool DecodePiece(std::string_view bytes, RawPiece* p) {
  FrameIn f(bytes);
  std::uint32_t status = 0, has_key = 0, fields = 0, macros = 0;
  if (!f.U32(&status) || status > RawPiece::kOther || !f.U32(&has_key) || !f.Str(&p->key) ||
      !f.Str(&p->type) || !f.Str(&p->messages) || !f.Count(&fields, 16)) {
    return false;
  }
  p->status = static_cast<RawPiece::Status>(status);
  p->has_key = has_key != 0;
  p->fields.resize(fields);
  for (RawField& field : p->fields) {
    std::uint32_t names = 0, people = 0;
    if (!f.Str(&field.name) || !f.U32(&names) || !f.Str(&field.value) || !f.Count(&people, 16)) {
      return false;
    }
    field.names = names != 0;
    field.people.resize(people);
    for (RawName& n : field.people) {
      for (auto& tokens : n.parts) {
        std::uint32_t count = 0;
        if (!f.Count(&count, 4)) return false;
        tokens.resize(count);
        for (std::string& t : tokens) {
          if (!f.Str(&t)) return false;
        }
      }
    }
  }
  if (!f.Count(&macros, 8)) return false;
  p->macros.resize(macros);
  for (auto& [name, value] : p->macros) {
    if (!f.Str(&name) || !f.Str(&value)) return false;
  }
  return true;
}

bool WriteToPipe(int fd, std::string_view bytes) {
  sigset_t pipe_signal, old, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  const bool ok = WriteAll(fd, bytes);
  if (!ok && errno == EPIPE && !was_pending) {
    const timespec now{};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

bool ReadExact(int fd, char* out, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    if (deadline != kNoDeadline && !Readable(fd, deadline)) return false;
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string EncodeBatch(const std::vector<Piece>& pieces, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    FrameOut head;
    head.U32(static_cast<std::uint32_t>(pieces[i].text.size()));
    head.U32(static_cast<std::uint32_t>(pieces[i].line));
    out += head.bytes();
    out += pieces[i].text;
  }
  return out;
}

extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));
constexpr int kParserExited = 70;  // the parser process's status when btparse called exit

// The parser process: reads pieces from `in` and writes one frame for each to `out` until its
// input ends. Whatever btparse does here -- exit, abort, a fault, recursion to the end of the
// stack -- ends only this process: exit goes out at once (no handler or destructor of the
// program runs twice), faults kill it without the sanitizers' or any other handler of the
// program.
[[noreturn]] void RunParser(int in, int out, const Macros& macros, std::string file) {
  std::atexit([] { ::_exit(kParserExited); });  // runs before every handler registered earlier
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP}) std::signal(sig, SIG_DFL);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
  StartBtparse(macros);
  MacroTable table(macros);
  for (;;) {
    std::uint32_t head[2] = {0, 0};
    if (!ReadExact(in, reinterpret_cast<char*>(head), sizeof head)) ::_exit(0);
    std::string text(head[0], '\0');
    if (!ReadExact(in, text.data(), text.size())) ::_exit(0);
    RawPiece piece;
    if (std::string why = table.Refusal(text); !why.empty()) {
      piece.messages = std::move(why);
    } else {
      piece = ParsePiece(text, head[1], file);
      for (const auto& [name, value] : piece.macros) table.Define(Lower(name), value.size());
    }
    const std::string frame = EncodePiece(piece);
    FrameOut size;
    size.U32(static_cast<std::uint32_t>(frame.size()));
    if (!WriteAll(out, size.bytes()) || !WriteAll(out, frame)) ::_exit(1);
  }
}

std::string ParserEnd(int status, bool timed_out) {
  if (timed_out) return "the BibTeX parser took too long over this entry";
  if (WIFSIGNALED(status)) {
    return "the BibTeX parser failed on this entry (signal " + std::to_string(WTERMSIG(status)) +
           ")";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kParserExited) {
    return "the BibTeX parser gave up on this entry";
  }
  return "the BibTeX parser failed on this entry";
}

}  // namespace tomo::exchange::bibtex
