/*
 * Fixes the 76-byte form of a user record and the rules for the text in it. MakeSecurityRecord
 * turns typed text into a record, and ToBytes and FromBytes carry it to and from the stored bytes,
 * with name, password and stamp packed at six bits per character. Matching at log-in relies on
 * that packing, because typed text is compared with what a packed field can hold.
 */
#include "admin/security_record.h"

#include <gtest/gtest.h>

#include <string>

#include "records/bibrecord.h"

namespace tomo::admin {
namespace {

// Six-bit codes of the characters used below: blank 0, "A" 33, "N" 46, "/" 15.
TEST(SecurityRecordLayout, FieldsLieAtTheirOffsetsWithLengthBytes) {
  const SecurityBytes b = MakeSecurityRecord("ann", "pw", "ab", 3, "/home/ann").ToBytes();
  EXPECT_EQ(kSecurityRecordLength, 76);
  EXPECT_EQ(b[0] | b[1] | b[2] | b[3], 0);  // live
  // The length bytes of packed fields count packed bytes at full capacity, not the characters
  // typed: 16 characters of six bits fill 12 bytes, 14 need 11 (10.5 rounded up), and 4 fill 3.
  EXPECT_EQ(b[4], 12);
  EXPECT_EQ(b[17], 11);
  EXPECT_EQ(b[29], 3);
  // "ANN": 100001 101110 101110 -> 10000110 11101011 10000000
  EXPECT_EQ(b[5], 0x86);
  EXPECT_EQ(b[6], 0xEB);
  EXPECT_EQ(b[7], 0x80);
  for (int i = 8; i < 17; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[33], 3);
  EXPECT_EQ(b[34], 0);
  // The directory is not packed, so its length is in characters: nine typed plus the added slash
  // make 10, and the zero filling starts at 36 + 10 = 46.
  EXPECT_EQ(b[35], 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[36]), 10), "/HOME/ANN/");
  for (int i = 46; i < 76; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(SecurityRecordLayout, PackedFieldsAreThePackingOfTheTypedText) {
  const SecurityBytes b = MakeSecurityRecord("Bob Smith", "s3cret", "BS", 5, "").ToBytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[5]), 12), records::Pack6("Bob Smith", 12));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[18]), 11), records::Pack6("s3cret", 11));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[30]), 3), records::Pack6("BS", 3));
}

TEST(SecurityRecordLayout, DecodesWhatItEncodes) {
  SecurityRecord r = MakeSecurityRecord("carol", "Xy", "c1", 4, "/srv/out");
  const SecurityRecord back = SecurityRecord::FromBytes(r.ToBytes());
  EXPECT_EQ(back.DeleteMark, 0);
  // Unpacking gives each packed field at its full width, padded with blanks to 16, 14 and 4
  // characters; only the directory comes back at its own length.
  EXPECT_EQ(back.UserName, "CAROL           ");
  EXPECT_EQ(back.Password, "XY            ");
  EXPECT_EQ(back.UserStamp, "C1  ");
  EXPECT_EQ(back.Level, 4);
  EXPECT_EQ(back.ExportDir, "/SRV/OUT/");
  EXPECT_EQ(back.ToBytes(), r.ToBytes());
}

TEST(SecurityRecordLayout, LevelIsLittleEndianSigned) {
  SecurityRecord r = MakeSecurityRecord("a", "", "", 1, "");
  r.Level = -2;
  const SecurityBytes b = r.ToBytes();
  // In 16 bits -2 is 0xFFFE, and the low byte comes first.
  EXPECT_EQ(b[33], 0xFE);
  EXPECT_EQ(b[34], 0xFF);
  EXPECT_EQ(SecurityRecord::FromBytes(b).Level, -2);
}

TEST(SecurityRecordLayout, DamagedLengthBytesStayWithinTheirFields) {
  SecurityBytes b{};
  // Taken literally, a length of 255 would run past the end of the record. Each length has to be
  // held to its field: 11 password bytes, for instance, are 88 bits and give 14 whole characters.
  b.fill(0xFF);
  b[0] = b[1] = b[2] = b[3] = 0;
  const SecurityRecord r = SecurityRecord::FromBytes(b);
  EXPECT_EQ(r.UserName.size(), 16u);
  EXPECT_EQ(r.Password.size(), 14u);
  EXPECT_EQ(r.UserStamp.size(), 4u);
  EXPECT_EQ(r.ExportDir.size(), 40u);
  EXPECT_EQ(r.ExportDir, std::string(40, '\xFF'));
}

TEST(SecurityRecordLayout, ShortLengthByteReadsFewerCharacters) {
  SecurityBytes b = MakeSecurityRecord("ABCDEFGHIJKL", "", "", 1, "").ToBytes();
  b[4] = 3;  // three bytes: four characters
  EXPECT_EQ(SecurityRecord::FromBytes(b).UserName, "ABCD");
}

TEST(SecurityRecordLayout, ErasedSlotKeepsItsMark) {
  SecurityBytes b = MakeSecurityRecord("a", "", "", 1, "").ToBytes();
  b[0] = 0xFF;
  b[1] = 0xFF;
  b[2] = 0xFF;
  b[3] = 0xFF;
  const SecurityRecord r = SecurityRecord::FromBytes(b);
  EXPECT_EQ(r.DeleteMark, -1);
  EXPECT_FALSE(r.IsLive());
}

