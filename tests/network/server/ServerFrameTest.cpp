// The request frame's pure pieces: error table, nonces and signatures, query
// texts. Signatures are checked against OpenSSL, not against the code's own
// digest calls.
#include "network/server/ServerErrorTable.h"
#include "network/server/ServerQuery.h"
#include "network/server/ServerSigning.h"
#include "network/server/ServerTextRules.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <QSet>

#include <limits>

namespace {

// Hashes the UTF-8 bytes of text in one call and returns lower-case hex. The buffer has room for
// the largest digest OpenSSL offers, and only the len bytes EVP_Digest reports are converted: 32
// bytes give 64 characters for SHA-256, 16 give 32 for MD5.
QString opensslHex(const EVP_MD *md, const QString &text) {
  const QByteArray in = text.toUtf8();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(in.constData(), static_cast<size_t>(in.size()), out, &len, md, nullptr);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), len).toHex());
}

TEST(ServerErrorTableTest, HoldsExactlyTheServerCodes) {
  // The gaps count as much as the entries: -45003 and -41006 are absent here, and the lookup test
  // below expects an empty text for them. A row added to the table needs its code added here too.
  const QSet<qint64> expected = {-48013, -48012, -48011, -48003, -48002, -47005, -47004, -47003, -47001,
                                 -46001, -45008, -45007, -45006, -45005, -45004, -45002, -45001, -41031,
                                 -41012, -41011, -41010, -41005, -41004, -41003, -41002, -41001, -40030,
                                 -40010, -40008, -40006, -40003, -40002, -40001, -40000};
  QSet<qint64> seen;
  for (const ServerErrorRow &row : serverErrorTable()) {
    // Checked before the insert because the set swallows a repeated code, and the comparison at
    // the end would then still pass.
    EXPECT_FALSE(seen.contains(row.code)) << row.code;
    seen.insert(row.code);
    EXPECT_FALSE(QString::fromUtf8(row.text).isEmpty()) << row.code;
  }
  EXPECT_EQ(seen, expected);
}

TEST(ServerErrorTableTest, LookupAnswersRowTextOrEmpty) {
  struct Case {
    qint64 code;
    const char *text;
  };
  // Rows such as -45007 hold their own number as text, which differs from having no row: a code
  // without one gives an empty string. The sign matters, so 40001 finds nothing although -40001
  // has a row.
  const Case cases[] = {
      {-47003, "授权过期，请重新授权登录 (-47003)"},
      {-45007, "-45007"},
      {-41031, "-41031"},
      {-40000, "请求失败（无法确定原因）"},
      {-40001, "token失效，请重新登录账号"},
      {-45003, ""},
      {-41006, ""},
      {-41009, ""},
      {0, ""},
      {40001, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(serverErrorMessage(c.code), QString::fromUtf8(c.text)) << c.code;
}

TEST(ServerSigningTest, NonceIsSixDigitsFromEveryDraw) {
  struct Case {
    quint32 draw;
    const char *nonce;
  };
  // The nonce is 100000 plus the draw modulo 10000, so it stays within 100000 to 109999. 123456
  // leaves 3456 and gives 103456; the largest draw, 4294967295, leaves 7295 and gives 107295.
  const Case cases[] = {{0, "100000"},
                        {9999, "109999"},
                        {10000, "100000"},
                        {123456, "103456"},
                        {std::numeric_limits<quint32>::max(), "107295"}};
  for (const Case &c : cases)
    EXPECT_EQ(ServerSigning::nonceFromDraw(c.draw), QLatin1String(c.nonce)) << c.draw;
}

TEST(ServerSigningTest, NewNonceUsesInstalledDraw) {
  ServerSigning::setRandomDraw([] { return 4242u; });
  EXPECT_EQ(ServerSigning::newNonce(), QStringLiteral("104242"));
  // Passing null goes back to the built-in source. The installed draw is shared state, so leaving
  // it in place would fix the nonces of later tests in the same process.
  ServerSigning::setRandomDraw(nullptr);
  const QString nonce = ServerSigning::newNonce();
  ASSERT_EQ(nonce.size(), 6);
  EXPECT_GE(nonce.toInt(), 100000);
  EXPECT_LE(nonce.toInt(), 109999);
}

TEST(ServerSigningTest, SignaturesMatchAnIndependentDigest) {
  const ServerIdentity id{QStringLiteral("AB12CD34EF56GH78"), QStringLiteral("0123456789ABCDEF"),
                          QStringLiteral("k9#Lm2@pQz"), QStringLiteral("qrwordab")};
  const QString nonce = QStringLiteral("104711");
  const QString sha = ServerSigning::requestSignature(nonce, id);
  // The signed text is the nonce, the identity's third value, its first, a dot, then its second.
  // Changing that order or dropping the dot changes the digest.
  EXPECT_EQ(sha,
            opensslHex(EVP_sha256(), QStringLiteral("104711k9#Lm2@pQzAB12CD34EF56GH78.0123456789ABCDEF")));
  EXPECT_EQ(sha.size(), 64);
  EXPECT_EQ(sha, sha.toLower());
  const QString md5 = ServerSigning::qrSignature(nonce, id);
  // The "appid" of this text is the identity's fourth value, not the first one used above.
  EXPECT_EQ(md5, opensslHex(EVP_md5(), QStringLiteral("appid=qrwordab&random=104711")));
  EXPECT_EQ(md5.size(), 32);
  EXPECT_EQ(md5, md5.toLower());
}

TEST(ServerQueryTest, EncodesAllButUnreservedCharacters) {
  struct Case {
    const char *in;
    const char *out;
  };
  // A value cannot add a parameter of its own, because & and = are escaped as well. A space
  // becomes %20 rather than a plus sign, and a character outside ASCII is escaped byte by byte in
  // UTF-8, so 中 takes three escapes.
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"x&token=evil", "x%26token%3Devil"},
      {"+86?#/%", "%2B86%3F%23%2F%25"},
      {"中", "%E4%B8%AD"},
      {"a\r\nb\tc", "a%0D%0Ab%09c"},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ServerQuery::encodeValue(QString::fromUtf8(c.in)), QLatin1String(c.out)) << c.in;
  // Kept out of the table because a C string ends at its first zero byte and would arrive empty.
  EXPECT_EQ(ServerQuery::encodeValue(QString(QChar(0))), QStringLiteral("%00"));
}

