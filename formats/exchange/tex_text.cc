#include "formats/exchange/tex_text.h"

#include "formats/exchange/bytes16.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tomo::exchange {
namespace {

// Accent command -> pairs "base letter, accented letter" (UTF-8).
const std::unordered_map<std::string_view, std::string_view>& AccentTable() {
  static const std::unordered_map<std::string_view, std::string_view> m = {
      {"`", "AÀEÈIÌOÒUÙaàeèiìoòuùNǸnǹ"},
      {"'", "AÁEÉIÍOÓUÚYÝaáeéiíoóuúyýCĆcćNŃnńSŚsśZŹzźLĹlĺRŔrŕGǴgǵ"},
      {"^", "AÂEÊIÎOÔUÛaâeêiîoôuûCĈcĉGĜgĝHĤhĥJĴjĵSŜsŝWŴwŵYŶyŷ"},
      {"\"", "AÄEËIÏOÖUÜaäeëiïoöuüyÿYŸ"},
      {"~", "AÃOÕNÑaãoõnñIĨiĩUŨuũ"},
      {"=", "AĀaāEĒeēIĪiīOŌoōUŪuū"},
      {".", "CĊcċEĖeėGĠgġIİZŻzż"},
      {"u", "AĂaăEĔeĕGĞgğIĬiĭOŎoŏUŬuŭ"},
      {"v", "CČcčDĎdďEĚeěNŇnňRŘrřSŠsšTŤtťZŽzžLĽlľ"},
      {"H", "OŐoőUŰuű"},
      {"c", "CÇcçSŞsşTŢtţGĢgģKĶkķLĻlļNŅnņRŖrŗ"},
      {"k", "AĄaąEĘeęIĮiįUŲuų"},
      {"r", "AÅaåUŮuů"},
      {"d", ""},
      {"b", ""},
      {"t", ""},
  };
  return m;
}

// Commands that stand for a text of their own.
const std::unordered_map<std::string_view, std::string_view>& SymbolTable() {
  static const std::unordered_map<std::string_view, std::string_view> m = {
      {"ss", "ß"},
      {"SS", "SS"},
      {"o", "ø"},
      {"O", "Ø"},
      {"ae", "æ"},
      {"AE", "Æ"},
      {"oe", "œ"},
      {"OE", "Œ"},
      {"aa", "å"},
      {"AA", "Å"},
      {"l", "ł"},
      {"L", "Ł"},
      {"i", "ı"},
      {"j", "ȷ"},
      {"dh", "ð"},
      {"DH", "Ð"},
      {"th", "þ"},
      {"TH", "Þ"},
      {"dj", "đ"},
      {"DJ", "Đ"},
      {"ng", "ŋ"},
      {"NG", "Ŋ"},
      {"textbackslash", "\\"},
      {"textasciitilde", "~"},
      {"textasciicircum", "^"},
      {"textbraceleft", "{"},
      {"textbraceright", "}"},
      {"textunderscore", "_"},
      {"textdollar", "$"},
      {"textpercent", "%"},
      {"textampersand", "&"},
      {"textquotedbl", "\""},
      {"textbar", "|"},
      {"textless", "<"},
      {"textgreater", ">"},
      {"textendash", "--"},
      {"textemdash", "---"},
      {"endash", "--"},
      {"emdash", "---"},
      {"textquoteleft", "`"},
      {"textquoteright", "'"},
      {"dots", "..."},
      {"ldots", "..."},
      {"textellipsis", "..."},
      {"copyright", "©"},
      {"textcopyright", "©"},
      {"textregistered", "®"},
      {"texttrademark", "™"},
      {"pounds", "£"},
      {"textsterling", "£"},
      {"euro", "€"},
      {"S", "§"},
      {"P", "¶"},
      {"textdegree", "°"},
      {"guillemotleft", "«"},
      {"guillemotright", "»"},
      {"flqq", "«"},
      {"frqq", "»"},
      {"textexclamdown", "¡"},
      {"textquestiondown", "¿"},
      {"alpha", "α"},
      {"beta", "β"},
      {"gamma", "γ"},
      {"Gamma", "Γ"},
      {"delta", "δ"},
      {"epsilon", "ε"},
      {"pi", "π"},
      {"Sigma", "Σ"},
      {"sigma", "σ"},
      {"mu", "µ"},
      {"tau", "τ"},
      {"Phi", "Φ"},
      {"phi", "φ"},
      {"Theta", "Θ"},
      {"Omega", "Ω"},
      {"infty", "∞"},
      {"pm", "±"},
      {"times", "×"},
      {"div", "÷"},
      {"cdot", "·"},
      {"leq", "≤"},
      {"le", "≤"},
      {"geq", "≥"},
      {"ge", "≥"},
      {"approx", "≈"},
      {"TeX", "TeX"},
      {"LaTeX", "LaTeX"},
      {"LaTeXe", "LaTeX2e"},
      {"BibTeX", "BibTeX"},
      {"AmS", "AMS"},
      {"AMS", "AMS"},
      {"METAFONT", "METAFONT"},
      {"MF", "METAFONT"},
      {"MP", "MetaPost"},
      {"XeTeX", "XeTeX"},
      {"LuaTeX", "LuaTeX"},
      {"ConTeXt", "ConTeXt"},
      {"par", " "},
      {"quad", " "},
      {"qquad", " "},
  };
  return m;
}

// Markup that only changes the look of its argument: the command goes, the argument stays.
bool IsFontCommand(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "emph",
      "textbf",
      "textit",
      "texttt",
      "textsc",
      "textsl",
      "textrm",
      "textsf",
      "textup",
      "textmd",
      "textnormal",
      "em",
      "bf",
      "it",
      "tt",
      "sc",
      "sl",
      "rm",
      "sf",
      "mbox",
      "hbox",
      "relax",
      "protect",
      "nocorr",
      "url",
      "mathrm",
      "mathit",
      "mathbf",
      "ensuremath",
      "textsuperscript",
      "textsubscript",
      "upshape",
      "itshape",
      "bfseries",
      "scshape",
      "normalfont",
      "noopsort",
      "lowercase",
      "uppercase",
      "MakeUppercase",
      "MakeLowercase",
      "hskip",
      "kern",
      "allowbreak",
  };
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

bool IsLetterAccent(std::string_view name) {
  return name.size() == 1 && std::string_view("uvHckrdbt").find(name[0]) != std::string_view::npos;
}

// Blank runs (tabs and line ends too) as one blank, none at the ends.
std::string Collapse(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// "\cite{Cole:X}", "\citep[p.~3]{a,b}", "\nocite{k}": a citation command with its arguments
// (brackets, then one group without braces inside) at text[pos]; its length, 0 when none.
// A citation is the text itself: it is read and written as it stands.
std::size_t CitationAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '\\') return 0;
  std::size_t p = pos + 1;
  while (p < text.size() && std::isalpha(static_cast<unsigned char>(text[p]))) ++p;
  const std::string_view name = text.substr(pos + 1, p - pos - 1);
  if (!(name.starts_with("cite") || name.ends_with("cite"))) return 0;
  while (p < text.size() && text[p] == '[') {
    const std::size_t close = text.find(']', p);
    if (close == std::string_view::npos) return 0;
    p = close + 1;
  }
  if (p >= text.size() || text[p] != '{') return 0;
  const std::size_t close = text.find_first_of("{}", p + 1);
  if (close == std::string_view::npos || text[close] != '}') return 0;
  const std::string_view inside = text.substr(pos, close + 1 - pos);
  // Brackets may not hide a brace of their own.
  if (std::count(inside.begin(), inside.end(), '{') != 1 ||
      std::count(inside.begin(), inside.end(), '}') != 1) {
    return 0;
  }
  return close + 1 - pos;
}

