// Which file a path names: one directory in several spellings and through links, and the file a
// name whose last part is a link (or a chain of them, or one leading nowhere) would reach.
#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::platform {
namespace {

namespace fs = std::filesystem;

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST(SamePlace, OneDirectoryInEverySpellingAndThroughALink) {
  tomo::testing::TempDir dir;
  fs::create_directories(dir / "prog/sub");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "prog", dir / "link");
  const std::string prog = dir / "prog";
  const struct {
    std::string path;
    bool same;
  } cases[] = {
      {prog, true},
      {prog + "/", true},
      {prog + "//", true},
      {Upper(prog), true},
      {dir / "link", true},
      {dir / "link/", true},
      {dir / "prog/sub/..", true},
      {dir / "other/../prog", true},
      {dir / "prog/sub", false},
      {dir / "other", false},
      {dir.path(), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SamePlace(c.path, prog), c.same) << c.path;
  // Spellings of a directory that does not exist are compared as written.
  EXPECT_TRUE(SamePlace(dir / "gone/", Upper(dir / "gone")));
  EXPECT_FALSE(SameFile(dir / "gone", dir / "gone"));
}

TEST(FinalTarget, FollowsTheLinksOfTheLastPartAlsoToNothing) {
  tomo::testing::TempDir dir;
  fs::create_directories(dir / "a");
  std::ofstream(dir / "a/REAL.IX") << "x";
  fs::create_symlink(dir / "a/REAL.IX", dir / "one.ix");
  fs::create_symlink("one.ix", dir / "two.ix");            // a chain, relative
  fs::create_symlink("a/NOTYET.IX", dir / "dangling.ix");  // leads nowhere yet
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  const std::string canonical_a = fs::canonical(dir / "a").string();
  EXPECT_EQ(FinalTarget(dir / "two.ix"), canonical_a + "/REAL.IX");
  EXPECT_EQ(FinalTarget(dir / "dangling.ix"), canonical_a + "/NOTYET.IX");
  EXPECT_EQ(FinalTarget(dir / "A/real.ix"), canonical_a + "/REAL.IX");  // case-blind
  EXPECT_EQ(FinalTarget(dir / "a/../a/REAL.IX"), canonical_a + "/REAL.IX");
  const std::string looped = BaseName(FinalTarget(dir / "loop1"));
  EXPECT_TRUE(looped == "loop1" || looped == "loop2") << looped;
}

}  // namespace
}  // namespace tomo::platform
