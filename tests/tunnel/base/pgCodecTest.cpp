/*
 * Runs the SHA-256, base64, hex, RC4 and file hash helpers of pgUtil.h against tables of known
 * inputs and results, then against the system's own command-line tools. Binary results pass
 * through hexOf before they are compared, so a fault in pgHexEncode also shows up in the digest,
 * RC4 and file hash tests. Many checks offer a buffer one byte short and then one that just fits,
 * which pins the exact point of refusal. Files are made in a TempDir that goes away with the test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "pgUtil.h"

namespace pgCodecTestFile {  // own names in a unity batch

namespace {

using Bytes = std::vector<unsigned char>;

std::string hexOf(const unsigned char *p, size_t n) {
  // Two digits a byte and the terminator: a 32-byte digest needs 65.
  std::vector<char> out(2 * n + 1);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so only
  // compile in void functions.
  EXPECT_EQ(pgHexEncode(p, unsigned(n), out.data(), unsigned(out.size())), 1u);
  return out.data();
}

// Runs a shell command and returns its standard output ("" when it fails).
std::string run(const std::string &cmd) {
  std::string out;
  // When the shell cannot be started, out stays empty, the same answer as for a failed command.
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A non-zero exit status throws away what was already read, so partial output is not taken for
    // a result. For a pipeline the status is that of its last command.
    if (pclose(p) != 0) out.clear();
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// ---- SHA-256 against published vectors ----

struct DigestCase {
  std::string text;
  const char *sha256;
  // gtest finds this by argument-dependent lookup and labels the case with the text's length, such
  // as "56b", instead of dumping the bytes.
  friend void PrintTo(const DigestCase &c, std::ostream *os) { *os << c.text.size() << "b"; }
};

class PgSha256Test : public ::testing::TestWithParam<DigestCase> {};

TEST_P(PgSha256Test, MatchesPublishedDigest) {
  const auto &c = GetParam();
  unsigned char out[32];
  ASSERT_EQ(pgSha256(c.text.data(), unsigned(c.text.size()), out, sizeof out), 1u);
  EXPECT_EQ(hexOf(out, 32), c.sha256);
}

// The third text is 56 bytes long. SHA-256 padding adds at least 9 bytes, and 56 + 9 = 65 no
// longer fits one 64-byte block, so this case takes the path where padding spills into a second
// block.
INSTANTIATE_TEST_SUITE_P(
    Fips180Vectors, PgSha256Test,
    ::testing::Values(DigestCase{"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
                      DigestCase{"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
                      DigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                 "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"}));

// The instantiated suite above runs under a name prefixed with Fips180Vectors/, so this plain TEST
// can share the fixture's name without gtest seeing two fixtures in one suite.
TEST(PgSha256Test, RefusesAShortOutput) {
  unsigned char out[31];
  EXPECT_EQ(pgSha256("abc", 3, out, sizeof out), 0u);
}

TEST(PgTextDigestTest, IsTheFirst31Base64CharactersOfTheDigest) {
  // 31 characters and the terminator fill this exactly. pgTextDigest is given no size, so its
  // caller must provide the full 32 bytes. The digest starts BA 78 16, which base64 turns into
  // "ungW".
  char out[32];
  ASSERT_EQ(pgTextDigest("abc", out), 1u);
  EXPECT_STREQ(out, "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3q");
}

// ---- Base64 (RFC 4648 vectors) ----

struct B64Case {
  std::string plain;
  const char *text;
  friend void PrintTo(const B64Case &c, std::ostream *os) { *os << "'" << c.text << "'"; }
};

class PgBase64Test : public ::testing::TestWithParam<B64Case> {};

TEST_P(PgBase64Test, EncodesAndDecodes) {
  const auto &c = GetParam();
  char text[32];
  ASSERT_EQ(pgBase64Encode(c.plain.data(), unsigned(c.plain.size()), text, sizeof text), 1u);
  EXPECT_STREQ(text, c.text);
  // Text and terminator: "Zg==" needs 5 bytes, so the call below with 4 must refuse.
  const unsigned int need = unsigned(std::string(c.text).size()) + 1;
  EXPECT_EQ(pgBase64Encode(c.plain.data(), unsigned(c.plain.size()), text, need - 1), 0u);
  unsigned char back[32];
  // Goes in as the room in back and comes out as the number of bytes decoded. Padding is not
  // counted, so "Zg==" gives 1.
  unsigned int size = sizeof back;
  ASSERT_EQ(pgBase64Decode(c.text, back, &size), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), size), c.plain);
}

// Lengths 0 to 6 go through each remainder modulo 3 twice: two padding signs, one, and none.
INSTANTIATE_TEST_SUITE_P(Rfc4648, PgBase64Test,
                         ::testing::Values(B64Case{"", ""}, B64Case{"f", "Zg=="}, B64Case{"fo", "Zm8="},
                                           B64Case{"foo", "Zm9v"}, B64Case{"foob", "Zm9vYg=="},
                                           B64Case{"fooba", "Zm9vYmE="}, B64Case{"foobar", "Zm9vYmFy"}));

TEST(PgBase64Test, DecodeRefusesBadTextAndShortRoom) {
  unsigned char out[8];
  unsigned int size = sizeof out;
  // The first group "Zm9v" is good and the bad character comes in the second, so a valid start
  // must not be enough for success.
  EXPECT_EQ(pgBase64Decode("Zm9v!mFy", out, &size), 0u);
  // "foobar" is 6 bytes. Room for 5 is refused and room for 6 is enough, as the decoder needs no
  // terminator. The size is set again before each call because the call may change it.
  size = 5;
  EXPECT_EQ(pgBase64Decode("Zm9vYmFy", out, &size), 0u);
  size = 6;
  EXPECT_EQ(pgBase64Decode("Zm9vYmFy", out, &size), 1u);
  EXPECT_EQ(size, 6u);
}

TEST(PgBase64Test, ThirtyTwoByteForms) {
  unsigned char value[32];
  // Gives 1, 8, 15 up to 218, all different, so a byte that is lost or swapped shows.
  for (int i = 0; i < 32; ++i) value[i] = (unsigned char)(i * 7 + 1);
  char text[64];
  // The text would fit in 63 bytes, but this form refuses anything below the 64 that the next call
  // offers.
  EXPECT_EQ(pgBase64Encode32(value, 0, text, 63), 0u);
  ASSERT_EQ(pgBase64Encode32(value, 0, text, sizeof text), 1u);
  // Ten full groups of three bytes and one of two make 11 groups of four characters, 44 in all.
  EXPECT_EQ(std::string(text).size(), 44u);

  unsigned char back[32];
  unsigned int size = 31;
  EXPECT_EQ(pgBase64Decode32(text, back, &size), 0u);
  size = 32;
  ASSERT_EQ(pgBase64Decode32(text, back, &size), 1u);
  EXPECT_EQ(Bytes(back, back + 32), Bytes(value, value + 32));

  char shortText[64];
  // 31 bytes also encode to 44 characters, only with two padding signs instead of one. The 32-byte
  // decoder must therefore go by the decoded count and not by the length of the text.
  ASSERT_EQ(pgBase64Encode(value, 31, shortText, sizeof shortText), 1u);
  size = 32;
  EXPECT_EQ(pgBase64Decode32(shortText, back, &size), 0u);
}

// ---- Hex ----

TEST(PgHexTest, EncodesUpperCaseAndChecksRoom) {
  // 0x0A checks that a leading zero digit is kept.
  const unsigned char data[] = {0x0A, 0xFF};
  char out[5];
  EXPECT_EQ(pgHexEncode(data, 2, out, 4), 0u);
  ASSERT_EQ(pgHexEncode(data, 2, out, 5), 1u);
  EXPECT_STREQ(out, "0AFF");
}

struct HexCase {
  const char *text;
  unsigned int room;
  Bytes expected;  // empty with ok false: refused
  bool ok;
  friend void PrintTo(const HexCase &c, std::ostream *os) { *os << "'" << c.text << "'/" << c.room; }
};

class PgHexDecodeTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(PgHexDecodeTest, Decodes) {
  const auto &c = GetParam();
  // The filler lets the refused cases prove that nothing was written.
  Bytes out(8, 0xEE);
  unsigned int size = c.room;
  ASSERT_EQ(pgHexDecode(c.text, out.data(), &size), c.ok ? 1u : 0u);
  if (c.ok) {
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), c.expected);
  } else {
    // "00zz" starts with a valid pair and "0102" has room for its first byte, so the decoder must
    // find the error before it stores anything.
    EXPECT_EQ(out, Bytes(8, 0xEE));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PgHexDecodeTest,
                         ::testing::Values(HexCase{"0aFF", 8, {0x0A, 0xFF}, true}, HexCase{"a", 8, {}, false},
                                           HexCase{"zz", 8, {}, false}, HexCase{"00zz", 8, {}, false},
                                           HexCase{"0102", 1, {}, false}, HexCase{"", 0, {}, true}));

// ---- RC4 (RFC 6229 and the classic published vectors) ----

struct Rc4Case {
  Bytes key;
  Bytes plain;
  const char *cipher;
  friend void PrintTo(const Rc4Case &c, std::ostream *os) { *os << c.cipher; }
};

class PgRC4Test : public ::testing::TestWithParam<Rc4Case> {};

TEST_P(PgRC4Test, MatchesPublishedKeystream) {
  const auto &c = GetParam();
  Bytes out(c.plain.size());
  ASSERT_EQ(pgRC4(c.plain.data(), out.data(), unsigned(out.size()), c.key.data(), unsigned(c.key.size())),
            1u);
  EXPECT_EQ(hexOf(out.data(), out.size()), c.cipher);
  // Same key again decrypts, in place.
  ASSERT_EQ(pgRC4(out.data(), out.data(), unsigned(out.size()), c.key.data(), unsigned(c.key.size())), 1u);
  EXPECT_EQ(out, c.plain);
}

Bytes text(const char *s) {
  // Leaves out the terminator: "Key" becomes 3 bytes.
  return Bytes(s, s + std::string(s).size());
}

// RC4 XORs its keystream onto the text, so the 32 zero bytes of the first case make the expected
// cipher text the bare keystream.
INSTANTIATE_TEST_SUITE_P(
    Vectors, PgRC4Test,
    ::testing::Values(Rc4Case{{1, 2, 3, 4, 5},
                              Bytes(32, 0),
                              "B2396305F03DC027CCC3524A0A1118A86982944F18FC82D589C403A47A0D0919"},
                      Rc4Case{text("Key"), text("Plaintext"), "BBF316E8D940AF0AD3"},
                      Rc4Case{text("Secret"), text("Attack at dawn"), "459448701A190F4FA514250A38D4"}));

TEST(PgRC4Test, RefusesAnEmptyKey) {
  unsigned char buf[4] = {1, 2, 3, 4};
  // C++ has no empty arrays, so the key has one byte and the length argument of 0 is what gets
  // tested.
  const unsigned char key[1] = {0};
  EXPECT_EQ(pgRC4(buf, buf, 4, key, 0), 0u);
}

// ---- File hash ----

TEST(PgFileHashTest, HashesMissingEmptyAndRegularFiles) {
  pgtest::TempDir dir;
  unsigned char out[32];
  unsigned char small[16];
  // The file is missing here as well, yet the answer differs from the 0 below: a short output
  // buffer is reported ahead of the missing file, with a value of its own.
  EXPECT_EQ(pgFileHash(dir.file("none").c_str(), small, sizeof small), 0xFFFFFFFFu);

  std::fill(out, out + 32, 0xEE);
  // A missing file and an empty one both return 0. Only the output tells them apart: untouched
  // here, the digest of no bytes further down.
  EXPECT_EQ(pgFileHash(dir.file("none").c_str(), out, sizeof out), 0u);
  EXPECT_EQ(out[0], 0xEE) << "a missing file leaves the output untouched";

  // The unnamed stream is destroyed at the end of the statement, so the file exists and is closed
  // before it is hashed.
  std::ofstream(dir.file("empty"));
  EXPECT_EQ(pgFileHash(dir.file("empty").c_str(), out, sizeof out), 0u);
  EXPECT_EQ(hexOf(out, 32), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");

  std::ofstream(dir.file("abc")) << "abc";
  EXPECT_EQ(pgFileHash(dir.file("abc").c_str(), out, sizeof out), 3u);
  EXPECT_EQ(hexOf(out, 32), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

// Random content checked against the system's own tools, run at test time.
TEST(PgFileHashTest, AgreesWithSha256sumAndBase64Tools) {
  // If either tool is absent the && chain fails, run returns "" and the test fails instead of
  // being skipped.
  ASSERT_FALSE(run("command -v sha256sum && command -v base64").empty()) << "no sha256sum/base64 (coreutils)";
  pgtest::TempDir dir;
  // A fixed seed gives the same content on every run, so a mismatch can be repeated.
  std::mt19937 rng(7);
  // 300000 is 4687 blocks of 64 bytes and 32 bytes over, so the hash also has to deal with a
  // partial last block.
  Bytes data(300000);
  for (auto &b : data) b = (unsigned char)rng();
  const std::string path = dir.file("random.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());

  unsigned char out[32];
  ASSERT_EQ(pgFileHash(path.c_str(), out, sizeof out), unsigned(data.size()));
  // The tool prints lower-case digits followed by the file name; cut and tr bring that to the form
  // hexOf gives.
  std::string expected = run("sha256sum '" + path + "' | cut -d' ' -f1 | tr a-f A-F");
  EXPECT_EQ(hexOf(out, 32), expected);

  std::vector<char> b64(data.size() * 4 / 3 + 8);
  ASSERT_EQ(pgBase64Encode(data.data(), 1000, b64.data(), unsigned(b64.size())), 1u);
  // 1000 bytes are 333 groups and one byte over, so the text has 1336 characters and ends in "==".
  // The -w0 option stops the tool from breaking it into lines.
  EXPECT_EQ(std::string(b64.data()), run("head -c 1000 '" + path + "' | base64 -w0"));
}

}  // namespace

}  // namespace pgCodecTestFile
