/*
 * Checks the path a log message takes: DRVLOG or printLog puts a tag and the call's place before
 * the text, secrets are masked, over-long lines are cut, and the result goes out through standard
 * error, which can be pointed at a rotating file. Tests of the line itself read it back from a
 * LogCapture, which has to exist before the write. Tests of the file turn descriptor 2 towards a
 * temporary folder and put it back before they check the result. The switch, descriptor 2 and the
 * umask belong to the whole process, so a test that changes one must undo it. The masking rules
 * are also checked directly, without a log line around them.
 */
#include "common/LogHelpers.h"
#include "common/Redact.h"
#include "fakes/LogCapture.h"
#include "fakes/UmaskGuard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

namespace {

// Sets the process-wide switch for one scope. The destructor clears it instead of restoring an
// earlier predicate, so guards cannot be nested. Without the clearing, later tests that expect
// lines would find an empty log.
struct SwitchGuard {
  explicit SwitchGuard(bool on) {
    LogHelpers::setSwitch([on] { return on; });
  }
  ~SwitchGuard() { LogHelpers::setSwitch(nullptr); }
};

TEST(LogHelpersTest, CoreLineCarriesTagFileLineAndMessage) {
  testkit::LogCapture log;
  // The expected number is that of the statement right below, so nothing, not even a comment, may
  // be put between the two.
  const int line = __LINE__ + 1;
  DRVLOG("download: %llu/%llu", 5ULL, 10ULL);
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_EQ(log.lines().first(),
            QStringLiteral("{pandrelix} (LogHelpersTest.cpp:%1) download: 5/10").arg(line));
}

TEST(LogHelpersTest, ScreenLineHasNoBlankAfterTag) {
  testkit::LogCapture log;
  // As above, the printLog call has to stay on the very next line.
  const int line = __LINE__ + 1;
  printLog(QStringLiteral("abc"));
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_EQ(log.lines().first(), QStringLiteral("{pandrelix-swift}(LogHelpersTest.cpp:%1) abc").arg(line));
}

TEST(LogHelpersTest, FileNameIsLastPathComponentOrWholePath) {
  EXPECT_STREQ(LogHelpers::fileName("/a/b/N.cpp"), "N.cpp");
  EXPECT_STREQ(LogHelpers::fileName("N.cpp"), "N.cpp");
  // The name is what follows the last slash, and here nothing does, so the result is empty and not
  // "dir".
  EXPECT_STREQ(LogHelpers::fileName("dir/"), "");
}

TEST(LogHelpersTest, SwitchOffWritesNothingAndFormatsNothing) {
  testkit::LogCapture log;
  SwitchGuard off(false);
  int evaluated = 0;
  // Counts how often the argument is evaluated. The count stays 0 only if DRVLOG tests the switch
  // before it touches its arguments; a plain function call would have made it 1.
  auto count = [&] { return ++evaluated; };
  DRVLOG("value %d", count());
  printLog(QStringLiteral("x"));
  EXPECT_TRUE(log.lines().isEmpty());
  EXPECT_EQ(evaluated, 0);
}

TEST(LogHelpersTest, ScreenMessageRendering) {
  testkit::LogCapture log;
  // The message is text, not a format: passed on to a printf-style call as the format, %s would
  // read an argument that was not given and %n would try to write through one.
  printLog(QStringLiteral("100%s and %@ and %n"));
  printLog(std::optional<QString>());
  printLog(std::optional<QString>(QStringLiteral("t")));
  printLog(-5);
  printLog(QUrl(QStringLiteral("http://127.0.0.1:8080/a?b=1")));
  printLog(std::optional<QVariantMap>(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));
  const QStringList lines = log.lines();
  ASSERT_EQ(lines.size(), 6);
  // Drops the tag and the call's place by cutting after the first ") ". For example
  // "{pandrelix-swift}(LogHelpersTest.cpp:7) -5" leaves "-5". A later ") " inside the message does
  // not matter, as the search stops at the first.
  const auto body = [&](int i) { return lines[i].mid(lines[i].indexOf(QLatin1String(") ")) + 2); };
  EXPECT_EQ(body(0), QStringLiteral("100%s and %@ and %n"));
  EXPECT_EQ(body(1), QStringLiteral("nil"));
  // Text inside an optional gets quotation marks, while the plain string in the first line is
  // written bare.
  EXPECT_EQ(body(2), QStringLiteral("Optional(\"t\")"));
  EXPECT_EQ(body(3), QStringLiteral("-5"));
  EXPECT_EQ(body(4), QStringLiteral("http://127.0.0.1:8080/a?b=1"));
  EXPECT_EQ(body(5), QStringLiteral("Optional([\"k\": v])"));
}

TEST(LogHelpersTest, LongCoreLineIsNotCut) {
  testkit::LogCapture log;
  // 5000 bytes is more than a small fixed format buffer would hold, yet well below the line cap,
  // so the text has to arrive whole.
  const QByteArray big(5000, 'x');
  DRVLOG("%s", big.constData());
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().first().endsWith(QString::fromLatin1(big)));
}

