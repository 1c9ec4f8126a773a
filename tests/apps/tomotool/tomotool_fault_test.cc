// tomotool's commands run in-process with faults injected through the file layer: memory that
// runs out in the middle of an import ends the command with a message and exit code 1, with
// the records stored before it intact; an export or report whose file fails (a full disk, a
// directory that may not be written) ends with exit code 1, the reason, and no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/tomotool/tool.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace {

struct Ran {
  int code;
  std::string out, err;
};

Ran RunTool(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  const int code = tomo::tomotool::RunTomotool(args, in, out, err);
  return {code, out.str(), err.str()};
}

TEST(TomotoolFaults, MemoryRunningOutInAnImportEndsTheCommandWithAMessage) {
  const tomo::testing::TempDir dir;
  const std::string db = dir / "BOOKS";
  const std::string tix = dir / "in.tix";
  std::ofstream(tix, std::ios::binary)
      << "**\r\nA1: Jones, Mary\r\nT1: Catalogues\r\nDT: 05Mar93\r\n**\r\n";
  ASSERT_EQ(RunTool({"create", db}).code, 0);
  ASSERT_EQ(RunTool({"import", db, tix}).code, 0);
  {
    tomo::platform::ScopedFaultFiles faults;
    tomo::platform::Fault f;
    f.op = tomo::platform::FileOp::kRead;
    f.persistent = true;
    f.throws = true;  // memory runs out while the file is read
    f.path_filter = ".tix";
    faults.fs().Arm(f);
    const Ran r = RunTool({"import", db, tix});
    EXPECT_GT(faults.fs().Injected(), 0u);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("tomotool: import: out of memory"), std::string::npos) << r.err;
  }
  const Ran check = RunTool({"check", db});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("sound: 1 records"), std::string::npos) << check.out;
}

// Every file output of tomotool, failing on a full disk or an unwritable directory: exit 1,
// a line with the reason, no file (nor part of one) left, and the database as it was.
TEST(TomotoolFaults, AnOutputFileThatFailsLeavesNoFileAndSaysWhy) {
  const tomo::testing::TempDir dir;
  const std::string db = dir / "BOOKS";
  const std::string tix = dir / "in.tix";
  {
    std::ofstream in(tix, std::ios::binary);
    in << "**\r\n";
    for (int i = 0; i < 400; ++i) {
      in << "A1: Author " << i << "\r\nT1: " << std::string(200, 'T')
         << "\r\nN1: " << std::string(70, 'n') << "\r\nDT: 05Mar93\r\n**\r\n";
    }
  }
  ASSERT_EQ(RunTool({"create", db}).code, 0);
  ASSERT_EQ(RunTool({"import", db, tix}).code, 0);
  struct Output {
    std::vector<std::string> args;  // the file is the third word
  };
  const std::string out = dir / "OUT.FILE";
  const Output outputs[] = {
      {{"report", db, "author", out}},
      {{"report", db, "bibliography", out, "--field", "author", "--text", "author"}},
      {{"export", db, out, "--format", "tix"}},
      {{"export", db, out, "--format", "bib"}},
      {{"export", db, out, "--format", "json"}},
  };
  struct Failure {
    const char* what;
    tomo::platform::Fault fault;
    std::string_view reason;
  };
  const tomo::platform::Fault full = tomo::platform::FullDiskFault("OUT.FILE");
  tomo::platform::Fault denied;
  denied.op = tomo::platform::FileOp::kCreate;
  denied.error = tomo::platform::DosError::kAccessDenied;
  denied.path_filter = "OUT.FILE";
  const Failure failures[] = {{"full disk", full, "the disk is full"},
                              {"read-only directory", denied, "access denied"}};
  for (const Failure& f : failures) {
    for (const Output& o : outputs) {
      SCOPED_TRACE(std::string(f.what) + ": " + o.args[0] + " " + o.args.back());
      tomo::platform::ScopedFaultFiles faults;
      faults.fs().Arm(f.fault);
      const Ran r = RunTool(o.args);
      EXPECT_GT(faults.fs().Injected(), 0u);
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_NE(r.err.find(f.reason), std::string::npos) << r.err;
      if (f.fault.op == tomo::platform::FileOp::kWrite) {
        EXPECT_NE(r.err.find("no file was left"), std::string::npos) << r.err;
      }
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
  const Ran check = RunTool({"check", db});
  EXPECT_EQ(check.code, 0) << check.out;
}

}  // namespace
