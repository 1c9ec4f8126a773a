// TeX in field values of BibTeX and BibLaTeX files, read to plain Unicode and written back.
//
// Reading (TexToText) keeps what a reader sees and drops the markup:
//   * accents \` \' \^ \" \~ \= \. \u \v \H \c \k \r on a letter ({\"u}, \"{u}, \"u, \c c,
//     \'{\i}) become the accented letter; an accent the table does not hold on a letter leaves
//     the plain letter (counted as folded);
//   * letters and symbols by name (\ss \o \O \ae \AE \oe \OE \aa \AA \l \L \i \j, \pounds,
//     \copyright, \S, Greek letters, \textbackslash and the other \text... names) become the
//     character; logos (\TeX, \LaTeX, \BibTeX, ...) their name;
//   * escaped specials \{ \} \% \& \$ \# \_ the character; "~" and "\ " a blank; "\\" a blank;
//   * group braces and the math shift $ are dropped, their content kept;
//   * font and box commands (\emph, \textbf, \em, \mbox, ...) are dropped, their argument kept;
//   * a citation (\cite{Cole:X}, \citep[p.~3]{a,b}, \nocite{k}) stays as it stands, and is
//     written so;
//   * any other command \foo is read as its name foo and counted (TextReport::tex);
//   * "--", "---", `` and '' stay as they are (code page 437 has no dashes or curly quotes);
//   * blank runs become one blank; leading and trailing blanks go.
// Writing (EscapeTex) escapes the characters BibTeX treats specially so that reading gives the
// text back exactly: \ { } % & $ # _ ~ ^ (the braces and \ ~ ^ as \text... commands, so that
// the braces of the value stay balanced). A NUL, which would end the parser's input, goes out
// as a blank. Other characters are written as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "formats/exchange/text_codec.h"

namespace tomo::exchange {

std::string TexToText(std::string_view tex, TextReport* report);
std::string EscapeTex(std::string_view text);
// The same appended to out.
void AppendEscapedTex(std::string& out, std::string_view text);
// The text of a field that is not TeX (url, doi): as it stands, with the escaped specials
// \_ \% \& \# \$ \~ read as their characters ("~" stays "~"). And written: as it is when its
// braces balance (biber and the url package take it literally), else escaped.
std::string VerbatimText(std::string_view raw, TextReport* report);
std::string VerbatimOut(std::string_view text);

}  // namespace tomo::exchange
