// tomoweb's command lines as a subprocess: the lines it refuses before it opens anything (exit
// 2, the reason and the usage text on standard error) and its help (exit 0, standard output).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Compares whole output streams, not fragments: each argument list goes to RunProgram, and the
// exit code, standard output and standard error are checked against exact values. kUsage serves
// both halves of the test, after the reason on standard error for a refused line and alone on
// standard output for help, so a changed word in tomoweb's usage text must be changed here too.
// The runs share one temporary directory, in which the test creates no database.
constexpr char kUsage[] =
    "usage: tomoweb DB [--listen HOST:PORT] [--public] [--threads N] [--security DIR]\n"
    "               [--login-required]\n"
    "  --listen   address to serve on (default 127.0.0.1:8080; :0 picks a free port)\n"
    "  --public   allow an address that is not a loopback one (0.0.0.0, a LAN address)\n"
    "  --threads  worker threads (default 64)\n"
    "  --security directory of TOMOSEC.DAT for log-in (default: the database's directory)\n"
    "  --login-required  readers must sign in (level 1 and up) to see anything\n";

TEST(TomowebArguments, RefusedLinesSayWhyWithTheUsage) {
  const tomo::testing::TempDir dir;
  // The rows with two faults pin down which one is reported, the leftmost: "--threads 2x --frob"
  // complains of 2x, "--frob --threads 0" of --frob. After a database name even -h is taken as a
  // second database.
  const struct {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{}, "DB comes first"},
      {{"--public"}, "DB comes first"},
      {{"--listen"}, "unknown option or missing value: --listen"},
      {{"db", "--threads"}, "unknown option or missing value: --threads"},
      {{"db", "--frob"}, "unknown option or missing value: --frob"},
      {{"db", "--"}, "unknown option or missing value: --"},
      {{"db", "db2"}, "one database only"},
      {{"db", "-h"}, "one database only"},
      {{"db", "--listen", "1.2.3.4:80"},
       "1.2.3.4 is not a loopback address: add --public to serve the network"},
      {{"db", "--listen", "nonsense"}, "--listen takes HOST:PORT, [V6]:PORT or :PORT: nonsense"},
      {{"db", "--threads", "0"}, "--threads takes 1 to 512: 0"},
      {{"db", "--threads", "513"}, "--threads takes 1 to 512: 513"},
      {{"db", "--threads", "2x", "--frob"}, "--threads takes 1 to 512: 2x"},
      {{"db", "--frob", "--threads", "0"}, "unknown option or missing value: --frob"},
  };
  for (const auto& c : cases) {
    const tomo::testing::ProgramResult r =
        tomo::testing::RunProgram(TOMOWEB_PATH, c.args, dir.path());
    // The last argument labels a failure; back() on an empty list is undefined, so the empty
    // command line gets a label of its own.
    const std::string shown = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.code, 2) << shown;
    EXPECT_EQ(r.err, "tomoweb: " + c.why + "\n" + kUsage) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
  for (const char* help : {"--help", "-h"}) {
    const tomo::testing::ProgramResult r =
        tomo::testing::RunProgram(TOMOWEB_PATH, {help}, dir.path());
    EXPECT_EQ(r.code, 0) << help;
    EXPECT_EQ(r.out, kUsage) << help;
    EXPECT_EQ(r.err, "") << help;
  }
}

}  // namespace