class Decoder {
 public:
  Decoder(std::string_view in, TextReport* report) : in_(in), report_(report) {}

  std::string Run() {
    while (pos_ < in_.size()) Step();
    return Collapse(out_);
  }

 private:
  void Step() {
    const char c = in_[pos_];
    if (c == '{' || c == '}' || c == '$') {
      ++pos_;
    } else if (c == '~') {
      out_ += ' ';
      ++pos_;
    } else if (c == '\\') {
      if (const std::size_t cite = CitationAt(in_, pos_); cite > 0) {
        out_ += in_.substr(pos_, cite);
        pos_ += cite;
      } else {
        Command();
      }
    } else {
      out_ += c;
      ++pos_;
    }
  }

  // The name after a backslash: letters, or one other character.
  std::string_view CommandName() {
    const std::size_t start = pos_;
    if (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_]))) {
      while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    } else if (pos_ < in_.size()) {
      ++pos_;
    }
    return in_.substr(start, pos_ - start);
  }

  void SkipBlanks() {
    while (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
  }

  void Command() {
    ++pos_;  // the backslash
    const std::string_view name = CommandName();
    if (name.empty()) return;  // a backslash at the very end
    const bool word = std::isalpha(static_cast<unsigned char>(name[0])) != 0;
    if (auto it = AccentTable().find(name);
        it != AccentTable().end() && (!word || IsLetterAccent(name))) {
      Accent(it->second);
      return;
    }
    if (word) SkipBlanksAfterWord();
    if (auto it = SymbolTable().find(name); it != SymbolTable().end()) {
      out_ += it->second;
      if (word) SkipEmptyGroup();
      return;
    }
    if (!word) {
      // \{ \} \% \& \$ \# \_ and the like stand for themselves; "\ ", "\\", "\," are spacing.
      if (name == "\\" || name == " " || name == "," || name == ";" || name == "!" || name == ">" ||
          name == ":") {
        out_ += ' ';
      } else if (name != "-" && name != "/" && name != "@") {
        out_ += name;
      }
      return;
    }
    if (IsFontCommand(name)) return;  // the argument follows as ordinary text
    out_ += name;
    if (report_) ++report_->tex;
  }

  void SkipBlanksAfterWord() { SkipBlanks(); }
  void SkipEmptyGroup() {
    if (in_.substr(pos_, 2) == "{}") pos_ += 2;
  }

  // The argument of an accent: one character, "{x}", "{\i}", or "{}" (the accent alone).
  void Accent(std::string_view pairs) {
    SkipBlanks();
    bool braced = false;
    if (pos_ < in_.size() && in_[pos_] == '{') {
      braced = true;
      ++pos_;
      SkipBlanks();
    }
    std::string base;
    if (pos_ < in_.size() && in_[pos_] == '\\') {
      ++pos_;
      const std::string_view name = CommandName();
      base = name == "i" ? "i" : name == "j" ? "j" : std::string(name);
    } else if (pos_ < in_.size() && !(braced && in_[pos_] == '}')) {
      std::size_t p = pos_;
      DecodeUtf8(in_, &p, nullptr);
      base = std::string(in_.substr(pos_, p - pos_));
      pos_ = p;
    }
    if (braced) {
      SkipBlanks();
      if (pos_ < in_.size() && in_[pos_] == '}') ++pos_;
    }
    if (base.empty()) return;  // \~{} and friends: an accent on nothing
    if (base.size() == 1) {
      for (std::size_t p = 0; p < pairs.size();) {
        const char b = pairs[p++];
        const std::size_t start = p;
        DecodeUtf8(pairs, &p, nullptr);
        if (b == base[0]) {
          out_ += pairs.substr(start, p - start);
          return;
        }
      }
    }
    out_ += base;  // no composed form: the letter stays without its accent
    if (report_) ++report_->folded;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  TextReport* report_;
  std::string out_;
};

}  // namespace