TEST(SecurityRecordPacking, FieldsKeepAtMostTheirCapacity) {
  const SecurityRecord r =
      MakeSecurityRecord("ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMNOP", "ABCDEF", 1, "");
  // Text beyond the capacity is cut off at the end: 18 characters leave 16, 16 leave 14, and 6
  // leave 4.
  EXPECT_EQ(r.UserName, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(r.Password, "ABCDEFGHIJKLMN");
  EXPECT_EQ(r.UserStamp, "ABCD");
}

struct TextCase {
  std::string in;
  std::string out;
};

TEST(SecurityRecordText, ComparisonForm) {
  // Trailing blanks and control characters go, leading and inner blanks stay. 0x84 and 0x8E are
  // the small and capital a umlaut of code page 437. That literal is split because \x takes in all
  // hex digits that follow and would swallow "be".
  const TextCase cases[] = {
      {"ann", "ANN"},
      {"ANN   ", "ANN"},
      {" ann", " ANN"},
      {"ann\t\x01", "ANN"},
      {"a b ", "A B"},
      {"", ""},
      {"~x~", "~X~"},
      {"\x84"
       "ber",
       "\x8E"
       "BER"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(ComparisonForm(c.in), c.out) << c.in;
}

TEST(SecurityRecordText, ExportDirectoryIsStoredUpperCaseWithItsSlash) {
  // Trailing blanks are dropped, a slash is added if none is there, and the result is cut to 40
  // characters: 39 letters and the slash just fit, while 45 letters lose the slash with the
  // excess.
  const TextCase cases[] = {
      {"/home/ann", "/HOME/ANN/"},
      {"/home/ann/", "/HOME/ANN/"},
      {"/data   ", "/DATA/"},
      {"", ""},
      {std::string(39, 'a'), std::string(39, 'A') + "/"},
      {std::string(45, 'a'), std::string(40, 'A')},
      {"g:\\data", "G:\\DATA/"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(NormalizeExportDir(c.in), c.out) << c.in;
}

// Text that is not wholly digits, or too large a number, parses as 0, which is no valid level. A 6
// is parsed as 6 and fails only the range check of 1 to 5.
TEST(SecurityRecordText, LevelText) {
  const struct {
    const char* text;
    int level;
    bool valid;
  } cases[] = {{"1", 1, true},   {"3", 3, true},  {"5", 5, true},   {"0", 0, false},
               {"6", 6, false},  {"a", 0, false}, {"", 0, false},   {"3 ", 0, false},
               {"-3", 0, false}, {"03", 3, true}, {"3a", 0, false}, {"99999999999999", 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseLevel(c.text), c.level) << c.text;
    EXPECT_EQ(LevelIsValid(ParseLevel(c.text)), c.valid) << c.text;
  }
}

// How log-in compares what is typed with what the administrator stored.
TEST(SecurityRecordMatching, NamesAndPasswords) {
  const struct {
    const char* stored_name;
    const char* stored_password;
    const char* typed_name;
    const char* typed_password;
    bool name_matches;
    bool password_matches;
  } cases[] = {
      {"ANN", "Secret", "ann", "secret", true, true},     // both sides upper case
      {"ANN   ", "SECRET", "ANN", "SECRET", true, true},  // stored trailing blanks
      {" ANN", "x", "ANN", "x", false, true},             // stored leading blank
      {"ANN", "pa~ss", "ANN", "pa~ss", true, true},       // "~" is a blank on both sides
      {"ANN", "pa~ss", "ANN", "pa ss", true, true},       // ... which is what it holds
      {"M\x81LLER",
       "gr\x81\xE1"
       "e",
       "m\x81ller",
       "GR\x9A\xE1"
       "E",
       true, true},  // code page 437
      {"M\x81LLER",
       "gr\x81\xE1"
       "e",
       "MLLER", "GRE", false, false},                         // the blanks count
      {"M\x81LLER", "x", "M\xC3\xBCLLER", "x", false, true},  // UTF-8: two blanks, not one
      {"ANN", "", "ANN", "", true, true},                     // empty equals only empty
      {"ANN", "", "ANN", "x", true, false},
      {"ANN", "abc", "ANNE", "abcd", false, false},
      {"ANN", "abc", "AN", "ab", false, false},
  };
  for (const auto& c : cases) {
    // The stored side goes through the packing, where a character without a six-bit code becomes a
    // blank. "M\x81LLER" is held as "M LLER"; the UTF-8 spelling has two such bytes, gives one
    // blank more, and does not match.
    const SecurityRecord r = MakeSecurityRecord(c.stored_name, c.stored_password, "", 1, "");
    EXPECT_EQ(NameMatches(r, c.typed_name), c.name_matches) << c.stored_name << "/" << c.typed_name;
    EXPECT_EQ(PasswordMatches(r, c.typed_password), c.password_matches)
        << c.stored_password << "/" << c.typed_password;
  }
}

TEST(SecurityRecordMatching, PasswordLengthIsTheStoredCharacters) {
  EXPECT_EQ(PasswordLength(MakeSecurityRecord("a", "secret", "", 1, "")), 6u);
  EXPECT_EQ(PasswordLength(MakeSecurityRecord("a", "", "", 1, "")), 0u);
  // Trailing blanks cannot be told from the padding of the field, so they do not count.
  EXPECT_EQ(PasswordLength(MakeSecurityRecord("a", "ab  ", "", 1, "")), 2u);
}

}  // namespace
}  // namespace tomo::admin
