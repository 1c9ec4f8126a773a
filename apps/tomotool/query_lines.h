// The many-queries mode of tomotool search and keys (--queries FILE): the queries come one a
// line from FILE, or from standard input when FILE is "-", and each gets one result block on
// standard output: a header line "> " and the query line as read, then what the query prints
// on its own. Blank lines are passed over. A block is written out whole before the next line
// is read, so a script can hold the program as a coprocess, one query at a time.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tomo::tomotool {

inline constexpr std::string_view kQueriesOption = "--queries";
inline constexpr std::string_view kBlockHeader = "> ";

// args without "--queries FILE" into rest; the FILE into *file when it was there. False with
// the reason in why when the option is there without a value or twice.
bool TakeQueriesOption(const std::vector<std::string>& args, std::vector<std::string>& rest,
                       std::optional<std::string>& file, std::string& why);

// The words of a query line, as the shell would pass them: separated by TABs when the line has
// one (each TAB-separated piece one word, blanks and quotes kept), else by blanks, with a part
// in double quotes kept together ("Smith, J" is one word). A trailing CR is dropped first.
std::vector<std::string> QueryLineWords(std::string_view line);

// Every line of FILE ("-": in) that is not blank, with its number (from 1) and without a
// trailing CR, handed to query, each after the header line of its block is written to out.
// False with the reason in why when FILE cannot be read.
bool ForEachQueryLine(const std::string& file, std::istream& in, std::ostream& out,
                      const std::function<void(std::size_t number, const std::string& line)>& query,
                      std::string& why);

}  // namespace tomo::tomotool
