// tomotool's commands run in-process with faults injected through the file layer: memory that
// runs out in the middle of an import ends the command with a message and exit code 1, with
// the records stored before it intact.
#include <gtest/gtest.h>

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

}  // namespace
