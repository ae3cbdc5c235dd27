#include "common/LogHelpers.h"
#include "common/Redact.h"
#include "fakes/LogCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

struct SwitchGuard {
  explicit SwitchGuard(bool on) {
    LogHelpers::setSwitch([on] { return on; });
  }
  ~SwitchGuard() { LogHelpers::setSwitch(nullptr); }
};

TEST(LogHelpersTest, CoreLineCarriesTagFileLineAndMessage) {
  testkit::LogCapture log;
  const int line = __LINE__ + 1;
  DRVLOG("download: %llu/%llu", 5ULL, 10ULL);
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_EQ(log.lines().first(),
            QStringLiteral("{pandrelix} (LogHelpersTest.cpp:%1) download: 5/10").arg(line));
}

TEST(LogHelpersTest, ScreenLineHasNoBlankAfterTag) {
  testkit::LogCapture log;
  const int line = __LINE__ + 1;
  printLog(QStringLiteral("abc"));
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_EQ(log.lines().first(), QStringLiteral("{pandrelix-swift}(LogHelpersTest.cpp:%1) abc").arg(line));
}

TEST(LogHelpersTest, FileNameIsLastPathComponentOrWholePath) {
  EXPECT_STREQ(LogHelpers::fileName("/a/b/N.cpp"), "N.cpp");
  EXPECT_STREQ(LogHelpers::fileName("N.cpp"), "N.cpp");
  EXPECT_STREQ(LogHelpers::fileName("dir/"), "");
}

TEST(LogHelpersTest, SwitchOffWritesNothingAndFormatsNothing) {
  testkit::LogCapture log;
  SwitchGuard off(false);
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  DRVLOG("value %d", count());
  printLog(QStringLiteral("x"));
  EXPECT_TRUE(log.lines().isEmpty());
  EXPECT_EQ(evaluated, 0);
}

TEST(LogHelpersTest, ScreenMessageRendering) {
  testkit::LogCapture log;
  printLog(QStringLiteral("100%s and %@ and %n"));
  printLog(std::optional<QString>());
  printLog(std::optional<QString>(QStringLiteral("t")));
  printLog(-5);
  printLog(QUrl(QStringLiteral("http://127.0.0.1:8080/a?b=1")));
  printLog(std::optional<QVariantMap>(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));
  const QStringList lines = log.lines();
  ASSERT_EQ(lines.size(), 6);
  const auto body = [&](int i) { return lines[i].mid(lines[i].indexOf(QLatin1String(") ")) + 2); };
  EXPECT_EQ(body(0), QStringLiteral("100%s and %@ and %n"));
  EXPECT_EQ(body(1), QStringLiteral("nil"));
  EXPECT_EQ(body(2), QStringLiteral("Optional(\"t\")"));
  EXPECT_EQ(body(3), QStringLiteral("-5"));
  EXPECT_EQ(body(4), QStringLiteral("http://127.0.0.1:8080/a?b=1"));
  EXPECT_EQ(body(5), QStringLiteral("Optional([\"k\": v])"));
}

TEST(LogHelpersTest, LongCoreLineIsNotCut) {
  testkit::LogCapture log;
  const QByteArray big(5000, 'x');
  DRVLOG("%s", big.constData());
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().first().endsWith(QString::fromLatin1(big)));
}

TEST(LogHelpersTest, SecretsNeverReachTheLog) {
  testkit::LogCapture log;
  const QByteArray body =
      R"({"method":"access","session":"S3cr3tSess","params":{"token":"TOK123","password":"pw!","code":-40001}})";
  DRVLOG("request:%s", body.constData());
  DRVLOG("GET http://127.0.0.1/drvapi/file/download?path=%%2Fa&session=SESSVAL&action=open");
  printLog(QStringLiteral("form: user=bob&passwd=PWVAL&access_token=ATVAL"));
  printLog(
      std::optional<QVariantMap>(QVariantMap{{QStringLiteral("refresh_token"), QStringLiteral("RTVAL")}}));
  const QString all = log.all();
  for (const char *secret : {"S3cr3tSess", "TOK123", "pw!", "SESSVAL", "PWVAL", "ATVAL", "RTVAL"})
    EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret << " leaked in: " << all.toStdString();
  EXPECT_TRUE(all.contains(QLatin1String("-40001"))) << "numeric error codes stay visible";
  EXPECT_TRUE(all.contains(QLatin1String("user=bob")));
}

// The log file is the owner's alone, whether the shell makes it or an earlier
// run left it readable by others; what was in it stays.
TEST(LogHelpersTest, LogFileIsOwnerOnly) {
  const mode_t oldMask = ::umask(022);
  for (const bool existedWider : {false, true}) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    if (existedWider) {
      QFile earlier(path);
      ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
      earlier.write("earlier line\n");
      earlier.close();
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    }
    const int savedStderr = ::dup(STDERR_FILENO);
    const bool redirected = LogHelpers::redirectStderrToFile(path);
    DRVLOG("to the file: token=T0KEN");
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ASSERT_TRUE(redirected);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << (existedWider ? "existed 0644" : "new file");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("to the file: token=***")) << text.constData();
    EXPECT_FALSE(text.contains("T0KEN"));
    EXPECT_EQ(text.startsWith("earlier line\n"), existedWider);
  }
  ::umask(oldMask);
  EXPECT_FALSE(LogHelpers::redirectStderrToFile(QStringLiteral("/nonexistent-folder/log.txt")));
}

struct RedactCase {
  const char *in;
  const char *out;
};

class RedactTextTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTextTest, MasksValuesKeepsKeys) {
  EXPECT_EQ(Redact::text(QString::fromUtf8(GetParam().in)).toStdString(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactTextTest,
    ::testing::Values(
        RedactCase{R"({"token": "abc", "name": "n"})", R"({"token": "***", "name": "n"})"},
        RedactCase{R"({"code":"authcode"})", R"({"code":"***"})"},
        RedactCase{R"({"code":-41001,"msg":"x"})", R"({"code":-41001,"msg":"x"})"},
        RedactCase{R"({"a":{"b":[{"answer":"blue"}]}})", R"({"a":{"b":[{"answer":"***"}]}})"},
        RedactCase{R"({"s":"{\"session\":\"xyz\"}"})", R"({"s":"{\"session\":\"***\"}"})"},
        RedactCase{"http://h/x?session=abc&k=1", "http://h/x?session=***&k=1"},
        RedactCase{"code=123&code=abc", "code=123&code=***"},
        RedactCase{"error: token=zzz refused", "error: token=*** refused"},
        RedactCase{"sessionless=1&mytoken=2", "sessionless=1&mytoken=2"},
        RedactCase{R"({"password": 1234})", R"({"password": ***})"},
        RedactCase{"no secrets here", "no secrets here"},
        // Values holding separators or blanks, in every form they are written.
        RedactCase{R"({"token": "a,b]c}d)e f"})", R"({"token": "***"})"},
        RedactCase{R"(["password": pa,ss wo]rd), "user": bob])", R"(["password": ***, "user": bob])"},
        RedactCase{R"(["token": two words])", R"(["token": ***)"},
        RedactCase{"error: token=ab,cd)] refused", "error: token=*** refused"},
        // Arrays and objects under a secret key go whole; the rest stays.
        RedactCase{R"({"token":["a","b"],"n":1})", R"({"token":"***","n":1})"},
        RedactCase{R"({"session":{"id":"x","k":[1,"}"]},"n":2})", R"({"session":"***","n":2})"},
        RedactCase{R"(request:http://h/x------{"params":{"token":{"a":1}},"code":-1})",
                   R"(request:http://h/x------{"params":{"token":"***"},"code":-1})"},
        // HTTP credentials and the session record's own secret names.
        RedactCase{"Authorization: Bearer abc.def", "Authorization: ***"},
        RedactCase{"headers: proxy-authorization: Basic dXNlcjpwYXNz", "headers: proxy-authorization: ***"},
        RedactCase{R"({"Authorization":"Basic dXNlcjpwYXNz"})", R"({"Authorization":"***"})"},
        RedactCase{"sign=1&sk=SKVAL&x=2", "sign=1&sk=***&x=2"},
        RedactCase{R"({"privateKey":"PK","accessToken":"AT","sk":"S","disk":"d"})",
                   R"({"privateKey":"***","accessToken":"***","sk":"***","disk":"d"})"},
        // Parsed as a URL: the password, the query and a fragment's pairs.
        RedactCase{"https://user:pw@h/x?access_token=a%2Cb&n=1#frag",
                   "https://user:***@h/x?access_token=***&n=1#frag"},
        RedactCase{"http://h/cb#access_token=AT&expires_in=3600",
                   "http://h/cb#access_token=***&expires_in=3600"},
        RedactCase{"see http://u:pw@h/x", "see http://u:***@h/x"},
        // Parsed as JSON: a key written with an escape is still a key.
        RedactCase{R"({"\u0074oken":"x","n":1})", R"({"n":1,"token":"***"})"},
        RedactCase{R"({"code": -40001, "msg": "a"})", R"({"code": -40001, "msg": "a"})"}));

TEST(RedactJsonTest, MasksRecursivelyAndKeepsNumericCodes) {
  const QJsonObject in =
      QJsonDocument::fromJson(
          R"({"session":"s","error":{"code":-40001},"list":[{"token":"t","n":1}],"code":"c"})")
          .object();
  const QJsonObject out = Redact::json(in).toObject();
  EXPECT_EQ(out["session"].toString(), "***");
  EXPECT_EQ(out["error"].toObject()["code"].toInt(), -40001);
  EXPECT_EQ(out["list"].toArray()[0].toObject()["token"].toString(), "***");
  EXPECT_EQ(out["list"].toArray()[0].toObject()["n"].toInt(), 1);
  EXPECT_EQ(out["code"].toString(), "***");

  const QJsonObject nested =
      QJsonDocument::fromJson(R"({"token":["a"],"sk":{"x":"y"},"code":{"n":"v"},"session":null})").object();
  const QJsonObject masked = Redact::json(nested).toObject();
  EXPECT_EQ(masked["token"].toString(), "***");
  EXPECT_EQ(masked["sk"].toString(), "***");
  EXPECT_EQ(masked["code"].toObject()["n"].toString(), "v") << "only a text code is a secret";
  EXPECT_TRUE(masked["session"].isNull());
}

// A dictionary logged with printLog: its secrets are masked whatever they hold.
TEST(LogHelpersTest, DictionarySecretsAreMaskedWhole) {
  testkit::LogCapture log;
  printLog(QVariantMap{{QStringLiteral("password"), QStringLiteral("a, \"b\": c]")},
                       {QStringLiteral("code"), -40001},
                       {QStringLiteral("user"), QStringLiteral("bob")}});
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().first().endsWith(R"(["code": -40001, "password": ***, "user": bob])"))
      << log.lines().first().toStdString();
}

}  // namespace