TEST(LogHelpersTest, SecretsNeverReachTheLog) {
  testkit::LogCapture log;
  // Secrets sit both at the top level and inside "params", so masking has to reach nested values.
  // The numeric "code" is there to show that error codes survive.
  const QByteArray body =
      R"({"method":"access","session":"S3cr3tSess","params":{"token":"TOK123","password":"pw!","code":-40001}})";
  DRVLOG("request:%s", body.constData());
  // The doubled percent sign is format syntax; the line that gets masked holds path=%2Fa.
  DRVLOG("GET http://127.0.0.1/drvapi/file/download?path=%%2Fa&session=SESSVAL&action=open");
  printLog(QStringLiteral("form: user=bob&passwd=PWVAL&access_token=ATVAL"));
  printLog(
      std::optional<QVariantMap>(QVariantMap{{QStringLiteral("refresh_token"), QStringLiteral("RTVAL")}}));
  // All four messages are searched together, so a secret fails the test whichever line it turns up
  // in.
  const QString all = log.all();
  for (const char *secret : {"S3cr3tSess", "TOK123", "pw!", "SESSVAL", "PWVAL", "ATVAL", "RTVAL"})
    EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret << " leaked in: " << all.toStdString();
  EXPECT_TRUE(all.contains(QLatin1String("-40001"))) << "numeric error codes stay visible";
  EXPECT_TRUE(all.contains(QLatin1String("user=bob")));
}

// The log file is the owner's alone, whether the shell makes it or an earlier
// run left it readable by others; what was in it stays.
TEST(LogHelpersTest, LogFileIsOwnerOnly) {
  // Under this umask a file created with the usual mode 0666 ends up 0644, so the 0600 expected
  // below has to come from the logger itself.
  const testkit::UmaskGuard mask(022);
  for (const bool existedWider : {false, true}) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    if (existedWider) {
      QFile earlier(path);
      ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
      earlier.write("earlier line\n");
      earlier.close();
      // Sets the wider mode outright, so the second round starts from a file that others can read,
      // whatever mode the creation gave it.
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    }
    // Keeps a second descriptor for the real standard error, since the redirect replaces
    // descriptor 2 and there would be no way back.
    const int savedStderr = ::dup(STDERR_FILENO);
    const bool redirected = LogHelpers::redirectStderrToFile(path);
    DRVLOG("to the file: token=T0KEN");
    // Must come before descriptor 2 is switched back: text still buffered would otherwise go to
    // the real standard error and be missing from the file.
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    // Checked only after standard error is restored. ASSERT leaves the test at once, and an
    // earlier exit would keep the rest of the run writing to a file in a deleted folder.
    ASSERT_TRUE(redirected);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << (existedWider ? "existed 0644" : "new file");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("to the file: token=***")) << text.constData();
    EXPECT_FALSE(text.contains("T0KEN"));
    // Covers both rounds: an existing file is appended to, so its old line still comes first, and
    // a new file must not contain that line at the start.
    EXPECT_EQ(text.startsWith("earlier line\n"), existedWider);
  }
  EXPECT_FALSE(LogHelpers::redirectStderrToFile(QStringLiteral("/nonexistent-folder/log.txt")));
}

struct RedactCase {
  const char *in;
  const char *out;
};

class RedactTextTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTextTest, MasksValuesKeepsKeys) {
  // Compared as std::string, so the contents are compared, not the pointers, and a failure prints
  // readable text.
  EXPECT_EQ(Redact::text(QString::fromUtf8(GetParam().in)).toStdString(), GetParam().out);
}

