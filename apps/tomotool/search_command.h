// tomotool search NAME QUERY [--tix | --count] [--limit N]: the searches of the Search menu
// for scripts, over the same core as the screens (search/search_core.h).
//
// QUERY is one of
//   --author P, --title P, --keyword P         entries of key 1, 2 or 3 that begin with P
//   --publisher W, --location W, --subject W,  records whose field(s) contain W, anywhere,
//   --text W                                   (--text: any of the twenty text fields)
//   --and T..., --or T..., --not FIND [NOT]    a boolean condition over up to four terms,
//     [--keywords-only]                        looked for in the whole record or in Keywords
// Matches come in the screens' order (key order for indexed searches, record-number order for
// scans), one line each: the record number, a TAB and the brief citation; with --tix the
// records as a TIX file; with --count only their number. Unlike the screens there is no limit
// of 1000 matches unless --limit sets one. Exit 0 with matches, 1 without (or on failure),
// 2 on bad usage.
//
// tomotool search NAME --queries FILE [...]: many queries in one run (query_lines.h), each
// line a QUERY with its options as on the command line, added to those given here.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tomo::tomotool {

// args: NAME and the options (without "search").
// in: the query lines of "--queries -".
int RunSearch(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err);

}  // namespace tomo::tomotool
