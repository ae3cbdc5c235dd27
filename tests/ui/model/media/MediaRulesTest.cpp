// The media windows' pure rules and the text decoding (texts re-encoded by iconv).
#include "fakes/MediaFixtures.h"
#include "ui/model/media/MediaRules.h"
#include "ui/model/media/VideoPlayer.h"
#include "utils/TextDecoding.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

namespace {

// Checks the plain functions behind the media windows, mostly as tables of inputs and expected
// results whose failures print the input. The rules are called directly and need no fixture. The
// decoding tests share one that turns text into bytes of a named encoding, then check which bytes
// the decoder reads and which it refuses.
TEST(MediaRulesTest, TimeTexts) {
  // The hour field appears from 3600 seconds on, and whole days are dropped: 90061 is 86400 + 3661
  // and reads 01:01:01. 86405 keeps its hour field although it is zero, and a negative time counts
  // as zero.
  const std::pair<qint64, const char *> cases[] = {
      {0, "00:00"},        {75, "01:15"},       {3599, "59:59"}, {3600, "01:00:00"},
      {90061, "01:01:01"}, {86405, "00:00:05"}, {-3, "00:00"},
  };
  for (const auto &[seconds, text] : cases) EXPECT_EQ(MediaRules::timeText(seconds), text) << seconds;
}

TEST(MediaRulesTest, SpeedTitles) {
  // The tag is the speed in percent. A second decimal appears only when needed, but one always
  // stays: 75 gives 0.75x, 150 gives 1.5x and 100 gives 1.0x.
  const std::pair<int, const char *> cases[] = {{50, "0.5x"},   {75, "0.75x"}, {100, "1.0x"},
                                                {125, "1.25x"}, {150, "1.5x"}, {200, "2.0x"}};
  for (const auto &[tag, title] : cases) EXPECT_EQ(MediaRules::speedTitle(tag), title) << tag;
}

TEST(MediaRulesTest, RotationCodesBecomeRotationsOrFlips) {
  // Codes 1 and 2 pass through as rotation values; 3 and 4 switch to the flip setting and count
  // from 1 again, so 4 becomes flip 2.
  const struct {
    const char *code;
    int setting;
    const char *value;
  } cases[] = {{"1", PlayerSetting::kRotation, "1"},
               {"2", PlayerSetting::kRotation, "2"},
               {"3", PlayerSetting::kFlip, "1"},
               {"4", PlayerSetting::kFlip, "2"}};
  for (const auto &c : cases) {
    const auto [setting, value] = MediaRules::rotationSetting(QString::fromLatin1(c.code));
    EXPECT_EQ(setting, c.setting) << c.code;
    EXPECT_EQ(value, QString::fromLatin1(c.value)) << c.code;
  }
}

TEST(MediaRulesTest, FitNeverEnlargesAndRoundsDown) {
  // The limiting side takes the box's length and the other is scaled and cut to whole pixels: 150
  // x 100 in a 100 x 300 box gives 100 * 100 / 150 = 66.7, so 66.
  const struct {
    QSize picture, box, fitted;
  } cases[] = {
      {{50, 40}, {200, 200}, {50, 40}},      // smaller: its own size
      {{400, 200}, {200, 200}, {200, 100}},  // wider: the width limits
      {{200, 400}, {200, 200}, {100, 200}},  // taller: the height limits
      {{1000, 333}, {300, 300}, {300, 99}},  // 99.9 rounds down
      {{333, 1000}, {300, 300}, {99, 300}},  //
      {{300, 300}, {200, 100}, {100, 100}},  // equal proportions count as taller
      {{400, 200}, {800, 400}, {400, 200}},  // equal proportions, smaller
      {{150, 100}, {100, 300}, {100, 66}},   // larger than the box in width only
      {{0, 100}, {200, 200}, {0, 100}},      // no picture: as it is
      {{100, 100}, {0, 0}, {100, 100}},      // no box: as it is
  };
  for (const auto &c : cases)
    EXPECT_EQ(MediaRules::fitSize(c.picture, c.box), c.fitted)
        << c.picture.width() << "x" << c.picture.height();
}

TEST(MediaRulesTest, IndexesAreClampedToTheList) {
  EXPECT_EQ(MediaRules::clampIndex(1, 3), 1);
  EXPECT_EQ(MediaRules::clampIndex(7, 3), 2);
  EXPECT_EQ(MediaRules::clampIndex(-4, 3), 0);
  // An empty list has no valid index, so the result is -1 and a caller must test for it before
  // indexing.
  EXPECT_EQ(MediaRules::clampIndex(0, 0), -1);
}

TEST(MediaRulesTest, TextNamesIgnoreCaseAndLookAnywhere) {
  // The dot is part of the match, so a bare "txt" fails, while "a.txt.bak" passes because the
  // match need not be at the end.
  const std::pair<const char *, bool> cases[] = {
      {"Notes.TXT", true},  {"server.log", true}, {"a.txt.bak", true}, {"Report.DocX", true},
      {"photo.png", false}, {"txt", false},       {"a.tx", false},     {"slides.pptx", false},
  };
  for (const auto &[name, text] : cases)
    EXPECT_EQ(MediaRules::isTextName(QString::fromUtf8(name)), text) << name;
}

TEST(MediaRulesTest, TextBecomesEscapedHtml) {
  // Escaping has to come before the line breaks are put in, or the <br/> tags would be escaped
  // too. The final newline also becomes a break.
  EXPECT_EQ(MediaRules::textToHtml(QStringLiteral("<script>alert('x\")</script>\n& done\n")),
            QStringLiteral("&lt;script&gt;alert(&#39;x&quot;)&lt;/script&gt;<br/>&amp; done<br/>"));
}

TEST(MediaRulesTest, LocalCopiesStayInTheirFolder) {
  const QString folder = QStringLiteral("/tmp/marvek-user");
  // Slashes and backslashes turn into underscores while dots inside a name stay. Names that are
  // empty or only "." or ".." name no file, so they become "document".
  const std::pair<const char *, const char *> cases[] = {
      {"../x.txt", ".._x.txt"},
      {"a/b", "a_b"},
      {"..", "document"},
      {"", "document"},
      {".", "document"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\..\\b.txt", "a_.._b.txt"},
      {"报告.docx", "报告.docx"},
  };
  for (const auto &[name, local] : cases) {
    const std::optional<QString> path = MediaRules::localCopyPath(folder, QString::fromUtf8(name));
    ASSERT_TRUE(path) << name;
    EXPECT_EQ(*path, folder + QLatin1Char('/') + QString::fromUtf8(local)) << name;
    // The parent must be the folder itself; a separator left in the name would put the file
    // somewhere else.
    EXPECT_EQ(QFileInfo(*path).absolutePath(), folder) << name;
  }
  // Without a folder there is no path at all, rather than one relative to the working directory.
  EXPECT_FALSE(MediaRules::localCopyPath(QString(), QStringLiteral("a.txt")));
}

TEST(MediaRulesTest, TheEditorLoadsOnlyWebAddresses) {
  EXPECT_EQ(MediaRules::editorAddress(QStringLiteral("https://docs.example/edit?id=7")),
            QUrl(QStringLiteral("https://docs.example/edit?id=7")));
  // Plain http, a numeric host and a port are accepted as well.
  EXPECT_TRUE(MediaRules::editorAddress(QStringLiteral("http://127.0.0.1:8080/wps")));
  for (const char *refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>", "",
                              "http:///nohost", "ftp://files.example/a", "about:blank", "  "})
    EXPECT_FALSE(MediaRules::editorAddress(QString::fromLatin1(refused))) << refused;
}

class TextDecodingTest : public ::testing::Test {
 protected:
  // Uses EXPECT because the fatal ASSERT form needs a void function. When encoding fails the test
  // is marked failed and goes on with empty bytes.
  QByteArray encoded(const QString &text, const char *encoding) {
    const std::optional<QByteArray> bytes = m_fixtures.encode(text, QString::fromLatin1(encoding));
    EXPECT_TRUE(bytes) << m_fixtures.error().toStdString();
    return bytes.value_or(QByteArray());
  }
  testkit::MediaFixtures m_fixtures;
};

TEST_F(TextDecodingTest, Utf8Gb18030AndGbkTextsDecode) {
  // U+20000 exists in GB18030 only, not in GBK.
  const QString gb18030Only =
      QStringLiteral("中文文本 GB18030 %1 第二行").arg(QString::fromUcs4(U"\U00020000"));
  const QString gbk = QStringLiteral("简体中文，GBK 编码");
  const QByteArray gb18030Bytes = encoded(gb18030Only, "GB18030");
  // Stops here if encoding failed, since empty bytes would say nothing about the decoders.
  ASSERT_FALSE(gb18030Bytes.isEmpty());
  // Not UTF-8, not GBK: it is GB18030 that reads it.
  EXPECT_FALSE(TextDecoding::decodeAs(gb18030Bytes, "UTF-8"));
  // GBK has only one-byte and two-byte codes, while U+20000 takes four bytes in GB18030.
  EXPECT_FALSE(TextDecoding::decodeAs(gb18030Bytes, "GBK"));
  EXPECT_EQ(TextDecoding::decode(gb18030Bytes), gb18030Only);
  EXPECT_EQ(TextDecoding::decode(encoded(gbk, "GBK")), gbk);
  EXPECT_EQ(TextDecoding::decode(QStringLiteral("plain UTF-8 — ok").toUtf8()),
            QStringLiteral("plain UTF-8 — ok"));
  // Empty input is a successful decoding to empty text, not a failure.
  EXPECT_EQ(TextDecoding::decode(QByteArray()), QString());
}

TEST_F(TextDecodingTest, BytesNoEncodingReadsGiveNothing) {
  // 0x80 and 0xFF start no sequence in any of the three; a cut-off GB18030
  // four-byte sequence is incomplete.
  EXPECT_FALSE(TextDecoding::decode(QByteArray("PK\x03\x04\x80\xff\xfe", 7)));
  // The readable letters in front do not help: one incomplete sequence fails the whole text
  // instead of giving part of it.
  EXPECT_FALSE(TextDecoding::decode(QByteArray("ok\x81\x30", 4)));
}

}  // namespace