std::string TexToText(std::string_view tex, TextReport* report) {
  return Decoder(tex, report).Run();
}

std::string EscapeTex(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendEscapedTex(out, text);
  return out;
}

namespace {

// The characters EscapeTex writes otherwise: \\ { } % & $ # _ ~ ^ and NUL.
constexpr auto kTexSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\\{}%&$#_~^\0", 11)) t[c] = true;
  return t;
}();

// Whether one of the sixteen bytes at p is special: NUL, # $ % & (0x23..0x26), \\ (0x5C),
// ^ _ (0x5E, 0x5F), { (0x7B), } ~ (0x7D, 0x7E).
bool AnyTexSpecial16(const char* p) {
  const Bytes16 v = Load16(p);
  return Any16((v == 0) | (static_cast<Bytes16>(v - 0x23) < 4) | (v == 0x5C) |
               (static_cast<Bytes16>(v - 0x5E) < 2) | (v == 0x7B) |
               (static_cast<Bytes16>(v - 0x7D) < 2));
}

// The first special character of text at or after pos (text.size() when none).
std::size_t NextTexSpecial(std::string_view text, std::size_t pos) {
  while (text.size() - pos >= 16 && !AnyTexSpecial16(text.data() + pos)) pos += 16;
  while (pos < text.size() && !kTexSpecial[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

}  // namespace

void AppendEscapedTex(std::string& out, std::string_view text) {
  // Runs of characters that need nothing are copied whole (found sixteen bytes at a time).
  for (std::size_t run = 0; run < text.size();) {
    const std::size_t special = NextTexSpecial(text, run);
    out.append(text.substr(run, special - run));
    if (special == text.size()) break;
    // A citation command (\cite{key} and its kin) goes out as it stands.
    if (const std::size_t cite = text[special] == '\\' ? CitationAt(text, special) : 0; cite > 0) {
      out += text.substr(special, cite);
      run = special + cite;
      continue;
    }
    run = special + 1;
    switch (text[special]) {
      case '\\':
        out += "\\textbackslash{}";
        break;
      // BibTeX counts every brace, escaped or not: braces go out as balanced commands.
      case '{':
        out += "\\textbraceleft{}";
        break;
      case '}':
        out += "\\textbraceright{}";
        break;
      case '%':
        out += "\\%";
        break;
      case '&':
        out += "\\&";
        break;
      case '$':
        out += "\\$";
        break;
      case '#':
        out += "\\#";
        break;
      case '_':
        out += "\\_";
        break;
      case '~':
        out += "\\textasciitilde{}";
        break;
      case '^':
        out += "\\textasciicircum{}";
        break;
      // A NUL would end the parser's input inside the entry, which would be lost on reading.
      case '\0':
        out += ' ';
        break;
      default:
        break;
    }
  }
}

std::string VerbatimText(std::string_view raw, TextReport* report) {
  const std::string clean = CleanUtf8(raw, report);
  // What EscapeTex makes of a link whose braces do not balance.
  static constexpr std::pair<std::string_view, char> kWritten[] = {{"\\textbackslash{}", '\\'},
                                                                   {"\\textbraceleft{}", '{'},
                                                                   {"\\textbraceright{}", '}'},
                                                                   {"\\textasciitilde{}", '~'},
                                                                   {"\\textasciicircum{}", '^'}};
  std::string out;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    bool named = false;
    for (const auto& [command, c] : kWritten) {
      if (std::string_view(clean).substr(i).starts_with(command)) {
        out += c;
        i += command.size() - 1;
        named = true;
        break;
      }
    }
    if (named) continue;
    if (clean[i] == '\\' && i + 1 < clean.size() &&
        std::string_view("_%&#$~").find(clean[i + 1]) != std::string_view::npos) {
      ++i;
    }
    out += clean[i];
  }
  return Collapse(out);
}

std::string VerbatimOut(std::string_view text) {
  int depth = 0;
  for (char c : text) {
    if (c == '{') ++depth;
    if (c == '}' && --depth < 0) break;
    if (c == '\0') depth = -1;
  }
  if (depth != 0 || (!text.empty() && text.back() == '\\')) return EscapeTex(text);
  return std::string(text);
}

}  // namespace tomo::exchange