TEST(ServerQueryTest, JoinsPairsInOrder) {
  EXPECT_EQ(ServerQuery::withQuery(QStringLiteral("/p"), {}), QStringLiteral("/p"));
  EXPECT_EQ(ServerQuery::withQuery(QStringLiteral("/p"), {{QStringLiteral("sn"), QStringLiteral("S N")},
                                                          {QStringLiteral("token"), QStringLiteral("t1")}}),
            QStringLiteral("/p?sn=S%20N&token=t1"));
}

}  // namespace

namespace {

TEST(ServerTextRulesTest, UpgradeVersionNumber) {
  struct Case {
    const char *in;
    const char *out;
  };
  // Parts are padded to two digits and joined: 1, 2, 13 become 01, 02, 13. A zero part is kept as
  // 00, an empty one is dropped, and missing parts are not filled in.
  const Case cases[] = {{"1.2.13", "010213"}, {"2.10", "0210"}, {"3.0.1", "030001"},
                        {"10.4", "1004"},     {"1..2", "0102"}, {"", ""}};
  for (const Case &c : cases)
    EXPECT_EQ(ServerTextRules::upgradeVersionNumber(QLatin1String(c.in)), QLatin1String(c.out)) << c.in;
}

TEST(ServerTextRulesTest, FeedbackLimitCountsUserPerceivedCharacters) {
  // Three emoji held together by two zero-width joiners: eight UTF-16 units, yet one character to
  // the user. Counting units would make 500 of them 4000; counted as the user sees them they just
  // fit, and one more letter, the 501st, is too long.
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  EXPECT_EQ(ServerTextRules::userCharacterCount(family), 1);
  EXPECT_EQ(ServerTextRules::userCharacterCount(QStringLiteral("e\u0301中")), 2);
  EXPECT_FALSE(ServerTextRules::isFeedbackTooLong(family.repeated(500)));
  EXPECT_TRUE(ServerTextRules::isFeedbackTooLong(family.repeated(500) + QLatin1Char('a')));
}

}  // namespace
