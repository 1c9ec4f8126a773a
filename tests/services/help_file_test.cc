// The help file shipped with the system: code page 437 text that the file viewer shows
// line by line (CR LF line ends, no control characters, lines that fit the screen).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr std::size_t kScreenColumns = 80;

TEST(HelpFileTest, IsPlainTextWithCrLfLinesThatFitTheScreen) {
  std::ifstream in(std::string(TOMO_SOURCE_DIR) + "/services/TOMONET.HLP", std::ios::binary);
  ASSERT_TRUE(in) << "services/TOMONET.HLP is missing";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(text.ends_with("\r\n"));
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      ASSERT_LT(i + 1, text.size());
      ASSERT_EQ(text[i + 1], '\n') << "line " << line << ": CR without LF";
      EXPECT_LE(i - start, kScreenColumns - 2) << "line " << line << " is too long";
      ++i;
      ++line;
      start = i + 1;
      continue;
    }
    ASSERT_NE(c, '\n') << "line " << line << ": LF without CR";
    ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "line " << line << ": control character " << int(c);
  }
  // It names the menus a user meets, as the program shows them.
  for (const char* topic : {"Main Menu", "Maintenance Menu", "Export Menu", "Search", "TIX",
                            "Network Information", "TRANSFER.TIX", "Level 5"}) {
    EXPECT_NE(text.find(topic), std::string::npos) << topic;
  }
  // What it says is true of this system: the status line is row 25, a damaged database is
  // repaired with tfix and a rebuild, the log-in check of a network shell cannot fail here,
  // and a label file is never read.
  for (const char* fact : {"status\r\n line at the bottom of the screen", "run  tfix  in",
                           "tomotool rebuild NAME", "NAME.DBL of older releases is never read"}) {
    EXPECT_NE(text.find(fact), std::string::npos) << fact;
  }
  for (const char* untrue : {"line at the top of the screen", "must be logged onto the server",
                             "optional field labels"}) {
    EXPECT_EQ(text.find(untrue), std::string::npos) << untrue;
  }
}

}  // namespace