// Keys match whole words: "mytoken" and "disk" pass although they contain "token" and "sk". A
// numeric code stays but a text one is masked, so "code=123&code=abc" becomes "code=123&code=***";
// a numeric password is masked all the same. An unquoted dictionary value runs up to the next
// quoted key, and with none following the mask takes the rest, closing bracket included. The
// escaped key case comes back with its keys sorted, because it is rebuilt from parsed JSON, whose
// objects keep keys in order.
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

  // Containers under "token" and "sk" are replaced whole, whereas an object under "code" is walked
  // into and keeps its harmless content. A null stays null, as it holds nothing to hide.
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
  // The password imitates the dictionary's own syntax: after "a" comes what looks like the next
  // key, "b". Masking the finished text could stop there and show the rest, so the value has to be
  // masked as a value. The keys come out sorted because QVariantMap orders them.
  testkit::LogCapture log;
  printLog(QVariantMap{{QStringLiteral("password"), QStringLiteral("a, \"b\": c]")},
                       {QStringLiteral("code"), -40001},
                       {QStringLiteral("user"), QStringLiteral("bob")}});
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().first().endsWith(R"(["code": -40001, "password": ***, "user": bob])"))
      << log.lines().first().toStdString();
}

// A line is never longer than the cap, whatever is written: one huge value
// costs the log 16 KiB, says how long it was, and leaks no secret it cut.
TEST(LogHelpersTest, EveryLineStaysWithinTheCap) {
  const QString ascii(200 * 1024, QLatin1Char('x'));
  // Makes 102400 characters but 307200 bytes, so a limit counted in characters would let far too
  // much through.
  const QString wide(100 * 1024, QChar(0x4E2D));  // three bytes each in UTF-8
  // A secret that starts before the cap and runs far past it.
  const QString straddling = QString(16000, QLatin1Char('a')) + QStringLiteral(" token=") +
                             QString(100000, QLatin1Char('S')) + QStringLiteral(" tail");
  const QByteArray formatted(1024 * 1024, 'f');
  struct Case {
    const char *name;
    // A callable, so that the write happens after the loop has set up a fresh LogCapture for the
    // case.
    std::function<void()> write;
    // Size of the uncut message in UTF-8 bytes, which the cut mark must report; -1 leaves that
    // number unchecked.
    qint64 bytesInAll;
    bool fillsTheCap;  // a masked secret shortens the line
  } cases[] = {
      {"ascii", [&] { LogHelpers::write(ascii); }, ascii.size(), true},
      {"wide", [&] { LogHelpers::write(wide); }, wide.size() * 3, true},
      {"straddling secret", [&] { LogHelpers::write(straddling); }, straddling.size(), false},
      {"formatted", [&] { DRVLOG("%s", formatted.constData()); }, -1, true},
  };
  for (const Case &c : cases) {
    testkit::LogCapture log;
    c.write();
    ASSERT_EQ(log.lines().size(), 1) << c.name;
    const QString line = log.lines().first();
    EXPECT_LE(line.toUtf8().size(), LogHelpers::kMaxLineBytes) << c.name;
    // The 64 bytes of slack allow for a cut that falls short to keep a character whole. The
    // straddling case is exempt: 16000 letters, " token=" and "***" make 16010 bytes, and even
    // with the mark that is well below the cap.
    if (c.fillsTheCap)
      EXPECT_GE(line.toUtf8().size(), LogHelpers::kMaxLineBytes - 64)
          << c.name << ": cut at the cap, not before";
    EXPECT_TRUE(line.endsWith(QLatin1String(" bytes in all]"))) << c.name;
    if (c.bytesInAll > 0)
      EXPECT_TRUE(line.contains(QStringLiteral("[line cut: %1 bytes").arg(c.bytesInAll))) << c.name;
    EXPECT_FALSE(line.contains(QLatin1String("SSS"))) << c.name << ": the cut secret is masked";
    // A three-byte character cut in the middle would decode to the replacement character. The cap
    // of 16384 is not a multiple of three, so the wide case would show it.
    EXPECT_FALSE(line.contains(QChar::ReplacementCharacter)) << c.name << ": cut between characters";
  }
  // A line at the cap is written whole.
  testkit::LogCapture log;
  // Exactly at the cap, to catch a comparison that is off by one. write adds no tag, so the line
  // must equal the text.
  const QString exact(LogHelpers::kMaxLineBytes, QLatin1Char('e'));
  LogHelpers::write(exact);
  EXPECT_EQ(log.lines(), QStringList{exact});
}

TEST(LogHelpersTest, ABodyShowsAtMostItsFirstKilobytesRedacted) {
  const QByteArray small = R"({"result":false,"token":"T1"})";
  EXPECT_EQ(LogHelpers::bodyForLog(small), QStringLiteral(R"({"result":false,"token":"***"})"));
  // The head is 38 bytes, so the body has 38 + 100000 + 2 = 100040 bytes, the number the cut mark
  // must show: the size received, not the size shown.
  const QByteArray big = R"({"result":false,"token":"T1","files":[)" + QByteArray(100000, '1') + "]}";
  const QString shown = LogHelpers::bodyForLog(big);
  EXPECT_TRUE(shown.startsWith(QStringLiteral(R"({"result":false,"token":"***","files":[111)")))
      << shown.left(80).toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("1 ...[cut: %1 bytes in all]").arg(big.size())));
  // The mark takes 30 bytes here and "***" is one byte longer than "T1", so 40 leaves enough room
  // for both.
  EXPECT_LE(shown.toUtf8().size(), LogHelpers::kMaxBodyBytes + 40);
}

