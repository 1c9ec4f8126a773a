// The gallery's command lines as a subprocess: every line it does not take ends at once, before
// the terminal is touched, with the usage line and exit code 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(GalleryArguments, RefusedLinesGiveTheUsage) {
  const tomo::testing::TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"--rows"},      {"--rows", "24"},
      {"--rows", "x"}, {"--mono", "--dir"},
      {"--file"},      {"--stats"},
      {"--frob"},      {"plain"},
      {"--"},          {"--rows", "43", "--mono", "-h"},
  };
  for (const auto& args : cases) {
    const tomo::testing::ProgramResult r =
        tomo::testing::RunProgram(TOMOGALLERY_PATH, args, dir.path());
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.err,
              "usage: tomogallery [--mono] [--rows 25|43|50] [--dir DIR] [--file FILE] "
              "[--stats FILE] [--fatal]\n")
        << args.back();
    EXPECT_EQ(r.out, "") << args.back();
  }
}

}  // namespace
