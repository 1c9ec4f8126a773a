// tomotool's command table and RunTomotool; the commands themselves are in tool_store.cc,
// tool_exchange.cc, tool_report.cc and search_command.cc, their shared pieces in tool_parts.
#include "apps/tomotool/tool.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <new>
#include <string_view>

#include "apps/tomoadm/user_commands.h"
#include "apps/tomotool/search_command.h"
#include "apps/tomotool/tool_parts.h"
#include "bench/bench.h"
#include "bench/exchange_bench.h"
#include "records/bib_open.h"

namespace tomo::tomotool {
namespace {

// Dispatches a command line to one of the tool's commands through a constant table. RunTomotool
// answers help itself; otherwise it matches the first word against the table, checks the argument
// count, refuses the security database and calls the row's function, whose return value becomes
// the exit code. UsageText prints the same table, so a row's args text serves both as help and as
// input to the security check. AddUser, Users and Bench adapt the table's common signature to
// runners in other modules.
struct Command {
  std::string_view name;
  std::string_view args;
  // Both bounds count the words after the command's name, option values included: import's 7 is
  // NAME, FILE, --format F, --skip-duplicates and --batch N.
  int minArgs;
  int maxArgs;
  std::string_view help;
  int (*run)(const std::vector<std::string>& args, Io& io);
};

int AddUser(const std::vector<std::string>& a, Io& io);
int Users(const std::vector<std::string>& a, Io& io);
int Bench(const std::vector<std::string>& a, Io& io);

// The size must equal the number of rows: a spare element would have an empty name and a null run,
// and an empty first argument would match it.
constexpr std::array<Command, 12> kCommands = {{
    {"create", "NAME", 1, 1, "make an empty bibliographic database NAME.DAT / NAME.IX", Create},
    {"import", "NAME FILE [--format F] [--skip-duplicates] [--batch N]", 2, 7,
     "add the records of a .tix/.bib/.ris/.json file, with their index entries", Import},
    {"export", "NAME FILE [--format F]", 2, 4,
     "write the live records in author-title order as .tix/.bib/.ris/.json", Export},
    {"report", "NAME KIND FILE [OPTIONS]", 1, 13,
     "write an Export menu output (KIND: report --help); FILE - is standard output", Report},
    {"check", "NAME", 1, 1, "verify data file, index and their agreement (never writes)", Check},
    {"rebuild", "NAME", 1, 1, "rebuild the four indexes and the text index from the records",
     Rebuild},
    {"dump", "NAME RECNO", 2, 2, "show one record slot field by field, with its keys", Dump},
    {"keys", "NAME KEYNO [PREFIX | --queries FILE]", 2, 4,
     "list the entries of key 1..4 (from PREFIX on; one PREFIX a line of FILE)", Keys},
    {"search", "NAME QUERY [OPTIONS]", 1, 64,
     "find records as the Search menu does (search --help)",
     [](const std::vector<std::string>& a, Io& io) { return RunSearch(a, io.in, io.out, io.err); }},
    {"adduser", "DIR NAME STAMP LEVEL [EXPORTDIR]", 4, 5,
     "add a user to DIR/TOMOSEC.DAT (password: one line of standard input)", AddUser},
    {"users", "DIR", 1, 1, "list the users of DIR/TOMOSEC.DAT (without passwords)", Users},
    {"bench", "[OPTIONS]", 0, 64,
     "run the benchmark against SQLite (bench --help); bench exchange: the formats", Bench},
}};

}  // namespace

std::string UsageText() {
  std::string s =
      "usage: tomotool COMMAND ARGUMENTS\n"
      "NAME is a database path without extension (books for books.DAT and books.IX).\n"
      "commands:\n";
  for (const Command& c : kCommands) {
    std::string left = "  tomotool " + std::string(c.name) + " " + std::string(c.args);
    // Pads the left column to 38 characters, or to two blanks past a longer one: "  tomotool
    // create NAME" is 22 long and gets 16 blanks.
    left.resize(std::max<std::size_t>(left.size() + 2, 38), ' ');
    s += left + std::string(c.help) + "\n";
  }
  s += "FILE's extension names its format (others: tix) unless --format tix|bib|ris|json "
       "says it;\n- as FILE is standard input or output and needs --format.\n";
  s += "exit codes: 0 ok, 1 damage found or operation failed (import: nothing came in), "
       "2 usage error, 3 import: only part came in\n";
  return s;
}

namespace {

int AddUser(const std::vector<std::string>& a, Io& io) {
  // Both tests are needed: descriptor 0 may be a terminal while the caller passed another stream,
  // and then -1 is handed on.
  const bool terminal = &io.in == &std::cin && ::isatty(STDIN_FILENO) == 1;
  return admin::RunAddUser(a, io.in, io.out, io.err, admin::SystemIdentity(),
                           terminal ? STDIN_FILENO : -1);
}

int Users(const std::vector<std::string>& a, Io& io) {
  return admin::RunListUsers(a, io.out, io.err);
}

int Bench(const std::vector<std::string>& a, Io& io) {
  // The word exchange is dropped, so that runner sees only its own options; bench accepts no
  // arguments, hence the empty test before a[0].
  if (!a.empty() && a[0] == "exchange") {
    return bench::RunExchangeBench(std::vector<std::string>(a.begin() + 1, a.end()), io.out,
                                   io.err);
  }
  return bench::RunBench(a, io.out, io.err, {"/proc/self/exe", "bench"});
}

}  // namespace

int RunTomotool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err) {
  Io io{in, out, err};
  if (args.empty()) {
    err << UsageText();
    return kExitUsage;
  }
  // Help that was asked for is a result, on out with exit 0; the same text after a wrong call goes
  // to err with exit 2.
  if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    out << UsageText();
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    if (args[0] != c.name) continue;
    const int n = static_cast<int>(args.size()) - 1;
    if (n < c.minArgs || n > c.maxArgs) {
      err << "tomotool: " << c.name << " takes " << c.args << "\n" << UsageText();
      return kExitUsage;
    }
    // The count check guarantees rest[0] here, as each row whose args begin with NAME has a
    // minArgs of at least 1. Rewording that beginning would switch the check off; adduser's begins
    // with DIR and so passes.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Whatever a command does with its database, it never reaches the security database.
    if (c.args.starts_with("NAME") && rec::IsSecurityDatabaseName(rest[0]))
      return RefuseSecurityDatabase(io, rest[0]);
    // Memory running out (an input far larger than memory, or one without end) ends the
    // command, not the program: the store's files were closed on the way out.
    try {
      return c.run(rest, io);
    } catch (const std::bad_alloc&) {
      err << "tomotool: " << c.name << ": out of memory; the command was stopped\n";
      return kExitFailed;
    }
  }
  err << "tomotool: unknown command: " << args[0] << "\n" << UsageText();
  return kExitUsage;
}

}  // namespace tomo::tomotool