// The log file rotates by size: the newest lines in log.txt, at most `keep`
// older files beside it, every one of them the user's alone.
TEST(LogHelpersTest, LogFileRotatesAndKeepsTheNewestFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.txt"));
  // 64 KiB a file with three older files kept, so about 256 KiB in all. The thousand lines below,
  // some 511 bytes each, come to nearly twice that, which forces the oldest ones out.
  const LogHelpers::Rotation rotation{64 * 1024, 3};
  const int savedStderr = ::dup(STDERR_FILENO);
  const bool redirected = LogHelpers::redirectStderrToFile(path, rotation);
  const QString filler(500, QLatin1Char('r'));
  for (int i = 0; i < 1000; ++i)
    LogHelpers::write(QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')) + filler);
  std::fflush(stderr);
  ::dup2(savedStderr, STDERR_FILENO);
  ::close(savedStderr);
  ASSERT_TRUE(redirected);

  const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
  // Exact list: the current file plus three older ones, and no fourth left behind after further
  // rotations.
  EXPECT_EQ(files, (QStringList{"log.txt", "log.txt.1", "log.txt.2", "log.txt.3"}));
  for (const QString &name : files) {
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(name)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name.toStdString();
    // The extra 1024 bytes allow a file to pass the limit by its last line, which is about 511
    // bytes long.
    EXPECT_LT(info.st_size, rotation.maxBytes + 1024) << name.toStdString();
  }
  QFile current(path);
  ASSERT_TRUE(current.open(QIODevice::ReadOnly));
  EXPECT_TRUE(current.readAll().contains("line 0999 ")) << "the newest line is in log.txt";
  QFile oldest(path + QStringLiteral(".3"));
  ASSERT_TRUE(oldest.open(QIODevice::ReadOnly));
  EXPECT_FALSE(oldest.readAll().contains("line 0000 ")) << "the oldest lines are gone";
}

// Clearing the log removes the file and every rotated one; the lines after it
// go into a fresh log.txt of the user's alone, which goes on rotating.
TEST(LogHelpersTest, RestartingTheLogRemovesEveryRotatedFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.txt"));
  // Three files of 16 KiB hold 49152 bytes, and 100 lines of about 508 bytes make 50800, so each
  // batch of a hundred is enough to fill the whole set.
  const LogHelpers::Rotation rotation{16 * 1024, 2};
  const QString filler(500, QLatin1Char('r'));
  const int savedStderr = ::dup(STDERR_FILENO);
  const bool redirected = LogHelpers::redirectStderrToFile(path, rotation);
  for (int i = 0; i < 100; ++i) LogHelpers::write(QStringLiteral("before ") + filler);
  // Both listings are taken while the log is still redirected and are compared later, once a
  // failure message can reach the real standard error.
  const QStringList beforeRestart = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
  const bool restarted = LogHelpers::restartLogFile(path);
  // Has to be read before the next write, to show that the restart itself leaves a single log.txt
  // and no rotated files.
  const QStringList afterRestart = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
  LogHelpers::write(QStringLiteral("after"));
  for (int i = 0; i < 100; ++i) LogHelpers::write(QStringLiteral("later ") + filler);
  std::fflush(stderr);
  ::dup2(savedStderr, STDERR_FILENO);
  ::close(savedStderr);
  ASSERT_TRUE(redirected);
  EXPECT_TRUE(restarted);
  EXPECT_EQ(beforeRestart, (QStringList{"log.txt", "log.txt.1", "log.txt.2"}));
  EXPECT_EQ(afterRestart, QStringList{"log.txt"});
  // Goes through the rotated files too, since an old line could survive in one of them as well as
  // in log.txt.
  for (const QString &name : QDir(dir.path()).entryList(QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("before ")) << name.toStdString();
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
        << name.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".2"))) << "the fresh file rotates as before";

  // A file standard error does not go to is only removed.
  QFile other(dir.filePath(QStringLiteral("other.txt")));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  // The result tells whether logging goes on in that file, not whether the file was removed:
  // standard error has been put back by now, so the call returns false although the file is gone.
  EXPECT_FALSE(LogHelpers::restartLogFile(other.fileName()));
  EXPECT_FALSE(other.exists());
}

}  // namespace
