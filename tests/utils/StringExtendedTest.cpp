/*
 * Checks text helpers against fixed results: two kinds of percent-encoding, digests, emoji
 * detection, the shortening of shown names and the measuring of text. Most are table-driven, with
 * the case name used as the test name. The inputs favour the places where bytes, UTF-16 units and
 * characters differ, such as Chinese text, surrogate pairs and embedded zeros. Measured text has
 * no fixed expected sizes, since they depend on the installed fonts, so those results are compared
 * with one another.
 */
#include "utils/DataTapKit.h"
#include "utils/StringExtended.h"

#include <gtest/gtest.h>

namespace {

struct EncodeCase {
  const char *name;
  QString in;
  QString out;
};
void PrintTo(const EncodeCase &c, std::ostream *os) {
  *os << c.name;
}

class UrlencodeTest : public ::testing::TestWithParam<EncodeCase> {};

// This encoder escapes letters, digits and unreserved marks too, unlike usual URL encoders, so a
// result can't be compared with text encoded elsewhere without decoding both.
TEST_P(UrlencodeTest, EncodesEveryByte) {
  EXPECT_EQ(StringExtended::urlencode(GetParam().in), GetParam().out);
}

// Escapes are the upper-case hex of the UTF-8 bytes: 中 is E4 B8 AD and becomes %E4%B8%AD. A blank
// becomes %20, not a plus sign. The zero character is appended separately and must come out as %00
// rather than end the text. The lambda turns the case names into test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlencodeTest,
    ::testing::Values(
        EncodeCase{"Empty", QString(), QString()},
        EncodeCase{"LettersAndBlank", QStringLiteral("a b"), QStringLiteral("%61%20%62")},
        EncodeCase{"Unreserved", QStringLiteral("-._~09"), QStringLiteral("%2D%2E%5F%7E%30%39")},
        EncodeCase{"PathAndQueryDelimiters", QStringLiteral("/a?&=+%"),
                   QStringLiteral("%2F%61%3F%26%3D%2B%25")},
        EncodeCase{"Chinese", QStringLiteral("中"), QStringLiteral("%E4%B8%AD")},
        EncodeCase{"ControlCharacters", QString::fromUtf8("\r\n\t", 3) + QChar(0),
                   QStringLiteral("%0D%0A%09%00")},
        EncodeCase{"FormatCharacter", QString(QChar(0x202E)), QStringLiteral("%E2%80%AE")},
        EncodeCase{"Supplementary", QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("%F0%9F%98%80")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StringExtendedTest, PathEncodeKeepsPathCharacters) {
  // The slash stays as a separator, while ?, # and % are escaped because in a URL they would start
  // a query, a fragment or an escape. The second check lists marks that a path may hold as they
  // are.
  EXPECT_EQ(StringExtended::pathEncode(QStringLiteral("/sata/a b/中?#%")),
            QStringLiteral("/sata/a%20b/%E4%B8%AD%3F%23%25"));
  EXPECT_EQ(StringExtended::pathEncode(QStringLiteral("a-._~!$&'()*+,;=:@")),
            QStringLiteral("a-._~!$&'()*+,;=:@"));
}

TEST(StringExtendedTest, Sha256KnownVectorsAndZeroCut) {
  // The known digest of "abc", kept in a variable because the cut at a zero character must give
  // the very same value.
  const QString abc = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(StringExtended::SHA256(QString()),
            QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_EQ(StringExtended::SHA256(QStringLiteral("abc")), abc);
  // Only the part before a zero character is digested.
  EXPECT_EQ(StringExtended::SHA256(QStringLiteral("abc") + QChar(0) + QStringLiteral("def")), abc);
  // UTF-8 bytes, not UTF-16 units.
  EXPECT_EQ(StringExtended::SHA256(QStringLiteral("中")),
            QStringLiteral("a567bdaa11367f260f0708391f4d10766b5962f565d9e432f17981a3584fe1e2"));
}

struct EmojiCase {
  const char *name;
  QString text;
  bool emoji;
};
void PrintTo(const EmojiCase &c, std::ostream *os) {
  *os << c.name;
}

class IsContainsEmojiTest : public ::testing::TestWithParam<EmojiCase> {};

TEST_P(IsContainsEmojiTest, Detects) {
  EXPECT_EQ(StringExtended::isContainsEmoji(GetParam().text), GetParam().emoji);
}

// Detection looks at more than single code points. U+2600 followed by the combining mark U+0301
// isn't reported, and U+1F914 lies outside the accepted supplementary range although U+1F600 is
// inside it. GrinningFace and EmojiAfterPlainText show that the scan goes on past ordinary leading
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsContainsEmojiTest,
    ::testing::Values(EmojiCase{"Empty", QString(), false},
                      EmojiCase{"Chinese", QStringLiteral("你好世界"), false},
                      EmojiCase{"Copyright", QStringLiteral("a") + QChar(0x00A9), true},
                      EmojiCase{"Keycap", QStringLiteral("1") + QChar(0x20E3), true},
                      EmojiCase{"GrinningFace", QString::fromUtf8("x\xF0\x9F\x98\x80y"), true},
                      EmojiCase{"OutsideSupplementaryRange", QString::fromUtf8("\xF0\x9F\xA4\x94"), false},
                      EmojiCase{"Star", QString(QChar(0x2B50)), true},
                      EmojiCase{"SymbolWithMark", QString(QChar(0x2600)) + QChar(0x0301), false},
                      EmojiCase{"EmojiAfterPlainText", QStringLiteral("abc") + QChar(0x3030), true}),
    [](const auto &info) { return std::string(info.param.name); });

struct DigestCase {
  const char *name;
  QByteArray data;
  QString md5;
  QString sha1;
};
void PrintTo(const DigestCase &c, std::ostream *os) {
  *os << c.name;
}

class DataTapKitTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DataTapKitTest, KnownVectors) {
  // Both digests are expected as lower-case hex, so a change of case would break callers that
  // compare the strings.
  EXPECT_EQ(DataTapKit::DG_MD5HashString(GetParam().data), GetParam().md5);
  EXPECT_EQ(DataTapKit::DG_SHA1HashString(GetParam().data), GetParam().sha1);
}

// WithZeroBytes gives the length 3 explicitly, since a QByteArray built from a bare literal would
// stop at the zero. Unlike SHA256 above, these digests take in the bytes after it.
INSTANTIATE_TEST_SUITE_P(
    Vectors, DataTapKitTest,
    ::testing::Values(DigestCase{"Empty", QByteArray(), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"),
                                 QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709")},
                      DigestCase{"Abc", QByteArrayLiteral("abc"),
                                 QStringLiteral("900150983cd24fb0d6963f7d28e17f72"),
                                 QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d")},
                      DigestCase{"Fox", QByteArrayLiteral("The quick brown fox jumps over the lazy dog"),
                                 QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"),
                                 QStringLiteral("2fd4e1c67a2d28fced849ee1bb76e7391b93eb12")},
                      DigestCase{"WithZeroBytes", QByteArray("a\0b", 3),
                                 QStringLiteral("70350f6027bce3713f6b76473084309b"),
                                 QStringLiteral("4a3dec2d1f8245280855c42db0ee4239f917fdb8")}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// The limit counts UTF-16 units and includes the ellipsis: 256 letters become 254 plus the
// ellipsis, 255 in all, while exactly 255 letters stay untouched. In the last case a cut after 254
// units would split the pair, so the whole pair goes and 253 letters plus the ellipsis remain, 254
// units.
TEST(StringExtendedTest, ShownNamesAreCutTo255Characters) {
  const QString pair = QString::fromUtf8("\xF0\x9F\x93\x81");  // one character of two UTF-16 units
  struct Case {
    QString text;
    QString shown;
  };
  const Case cases[] = {
      {QString(), QString()},
      {QStringLiteral("客厅的存储"), QStringLiteral("客厅的存储")},
      {QString(255, 'a'), QString(255, 'a')},
      {QString(256, 'a'), QString(254, 'a') + QChar(0x2026)},
      {QString(10000, 'a'), QString(254, 'a') + QChar(0x2026)},
      {QString(253, 'a') + pair + QStringLiteral("tail"), QString(253, 'a') + QChar(0x2026)},
  };
  for (const Case &c : cases) {
    // A failure prints the length instead of a text of up to 10000 characters.
    EXPECT_EQ(StringExtended::shownName(c.text), c.shown) << c.text.size();
    // Only an upper bound holds for each case, because a cut before a surrogate pair leaves the
    // result one unit short of the limit.
    EXPECT_LE(StringExtended::shownName(c.text).size(), StringExtended::kMaxShownName);
  }
  // The optional overload passes an absent name through as absent rather than turning it into an
  // empty text.
  EXPECT_EQ(StringExtended::shownName(std::optional<QString>()), std::nullopt);
  EXPECT_EQ(StringExtended::shownName(std::optional<QString>(QString(300, 'b')))->size(), 255);
}

TEST(StringExtendedTest, StringSizeWithFontMeasuresWithinTheGivenSize) {
  QFont font;
  font.setPixelSize(20);
  // A zero width and height mean no limit here, since the measured size is still positive. This
  // single line is the yardstick for the checks below.
  const QSizeF oneLine = StringExtended::stringSizeWithFont(QStringLiteral("word"), font, QSizeF(0, 0));
  EXPECT_GT(oneLine.width(), 0);
  EXPECT_GT(oneLine.height(), 0);
  // Longer text is wider on one line.
  const QSizeF longer = StringExtended::stringSizeWithFont(QStringLiteral("word word"), font, QSizeF(0, 0));
  EXPECT_GT(longer.width(), oneLine.width());
  EXPECT_DOUBLE_EQ(longer.height(), oneLine.height());
  // Wrapped at a narrow width, the same text takes more lines.
  const QSizeF wrapped = StringExtended::stringSizeWithFont(QStringLiteral("word word word"), font,
                                                            QSizeF(oneLine.width() * 1.5, 0));
  // The limit of 1.5 word widths fits one "word" but not two with a blank between them, so the
  // text has to wrap at the blanks.
  EXPECT_LE(wrapped.width(), oneLine.width() * 1.5);
  // Three words on separate lines are about three times as high as one; the factor 1.5 leaves room
  // for differences in line spacing.
  EXPECT_GT(wrapped.height(), oneLine.height() * 1.5);
  // The height never passes the limit.
  const QSizeF cut = StringExtended::stringSizeWithFont(QStringLiteral("word word word"), font,
                                                        QSizeF(oneLine.width() * 1.5, 5));
  // One line of a 20 pixel font is already higher than 5, so the result must be exactly the limit.
  EXPECT_DOUBLE_EQ(cut.height(), 5);
}
