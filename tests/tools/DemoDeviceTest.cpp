// The demo device at the wire: refused requests and their envelopes, path
// confinement, sessions, injected faults, ranged downloads and upload chunks.
#include "DemoDeviceHarness.h"
#include "DemoGuards.h"
#include "DemoRoot.h"
#include "DemoSafeBox.h"
#include "fakes/EventLoop.h"
#include "fakes/OtherUserProcess.h"

#include <QJsonArray>
#include <QProcess>

#include <latch>
#include <thread>

#include <unistd.h>

namespace {

using demotest::DemoDeviceHarness;

// Google Test builds a new fixture object for each test, so a test starts with its own harness and
// session, and clock steps, faults and files left by one test do not reach the next.
class DemoDeviceTest : public ::testing::Test {
 protected:
  // Must stay declared before m_session: members are initialised in declaration order, and
  // m_session's initialiser already logs in through this harness.
  DemoDeviceHarness m_h;
  QString m_session = m_h.login();
};

// The requests all go to one running device, one after another, so a refusal that left something
// behind would also be met by the cases after it. The disk is compared once, at the end, which
// covers the whole table.
TEST_F(DemoDeviceTest, BadRequestsGetTheErrorEnvelopeAndChangeNothingOnDisk) {
  // An empty session would turn most cases into plain session refusals, so the test stops here
  // instead of reporting each of them.
  ASSERT_FALSE(m_session.isEmpty());
  const std::string s = m_session.toStdString();
  struct Case {
    const char *name;
    std::string path;
    std::string body;
    int code;
  };
  // A case carries a valid session unless the session itself is being tested, so the expected code
  // comes from the fault in the case's name. The token is spliced into the JSON text unescaped.
  // Lists with one good and one bad path matter most: for "move one good one bad" and "delete a
  // missing file" the snapshot below shows that the good entry stayed where it was, so the whole
  // list has to be checked before the first change.
  const std::vector<Case> cases = {
      {"malformed json", "/drvapi/file", R"({"method": "list", "session": )", -40000},
      {"not an object", "/drvapi/file", R"(["list"])", -40000},
      {"no method", "/drvapi/file", R"({"session": ")" + s + R"("})", -40000},
      {"unknown method", "/drvapi/file", R"({"method": "format", "session": ")" + s + R"(", "params": {}})",
       -40000},
      {"unknown path", "/drvapi/nowhere", R"({"method": "list", "session": ")" + s + R"("})", -40000},
      {"params not an object", "/drvapi/file",
       R"({"method": "list", "session": ")" + s + R"(", "params": 3})", -40002},
      {"missing session", "/drvapi/file", R"({"method": "manage", "params": {"cmd": "mkdir", "path": "/n"}})",
       -40001},
      {"wrong session", "/drvapi/file",
       R"({"method": "manage", "session": "nope", "params": {"cmd": "mkdir", "path": "/n"}})", -40001},
      {"mkdir with ..", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s +
           R"(", "params": {"cmd": "mkdir", "path": "/docs/../../n"}})",
       -40003},
      {"mkdir through a link out", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s + R"(", "params": {"cmd": "mkdir", "path": "/escape/n"}})",
       -40003},
      {"list through a link out", "/drvapi/file",
       R"({"method": "list", "session": ")" + s + R"(", "params": {"path": "/escape"}})", -40003},
      {"rename to a path", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s +
           R"(", "params": {"cmd": "rename", "path": "/docs/readme.txt", "newname": "../readme.txt"}})",
       -40002},
      {"move out", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s +
           R"(", "params": {"cmd": "move", "path": ["/docs/readme.txt"], "todir": "/../"}})",
       -40003},
      {"move one good one bad", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s +
           R"(", "params": {"cmd": "move", "path": ["/photos/cat.jpg", "/../x"], "todir": "/docs"}})",
       -40003},
      {"move into itself", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s +
           R"(", "params": {"cmd": "move", "path": ["/docs"], "todir": "/docs/old"}})",
       -42027},
      {"delete the root", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s + R"(", "params": {"cmd": "deleteshift", "path": ["/"]}})",
       -40003},
      {"delete through a link", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s +
           R"(", "params": {"cmd": "deleteshift", "path": ["/escape/secret.txt"]}})",
       -40003},
      {"delete a missing file", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s +
           R"(", "params": {"cmd": "delete", "path": ["/docs/readme.txt", "/none"]}})",
       -40004},
      {"mkdir over a file", "/drvapi/file",
       R"({"method": "manage", "session": ")" + s +
           R"(", "params": {"cmd": "mkdir", "path": "/docs/readme.txt"}})",
       -40005},
  };
  // section(0, -2) drops the last path component, so a root of "/x/root" gives "/x". Taking the
  // parent lets the snapshot also see anything that escaped the root into a folder beside it.
  const auto before = demotest::snapshot(m_h.root().section(u'/', 0, -2));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    const QJsonObject reply = m_h.post(c.path, c.body, &status);
    // A refused call is still HTTP 200; the failure is told in the envelope alone.
    EXPECT_EQ(status, 200);
    // Compared as a JSON value and not through toBool(), which would also give false when "result"
    // is missing or has another type.
    EXPECT_EQ(reply.value(QStringLiteral("result")), QJsonValue(false));
    EXPECT_EQ(DemoDeviceHarness::errorCode(reply), c.code);
    EXPECT_TRUE(reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("msg")).isString());
    EXPECT_FALSE(reply.contains(QStringLiteral("data")));
  }
  EXPECT_EQ(demotest::snapshot(m_h.root().section(u'/', 0, -2)), before);
}

// Signing in, token use and expiry are checked on one device. The order counts: the session is
// used before the clock moves, then just short of its limit, then at the limit.
TEST_F(DemoDeviceTest, LocalLoginChecksUserAndPasswordAndSessionsExpire) {
  struct Case {
    const char *user;
    const char *password;
    int code;
  };
  // Admin gets a single wrong guess here. That is fewer than the three that are checked before
  // logins are held off, so the correct login further down is still answered at once.
  for (const Case &c : {Case{"admin", "wrong", -41002}, Case{"root", "pass-1", -41001}}) {
    const QJsonObject reply = m_h.call("/drvapi/v1/auth", QStringLiteral("login"),
                                       {{QStringLiteral("loginame"), QLatin1String(c.user)},
                                        {QStringLiteral("password"), QLatin1String(c.password)}},
                                       QString());
    // The two codes differ: -41002 is a wrong password for a known user, -41001 an unknown user,
    // even with a password that would fit admin.
    EXPECT_EQ(DemoDeviceHarness::errorCode(reply), c.code) << c.user << " " << c.password;
  }
  const QJsonObject listRoot{{QStringLiteral("path"), QStringLiteral("/")}};
  EXPECT_TRUE(m_h.call("/drvapi/file", QStringLiteral("list"), listRoot, m_session)
                  .value(QStringLiteral("result"))
                  .toBool());
  // The access token of a local login is the session a client sends.
  const QJsonObject login = m_h.call("/drvapi/v1/auth", QStringLiteral("login"),
                                     {{QStringLiteral("loginame"), QStringLiteral("admin")},
                                      {QStringLiteral("password"), QStringLiteral("pass-1")}},
                                     QString());
  const QString access =
      login.value(QStringLiteral("data")).toObject().value(QStringLiteral("access_token")).toString();
  ASSERT_FALSE(access.isEmpty());
  EXPECT_TRUE(m_h.call("/drvapi/file", QStringLiteral("list"), listRoot, access)
                  .value(QStringLiteral("result"))
                  .toBool());
  m_h.advanceClock(599);  // each use keeps the session alive
  EXPECT_TRUE(m_h.call("/drvapi/file", QStringLiteral("list"), listRoot, m_session)
                  .value(QStringLiteral("result"))
                  .toBool());
  // The call above restarted the idle time, so this is 600 counted from that use. 599 is still
  // accepted and 600 is not, which puts the limit exactly there. An expired session gets the same
  // -40001 as a missing one.
  m_h.advanceClock(600);
  EXPECT_EQ(
      DemoDeviceHarness::errorCode(m_h.call("/drvapi/file", QStringLiteral("list"), listRoot, m_session)),
      -40001);
}

TEST_F(DemoDeviceTest, WrongLoginsAreHeldOffPerAddressAndUser) {
  // Gives the envelope's error code, which is 0 for a login that succeeded.
  const auto login = [&](const char *user, const char *password) {
    return DemoDeviceHarness::errorCode(m_h.call("/drvapi/v1/auth", QStringLiteral("login"),
                                                 {{QStringLiteral("loginame"), QLatin1String(user)},
                                                  {QStringLiteral("password"), QLatin1String(password)}},
                                                 QString()));
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("admin", "wrong"), -41002) << i;
  // Held-off attempts must not lengthen the delay: after these hundred, a single clock step of 1
  // below is enough for the right password. ASSERT ends the test at the first wrong answer instead
  // of reporting up to a hundred.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(login("admin", "wrong"), -40030) << i;
  // The password is not looked at while the delay runs. Accepting a right one early would let a
  // guesser tell it from the -40030 of the wrong ones.
  EXPECT_EQ(login("admin", "pass-1"), -40030) << "the right one waits too";
  EXPECT_EQ(login("root", "pass-1"), -41001) << "another user has a count of its own";
  // The delay runs on the clock that the harness moves, so the test need not wait in real time.
  m_h.advanceClock(1);
  EXPECT_EQ(login("admin", "pass-1"), 0);
  EXPECT_EQ(login("admin", "wrong"), -41002) << "a sign-in wipes the count";
}

// Every local user calls from 127.0.0.1: another user's (nobody's) wrong
// logins hold off that user alone, and the device's own user signs in at
// once, on the same clock. The other user's guesses are curl's, run as nobody.
TEST_F(DemoDeviceTest, AnotherLocalUsersWrongLoginsHoldOffThatUserAlone) {
  // Without root's rights the setuid fails, so the test fails here with the reason and not later
  // with a puzzling list of codes.
  ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
  QProcess other;
  testkit::runAsNobody(other);
  // With both channels merged, anything bash prints as an error lands among the reply lines and
  // disturbs the list of codes, so it cannot go unnoticed.
  other.setProcessChannelMode(QProcess::MergedChannels);
  // With bash -c, the argument after the command string becomes $0, which is how the port gets
  // into the URL. The echo after each curl ends the reply with a newline, so the output can be
  // split into one reply per line.
  other.start(
      QStringLiteral("bash"),
      {QStringLiteral("-c"),
       QStringLiteral("for _ in 1 2 3 4 5; do curl -s --max-time 30 -H 'Content-Type: application/json' "
                      "--data-binary '{\"method\":\"login\",\"params\":{\"loginame\":\"admin\","
                      "\"password\":\"wrong\"}}' \"http://127.0.0.1:$0/drvapi/v1/auth\"; echo; done"),
       QString::number(m_h.device().port())});
  ASSERT_TRUE(other.waitForFinished(120000));
  // This is bash's exit code, and its last command is echo, so it tells that the shell ran as
  // nobody. A curl that got no reply shows up in the codes below instead.
  ASSERT_EQ(other.exitCode(), 0) << "running as nobody";
  QList<int> codes;
  // trimmed() removes the newline after the last reply; without it the split would give an extra
  // empty line and so a sixth code.
  for (const QByteArray &line : other.readAll().trimmed().split('\n'))
    codes << DemoDeviceHarness::errorCode(QJsonDocument::fromJson(line).object());
  // Five guesses in a row: the first three are checked, the other two meet the delay.
  EXPECT_EQ(codes, (QList<int>{-41002, -41002, -41002, -40030, -40030})) << "nobody is held off";

  const auto login = [&](const char *password) {
    return DemoDeviceHarness::errorCode(m_h.call("/drvapi/v1/auth", QStringLiteral("login"),
                                                 {{QStringLiteral("loginame"), QStringLiteral("admin")},
                                                  {QStringLiteral("password"), QLatin1String(password)}},
                                                 QString()));
  };
  // The clock has not moved since nobody was held off, and address and login name are the same. A
  // count shared between the two local users would answer -40030 here.
  EXPECT_EQ(login("pass-1"), 0) << "the device's own user signs in at once";
  // Three wrong guesses are checked again, so none of nobody's five were added to this user's
  // count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("wrong"), -41002) << "a count of its own: " << i;
  EXPECT_EQ(login("pass-1"), -40030) << "and its own delay";
}

// Wrong guesses sent at once are taken one after another: only the first
// few are checked and the rest are held off, the right one after them too,
// which gets in once the first delay (started by the last guess checked)
// has passed. The same for the safe box's password and its answers.
TEST_F(DemoDeviceTest, WrongAttemptsSentAtOnceAreCountedOneAfterAnother) {
  using demo::DemoAttempts;
  using demo::DemoSafeBox;
  // The safe box must be set up before the table below is used, since two of its three kinds guess
  // at the box's password and at these answers.
  QJsonArray qna;
  for (const char *qid : {"1", "2", "3"}) qna.append(QJsonObject{{"qid", qid}, {"answer", "a"}});
  ASSERT_TRUE(m_h.call("/drvapi/v1/file", QStringLiteral("safebox"),
                       {{"cmd", "setup"}, {"passwd", "box-pass-1"}, {"qna", qna}}, m_session)
                  .value(QStringLiteral("result"))
                  .toBool());
  // A copy that differs in the third answer alone, so a check that stopped after the first
  // matching answers would let it through. Changing an element detaches the copy, and qna keeps
  // the right answers.
  QJsonArray wrongAnswers = qna;
  wrongAnswers[2] = QJsonObject{{"qid", "3"}, {"answer", "b"}};
  // For each secret, a right and a wrong request of the same shape, sent as whole bodies so one
  // loop can serve all three kinds.
  const struct {
    const char *name;
    const char *path;
    QJsonObject right;
    QJsonObject wrong;
    // The code of a guess that was really checked, as opposed to -40030 for one that was held off
    // unchecked.
    int wrongCode;
  } kinds[] = {
      {"login", "/drvapi/v1/auth",
       QJsonObject{{"method", "login"},
                   {"params", QJsonObject{{"loginame", "admin"}, {"password", "pass-1"}}}},
       QJsonObject{{"method", "login"},
                   {"params", QJsonObject{{"loginame", "admin"}, {"password", "wrong"}}}},
       -41002},
      {"safe-box password", "/drvapi/v1/file",
       QJsonObject{{"method", "safebox"},
                   {"session", m_session},
                   {"params", QJsonObject{{"cmd", "open"}, {"passwd", "box-pass-1"}}}},
       QJsonObject{{"method", "safebox"},
                   {"session", m_session},
                   {"params", QJsonObject{{"cmd", "open"}, {"passwd", "wrong-pass"}}}},
       DemoSafeBox::kWrongPassword},
      {"safe-box answers", "/drvapi/v1/file",
       QJsonObject{{"method", "safebox"},
                   {"session", m_session},
                   {"params", QJsonObject{{"cmd", "forgot"}, {"act", "checkanswer"}, {"qna", qna}}}},
       QJsonObject{{"method", "safebox"},
                   {"session", m_session},
                   {"params", QJsonObject{{"cmd", "forgot"}, {"act", "checkanswer"}, {"qna", wrongAnswers}}}},
       DemoSafeBox::kWrongAnswer},
  };
  // Takes the client as a parameter so that every guesser thread can use a connection of its own.
  // A request without a reply gives -1, which keeps it apart from the 0 of a success.
  const auto send = [](httplib::Client &client, const char *path, const QJsonObject &body) {
    const auto res = client.Post(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                                 "application/json");
    return res ? DemoDeviceHarness::errorCode(
                     QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object())
               : -1;
  };
  // Has to be larger than DemoAttempts::kFree, or no guess would be left over to be held off.
  constexpr int kGuesses = 8;
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Each guesser connected first, so the guesses leave together.
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < kGuesses; ++i) {
      clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", m_h.device().port()));
      // Set before the first request, so that the connection opened by getversion stays open and
      // carries the guess too.
      clients.back()->set_keep_alive(true);
      // getversion needs no session and is not a guess, so it opens the connection without
      // touching the counts under test.
      ASSERT_EQ(send(*clients.back(), "/drvapi/sys", QJsonObject{{"method", "getversion"}}), 0);
    }
    // Sized before the threads start: each thread writes its own element, so no lock is needed as
    // long as the vector does not grow.
    std::vector<int> codes(kGuesses);
    // Its count must equal the number of threads: the last to arrive releases them all, and with
    // one thread too few the others would wait for ever.
    std::latch go(kGuesses);
    std::vector<std::thread> guessers;
    for (int i = 0; i < kGuesses; ++i)
      guessers.emplace_back([&, i] {
        go.arrive_and_wait();
        codes[size_t(i)] = send(*clients[size_t(i)], kind.path, kind.wrong);
      });
    // Joining ends all writes to codes, so the counts below read finished values.
    for (std::thread &t : guessers) t.join();
    // Which thread gets which answer is open, so the answers are counted and not compared by
    // position. Were the guesses checked side by side against a count not yet raised, more than
    // kFree of them would get wrongCode.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kind.wrongCode), DemoAttempts::kFree);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), -40030), kGuesses - DemoAttempts::kFree);
    httplib::Client client("127.0.0.1", m_h.device().port());
    EXPECT_EQ(send(client, kind.path, kind.right), -40030) << "the right one is held off";
    // The first delay is enough although several guesses and one right attempt were refused
    // meanwhile, so a refused attempt neither restarts nor lengthens it.
    m_h.advanceClock(DemoAttempts::kFirstDelay);
    EXPECT_EQ(send(client, kind.path, kind.right), 0) << "the delay is the first one";
  }
}

TEST_F(DemoDeviceTest, TheEventStreamIsForAnAddressThatSignedIn) {
  httplib::Client client("127.0.0.1", m_h.device().port());
  // Gives the HTTP status, or -1 without a reply. It suits refusals, which end by themselves; an
  // accepted subscription stays open and is read by the thread further down.
  const auto status = [&](const std::string &target, const httplib::Headers &headers) {
    const auto res = client.Get(target.c_str(), headers);
    return res ? res->status : -1;
  };
  // A web page, a rebound name or a dead session never gets it.
  EXPECT_EQ(status("/drvapi/event/sub", {{"Origin", "http://evil.example"}}), 401);
  // The fixture's session is still alive for these refusals, so it is the foreign Origin, the
  // foreign Host or the unknown session in the request that causes them, not the lack of a
  // sign-in.
  EXPECT_EQ(status("/drvapi/event/sub", {{"Host", "rebound.example"}}), 401);
  EXPECT_EQ(status("/drvapi/event/sub?session=nope", {}), 401);
  m_h.advanceClock(600);  // the fixture's session ends: nobody is signed in
  EXPECT_EQ(status("/drvapi/event/sub", {}), 401);
  // A refused request must not be left behind as a subscriber, and the wait for a count of exactly
  // 1 below relies on starting from 0.
  EXPECT_EQ(m_h.device().eventSubscriberCount(), 0);

  // Signed in, the client's request (no session, as it sends it) streams.
  ASSERT_FALSE(m_h.login().isEmpty());
  // Written by the reader thread and read here after the join, so it needs no lock.
  std::string received;
  // Get() blocks for as long as the stream is open, so it runs in its own thread while this one
  // pushes the event.
  std::thread reader([&] {
    httplib::Client streaming("127.0.0.1", m_h.device().port());
    streaming.Get("/drvapi/event/sub", [&](const char *data, size_t length) {
      received.append(data, length);
      // Returning false makes the client drop the stream after the first piece of data; otherwise
      // Get() would go on waiting for more events and the join would hang.
      return false;
    });
  });
  // The event is pushed once the device counts the subscriber. Pushed earlier, it could find
  // nobody listening, and the reader would wait for data that does not come.
  const bool subscribed = testkit::waitUntil([&] { return m_h.device().eventSubscriberCount() == 1; });
  if (subscribed) m_h.device().pushEvent({{QStringLiteral("action"), QStringLiteral("copy")}});
  // The join comes before the ASSERT on purpose: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  reader.join();
  ASSERT_TRUE(subscribed);
  // One event is "data:" without a space, the compact JSON and an empty line that closes it.
  EXPECT_EQ(received, "data:{\"action\":\"copy\"}\n\n");
}

TEST_F(DemoDeviceTest, ListingHidesTheRecycleFolderAndLinksOutAndPages) {
  const QJsonObject page = m_h.call("/drvapi/file", QStringLiteral("list"),
                                    {{QStringLiteral("path"), QStringLiteral("/")},
                                     {QStringLiteral("num"), 1},
                                     {QStringLiteral("page"), 1},
                                     {QStringLiteral("order"), QStringLiteral("name_asc")}},
                                    m_session)
                               .value(QStringLiteral("data"))
                               .toObject();
  EXPECT_EQ(page.value(QStringLiteral("pages")).toInt(), 2);  // docs and photos; the link out is not shown
  EXPECT_EQ(page.value(QStringLiteral("page")).toInt(), 1);
  // With one entry per page in name order, "docs" is page 0 and "photos" is page 1, since pages
  // count from 0.
  const QJsonObject entry = page.value(QStringLiteral("files")).toArray().at(0).toObject();
  EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), QStringLiteral("photos"));
  EXPECT_EQ(entry.value(QStringLiteral("path")).toString(), QStringLiteral("/photos"));
  EXPECT_EQ(entry.value(QStringLiteral("type")).toString(), QStringLiteral("dir"));
  // A page past the last repeats nothing.
  const QJsonObject past = m_h.call("/drvapi/file", QStringLiteral("list"),
                                    {{QStringLiteral("path"), QStringLiteral("/")},
                                     {QStringLiteral("num"), 1},
                                     {QStringLiteral("page"), 2}},
                                    m_session)
                               .value(QStringLiteral("data"))
                               .toObject();
  EXPECT_TRUE(past.value(QStringLiteral("files")).toArray().isEmpty());
}

// Pages count from 0, as the client asks for them: paging through a folder
// gives every entry exactly once, and a page past the end is empty.
TEST_F(DemoDeviceTest, PagesFromZeroGiveEveryEntryOnce) {
  // Seven files at three a page make three pages: f0 to f2, f3 to f5, and f6 alone.
  QDir().mkpath(m_h.root() + QStringLiteral("/many"));
  for (int i = 0; i < 7; ++i) demotest::writeFile(m_h.root() + QStringLiteral("/many/f%1").arg(i), "x");
  QStringList names;
  qint64 pages = -1;
  // Runs to page 3 on purpose, one past the last page. A device that repeated its last page there
  // would add f6 a second time.
  for (int p = 0; p <= 3; ++p) {
    const QJsonObject data = m_h.call("/drvapi/file", QStringLiteral("list"),
                                      {{QStringLiteral("path"), QStringLiteral("/many")},
                                       {QStringLiteral("num"), 3},
                                       {QStringLiteral("page"), p}},
                                      m_session)
                                 .value(QStringLiteral("data"))
                                 .toObject();
    // The reply repeats the page number asked for, even past the end.
    EXPECT_EQ(data.value(QStringLiteral("page")).toInt(), p);
    // Overwritten on each round, so the check below sees the count given with the page past the
    // end, which must still be 3.
    pages = data.value(QStringLiteral("pages")).toInt();
    for (const QJsonValue &f : data.value(QStringLiteral("files")).toArray())
      names << f.toObject().value(QStringLiteral("name")).toString();
  }
  EXPECT_EQ(pages, 3);
  // No order was asked for, so this also fixes that the default is by name and is the same from
  // page to page.
  EXPECT_EQ(names, (QStringList{"f0", "f1", "f2", "f3", "f4", "f5", "f6"})) << "page 3 is past the end";
}

// The transfer page's "其他传输" asks for the device's own tasks: the demo
// device has none in progress.
TEST_F(DemoDeviceTest, TheDevicesTaskListIsEmpty) {
  const QJsonObject list =
      m_h.call("/drvapi/v1/file/task", QStringLiteral("list"),
               {{QStringLiteral("types"), QJsonArray{"cp", "mv"}}, {QStringLiteral("area"), 2}}, m_session);
  EXPECT_TRUE(list.value(QStringLiteral("result")).toBool());
  // Compared with an empty array as a JSON value, because toArray() would also turn missing data
  // into an empty array.
  EXPECT_EQ(list.value(QStringLiteral("data")), QJsonValue(QJsonArray()));
  // The session is checked even where the answer would be an empty list.
  EXPECT_EQ(
      DemoDeviceHarness::errorCode(m_h.call("/drvapi/v1/file/task", QStringLiteral("list"), {}, "nope")),
      -40001);
}

TEST_F(DemoDeviceTest, SearchAndAttributesStayInsideTheRootAndOutOfTheRecycleFolder) {
  // Lies one level below /docs, so both the search and the sums of the attributes must go down
  // into sub-folders. Its four bytes are counted again below.
  demotest::writeFile(m_h.root() + QStringLiteral("/docs/old/readme-old.txt"), "1234");
  // The recycle folder is made by hand, with a file whose name matches the pattern; only its place
  // can keep it out of the results.
  QDir().mkpath(m_h.root() + QStringLiteral("/.recycle"));
  demotest::writeFile(m_h.root() + QStringLiteral("/.recycle/readme.txt"), "gone");
  // The pattern is in capitals and the file names are not, so a match must ignore case; it must
  // also accept a part of a name, as with "readme-old.txt".
  const QJsonObject found = m_h.call("/drvapi/file", QStringLiteral("searchdb"),
                                     {{QStringLiteral("pattern"), QStringLiteral("README")},
                                      {QStringLiteral("path"), QStringLiteral("/")}},
                                     m_session)
                                .value(QStringLiteral("data"))
                                .toObject();
  QStringList paths;
  for (const QJsonValue &f : found.value(QStringLiteral("files")).toArray())
    paths << f.toObject().value(QStringLiteral("path")).toString();
  // Sorted here because the order of search results is not what this test fixes.
  paths.sort();
  // Not the recycled copy, and nothing behind the link out of the root.
  EXPECT_EQ(paths,
            (QStringList{QStringLiteral("/docs/old/readme-old.txt"), QStringLiteral("/docs/readme.txt")}));

  const QJsonObject attributes = m_h.call("/drvapi/file", QStringLiteral("manage"),
                                          {{QStringLiteral("cmd"), QStringLiteral("attributes")},
                                           {QStringLiteral("path"), QStringLiteral("/docs")}},
                                          m_session)
                                     .value(QStringLiteral("data"))
                                     .toObject();
  // 11 bytes of readme.txt and the 4 written above. The one folder is "old": /docs itself is not
  // counted among its own folders.
  EXPECT_EQ(attributes.value(QStringLiteral("size")).toInteger(), 11 + 4);
  EXPECT_EQ(attributes.value(QStringLiteral("dirs")).toInteger(), 1);
  EXPECT_EQ(attributes.value(QStringLiteral("files")).toInteger(), 2);
  EXPECT_EQ(DemoDeviceHarness::errorCode(m_h.call("/drvapi/file", QStringLiteral("manage"),
                                                  {{QStringLiteral("cmd"), QStringLiteral("attributes")},
                                                   {QStringLiteral("path"), QStringLiteral("/none")}},
                                                  m_session)),
            -40004);
}

// Two kinds of fault are tried: one that puts an error code in the envelope and one that changes
// the HTTP status itself.
TEST_F(DemoDeviceTest, FaultsDelayOrFailOnlyTheirPathAndOnlyAsOftenAsAsked) {
  demo::DemoFault fault;
  fault.errorCode = -40010;
  // One failure and then normal service again, which the two equal list calls below show.
  fault.times = 1;
  m_h.device().setFault(QStringLiteral("/drvapi/file"), fault);
  const QJsonObject listRoot{{QStringLiteral("path"), QStringLiteral("/")}};
  // Sent first to another path, to show that it is left alone and does not use up the single
  // failure meant for /drvapi/file.
  EXPECT_EQ(
      DemoDeviceHarness::errorCode(m_h.call("/drvapi/sys", QStringLiteral("getversion"), {}, QString())), 0);
  EXPECT_EQ(
      DemoDeviceHarness::errorCode(m_h.call("/drvapi/file", QStringLiteral("list"), listRoot, m_session)),
      -40010);
  EXPECT_TRUE(m_h.call("/drvapi/file", QStringLiteral("list"), listRoot, m_session)
                  .value(QStringLiteral("result"))
                  .toBool());
  // Back to the defaults, so that the error code and the count of the first fault do not carry
  // over into the second.
  fault = {};
  fault.httpStatus = 502;
  m_h.device().setFault(QStringLiteral("/drvapi/sys"), fault);
  int status = 0;
  m_h.post("/drvapi/sys", R"({"method": "getversion"})", &status);
  EXPECT_EQ(status, 502);
}

TEST_F(DemoDeviceTest, DownloadsAnswerRangesAsNginxDoes) {
  const QByteArray data(3000, 'c');
  struct Case {
    const char *name;
    std::string query;
    const char *range;
    int status;
    // Empty means that the header must be absent, since get_header_value() gives an empty string
    // for a header that is not there.
    const char *contentRange;
    // -1 marks a refusal, whose body is checked as an envelope and not by its size.
    qsizetype bodySize;
  };
  const std::string s = "&session=" + m_session.toStdString();
  // Both ends of a range are included. Of 3000 bytes, "bytes=1000-" gives 1000 to 2999, which is
  // 2000 bytes, "bytes=0-9" gives 10, and "bytes=-100" gives the last 100, from 2900 on. The last
  // byte is 2999, so a range from 3000 has nothing to give and gets 416 with the full size. Unlike
  // the other calls, a refused download has an HTTP status of its own: 401, 403 or 404.
  const std::vector<Case> cases = {
      {"whole", "path=%2Fphotos%2Fcat.jpg" + s, nullptr, 200, "", 3000},
      {"from", "path=%2Fphotos%2Fcat.jpg" + s, "bytes=1000-", 206, "bytes 1000-2999/3000", 2000},
      {"span", "path=%2Fphotos%2Fcat.jpg" + s, "bytes=0-9", 206, "bytes 0-9/3000", 10},
      {"suffix", "path=%2Fphotos%2Fcat.jpg" + s, "bytes=-100", 206, "bytes 2900-2999/3000", 100},
      {"past the end", "path=%2Fphotos%2Fcat.jpg" + s, "bytes=3000-", 416, "bytes */3000", -1},
      {"no session", "path=%2Fphotos%2Fcat.jpg", nullptr, 401, "", -1},
      {"escape", "path=%2Fescape%2Fsecret.txt" + s, nullptr, 403, "", -1},
      {"dot dot", "path=%2Fdocs%2F..%2F..%2Foutside%2Fsecret.txt" + s, nullptr, 403, "", -1},
      {"folder", "path=%2Fdocs" + s, nullptr, 404, "", -1},
  };
  httplib::Client client("127.0.0.1", m_h.device().port());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    // A null range sends no Range header at all, which is what asks for the whole file with 200.
    if (c.range) headers.emplace("Range", c.range);
    auto res = client.Get(("/drvapi/file/download?" + c.query + "&action=download").c_str(), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
    // For a refusal the default given to toBool() is true, so a body that is no envelope, or lacks
    // "result", fails the check instead of passing as false.
    if (c.bodySize >= 0) {
      EXPECT_EQ(static_cast<qsizetype>(res->body.size()), c.bodySize);
    } else {
      // A refusal carries the device's envelope, never file bytes.
      EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(res->body))
                       .object()
                       .value(QStringLiteral("result"))
                       .toBool(true));
    }
  }
}

// One upload is followed from its first chunk to its end: the device hands out a pid, and the
// later chunks name that pid and the offset they start at.
TEST_F(DemoDeviceTest, UploadChunksFollowTheDevicesOffsetAndForgottenUploadsGetMinus42010) {
  httplib::Client client("127.0.0.1", m_h.device().port());
  // The fields are taken by value, because the file, the session and the action are added to them
  // for each request.
  auto send = [&](httplib::MultipartFormDataItems fields, const std::string &bytes) {
    fields.push_back({"file", bytes, "a.bin", "default"});
    fields.push_back({"session", m_session.toStdString(), "", ""});
    fields.push_back({"action", "upload", "", ""});
    auto res = client.Post("/drvapi/v1/file/upload", fields);
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  };
  const QJsonObject first = send({{"offset", "0", "", ""},
                                  {"name", "a.bin", "", ""},
                                  {"todir", "/docs", "", ""},
                                  {"size", "10", "", ""},
                                  {"overwrite", "1", "", ""}},
                                 "12345");
  const QString pid = first.value(QStringLiteral("data")).toObject().value(QStringLiteral("pid")).toString();
  ASSERT_FALSE(pid.isEmpty());
  // "len" is the number of bytes the device holds, which is the offset the next chunk must start
  // at.
  EXPECT_EQ(first.value(QStringLiteral("data")).toObject().value(QStringLiteral("len")).toInt(), 5);
  // An offset the device does not hold: refused with what it holds.
  const QJsonObject skew =
      send({{"pid", pid.toStdString(), "", ""}, {"offset", "7", "", ""}, {"name", "a.bin", "", ""}}, "890");
  // Bytes 5 and 6 would be missing from the file, so the chunk is refused. The reply still carries
  // len 5 in "data", which tells a client where to go on.
  EXPECT_FALSE(skew.value(QStringLiteral("result")).toBool());
  EXPECT_EQ(skew.value(QStringLiteral("data")).toObject().value(QStringLiteral("len")).toInt(), 5);
  // Offset 5 plus five bytes reaches the announced size of 10, and with that the upload is
  // complete.
  const QJsonObject last =
      send({{"pid", pid.toStdString(), "", ""}, {"offset", "5", "", ""}, {"name", "a.bin", "", ""}}, "67890");
  EXPECT_TRUE(last.value(QStringLiteral("result")).toBool());
  // The refused "890" left no trace in the file.
  EXPECT_EQ(demotest::readFile(m_h.root() + QStringLiteral("/docs/a.bin")), QByteArray("1234567890"));
  // A finished upload is forgotten together with its pid, so a further chunk gets -42010 even
  // though its offset equals the file's size. There is no "data" this time, as there is no offset
  // to go on from.
  const QJsonObject gone =
      send({{"pid", pid.toStdString(), "", ""}, {"offset", "10", "", ""}, {"name", "a.bin", "", ""}}, "x");
  EXPECT_EQ(DemoDeviceHarness::errorCode(gone), -42010);
  EXPECT_FALSE(gone.contains(QStringLiteral("data")));
  const QJsonObject out = send({{"offset", "0", "", ""},
                                {"name", "b.bin", "", ""},
                                {"todir", "/escape", "", ""},
                                {"size", "1", "", ""}},
                               "x");
  EXPECT_EQ(DemoDeviceHarness::errorCode(out), -40003);
  // The code alone would not show that nothing was written before the refusal, so the place behind
  // the link is looked at as well.
  EXPECT_FALSE(QFile::exists(m_h.outside() + QStringLiteral("/b.bin")));
}

// An upload's refusals say why in the device's own language, as its other
// texts do: the client shows them whole in a failed row ("传输失败：...").
TEST_F(DemoDeviceTest, AnUploadsRefusalsSayWhyInChinese) {
  httplib::Client client("127.0.0.1", m_h.device().port());
  auto send = [&](httplib::MultipartFormDataItems fields, const std::string &bytes) {
    fields.push_back({"file", bytes, "a.bin", "default"});
    fields.push_back({"session", m_session.toStdString(), "", ""});
    auto res = client.Post("/drvapi/v1/file/upload", fields);
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  };
  // The fields that open an upload into /docs. Without a pid, offset 0 starts a new one.
  const auto firstOf = [](const char *name, const char *size) {
    return httplib::MultipartFormDataItems{
        {"offset", "0", "", ""}, {"name", name, "", ""}, {"todir", "/docs", "", ""}, {"size", size, "", ""}};
  };
  // Leaves an upload open with 5 of its 10 bytes, which the first refusal below needs for its
  // wrong offset.
  const QString pid = send(firstOf("a.bin", "10"), "12345")["data"].toObject()["pid"].toString();
  ASSERT_FALSE(pid.isEmpty());
  // Announces 3 bytes and is sent with "abc", so the size fits and the sum is the one thing left
  // to refuse.
  httplib::MultipartFormDataItems badSum = firstOf("b.bin", "3");
  badSum.push_back({"md5", std::string(32, '0'), "", ""});
  struct Refusal {
    const char *name;
    httplib::MultipartFormDataItems fields;
    std::string bytes;
    int code;
    QString msg;
  };
  // The first two share the code -40002: offset 7 where 5 bytes are held, and five bytes for an
  // announced size of 3. Only the message tells them apart, which is why it is compared in full.
  const std::vector<Refusal> refusals = {
      {"an offset the device does not hold",
       {{"pid", pid.toStdString(), "", ""}, {"offset", "7", "", ""}},
       "890",
       -40002,
       QStringLiteral("分片的偏移与设备已收到的不符")},
      {"more bytes than the size", firstOf("c.bin", "3"), "12345", -40002,
       QStringLiteral("上传的数据超过了文件的大小")},
      {"a file whose sum does not match", badSum, "abc", -40000, QStringLiteral("文件无法保存到设备")},
      {"an upload the device does not know",
       {{"pid", "no-such-upload", "", ""}, {"offset", "0", "", ""}},
       "x",
       -42010,
       QStringLiteral("上传任务不存在")},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    const QJsonObject reply = send(r.fields, r.bytes);
    EXPECT_EQ(DemoDeviceHarness::errorCode(reply), r.code);
    EXPECT_EQ(reply["error"].toObject()["msg"].toString(), r.msg);
  }
}

// The device makes the folders an upload names (a folder upload's files
// carry their sub-folder in "todir"), inside its root only: never through a
// link, never over a file, never into a safe box the session has not
// opened, never out of the root. A refusal carries the device's code and a
// message that says why, and changes nothing on disk.
TEST_F(DemoDeviceTest, AnUploadMakesTheFoldersItNamesInsideTheRootOnly) {
  // This link stays inside the root, unlike /escape, so a refusal for it cannot be explained by
  // the target lying outside.
  ASSERT_TRUE(QFile::link(m_h.root() + QStringLiteral("/photos"), m_h.root() + QStringLiteral("/docs/pics")));
  // Just the folder: no box was set up or opened, so the session has no right to enter it.
  ASSERT_TRUE(QDir().mkpath(m_h.root() + QStringLiteral("/.SafeBox")));
  httplib::Client client("127.0.0.1", m_h.device().port());
  // A complete upload in one request: offset 0, size 3 and three bytes. If a folder is accepted,
  // the file is in place when the reply comes.
  auto send = [&](const QString &todir) {
    const httplib::MultipartFormDataItems fields{{"offset", "0", "", ""},
                                                 {"name", "n.bin", "", ""},
                                                 {"todir", todir.toStdString(), "", ""},
                                                 {"size", "3", "", ""},
                                                 {"session", m_session.toStdString(), "", ""},
                                                 {"file", "abc", "n.bin", "default"}};
    auto res = client.Post("/drvapi/v1/file/upload", fields);
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  };

  // Three new levels at once, with names outside ASCII. The "." in between is dropped and does not
  // become a folder, as the path read back below shows.
  const QJsonObject made = send(QStringLiteral("/docs/新/子目录/./深"));
  EXPECT_TRUE(made.value(QStringLiteral("result")).toBool()) << QJsonDocument(made).toJson().toStdString();
  EXPECT_EQ(demotest::readFile(m_h.root() + QStringLiteral("/docs/新/子目录/深/n.bin")), QByteArray("abc"));

  struct Refusal {
    const char *name;
    QString todir;
    int code;
    QString says;  // a part of the message
  };
  // Resolving a path would accept a link that stays inside the root, as "/inner/new" in the last
  // test shows, but making folders through one is refused. The message names the first place that
  // stops the way: for "/docs/pics/a/b" that is "/docs/pics". The "/./" before ".SafeBox" checks
  // that the box is recognised after the path is tidied, not by how the text begins.
  const std::vector<Refusal> refusals = {
      {"a link on the way (inside the root)", "/docs/pics/new", -40003, "/docs/pics 是符号链接"},
      {"a link on the way, deeper", "/docs/pics/a/b", -40003, "/docs/pics 是符号链接"},
      {"a link out of the root", "/escape/new", -40003, "不在设备的存储空间内"},
      {"up and out", "/docs/../../outside/new", -40003, "不在设备的存储空间内"},
      {"a file on the way", "/docs/readme.txt/new", -40005, "/docs/readme.txt 不是文件夹"},
      {"the closed safe box", "/.SafeBox/new", -40003, "保险箱尚未登录"},
      {"the closed safe box, by its name", "/./.SafeBox/a/b", -40003, "保险箱尚未登录"},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    // Taken again for each case, so that a change is blamed on the case that made it. The folder
    // outside is included because two of the cases aim there.
    const auto before = std::pair(demotest::snapshot(m_h.root()), demotest::snapshot(m_h.outside()));
    const QJsonObject reply = send(r.todir);
    EXPECT_EQ(DemoDeviceHarness::errorCode(reply), r.code);
    const QString msg =
        reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("msg")).toString();
    EXPECT_TRUE(msg.contains(r.says)) << msg.toStdString();
    EXPECT_TRUE(before == std::pair(demotest::snapshot(m_h.root()), demotest::snapshot(m_h.outside())))
        << "nothing on disk changed";
  }
}

// A device restarted in the middle of an upload still knows it: the next
// chunk continues, and a first chunk of the same file replaces the partial.
TEST(DemoUploadsTest, OpenUploadsOutliveARestartAndAFreshStartReplacesThePartial) {
  // Declared before the device so that it is destroyed after it; the device must be gone before
  // its folders are removed.
  QTemporaryDir dir;
  demo::DemoConfig config;
  config.root = dir.filePath(QStringLiteral("root"));
  // Both devices are made from the same config, so the second finds in this folder what the first
  // one left of the open upload.
  config.tempDir = dir.filePath(QStringLiteral("temp"));
  config.password = QStringLiteral("pass-1");
  QDir().mkpath(config.root + QStringLiteral("/docs"));
  auto device = std::make_unique<demo::DemoDevice>(config);
  ASSERT_TRUE(device->start());
  // Captures the device pointer by reference, so after the restart it signs in to the new device.
  // The port is read on each call because the config asks for none in particular and the new
  // device may get another.
  auto login = [&] {
    httplib::Client client("127.0.0.1", device->port());
    auto res = client.Post("/drvapi/v1/auth",
                           R"({"method":"login","params":{"loginame":"admin","password":"pass-1"}})",
                           "application/json");
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body))["data"]["access_token"]
                     .toString()
               : QString();
  };
  auto send = [&](const QString &session, httplib::MultipartFormDataItems fields, const std::string &bytes) {
    httplib::Client client("127.0.0.1", device->port());
    fields.push_back({"file", bytes, "a.bin", "default"});
    fields.push_back({"session", session.toStdString(), "", ""});
    auto res = client.Post("/drvapi/v1/file/upload", fields);
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  };
  const httplib::MultipartFormDataItems firstFields{
      {"offset", "0", "", ""}, {"name", "a.bin", "", ""}, {"todir", "/docs", "", ""}, {"size", "10", "", ""}};
  const QString pid = send(login(), firstFields, "12345")["data"].toObject()["pid"].toString();
  ASSERT_FALSE(pid.isEmpty());

  // The new device is constructed first, and the assignment then destroys the old one. start()
  // runs after that, so the two are not serving the same folders at the same time.
  device = std::make_unique<demo::DemoDevice>(config);  // the old one stops
  ASSERT_TRUE(device->start());
  // A new sign-in, while the pid still comes from the old device: an upload can go on under
  // another session than the one that began it.
  const QString session = login();
  // One chunk behind what the device holds: refused with where to go on.
  const QJsonObject behind =
      send(session, {{"pid", pid.toStdString(), "", ""}, {"offset", "0", "", ""}}, "12345");
  // The device still reports 5 bytes after the restart, so what it held was on disk and not just
  // in memory.
  EXPECT_EQ(DemoDeviceHarness::errorCode(behind), -40002);
  EXPECT_EQ(behind["data"].toObject()["len"].toInt(), 5);
  EXPECT_TRUE(send(session, {{"pid", pid.toStdString(), "", ""}, {"offset", "5", "", ""}}, "67890")["result"]
                  .toBool());
  EXPECT_EQ(demotest::readFile(config.root + QStringLiteral("/docs/a.bin")), QByteArray("1234567890"));
  EXPECT_TRUE(QDir(config.tempDir).isEmpty()) << "nothing is left of a finished upload";

  // A first chunk of a file that already has a partial replaces it.
  const QString stale = send(session, firstFields, "abc")["data"].toObject()["pid"].toString();
  // Same folder, name and size as the upload just opened, and still without a pid, so it takes
  // that upload's place instead of standing beside it.
  const QString fresh = send(session, firstFields, "xyz")["data"].toObject()["pid"].toString();
  ASSERT_FALSE(fresh.isEmpty());
  EXPECT_NE(stale, fresh);
  EXPECT_EQ(DemoDeviceHarness::errorCode(
                send(session, {{"pid", stale.toStdString(), "", ""}, {"offset", "3", "", ""}}, "d")),
            -42010);
  // Had the replaced upload left its files, there would be four here instead of two.
  EXPECT_EQ(QDir(config.tempDir).entryList(QDir::Files).size(), 2) << "one partial and its description";
}

// A kept port is the device's alone: a second device on it fails to start
// instead of sharing it.
TEST(DemoDevicePortTest, ASecondDeviceOnATakenPortDoesNotStart) {
  QTemporaryDir dir;
  demo::DemoConfig config;
  config.root = dir.filePath(QStringLiteral("root"));
  demo::DemoDevice first(config);
  ASSERT_TRUE(first.start());
  // The first device chose its port itself; asking for that same port is what brings the second
  // one into conflict with it.
  config.port = first.port();
  demo::DemoDevice second(config);
  EXPECT_FALSE(second.start());
  // The caller gets a reason along with the false from start().
  EXPECT_FALSE(second.lastError().isEmpty());
}

TEST(DemoRootTest, ResolvesOnlyPlacesInsideTheRoot) {
  QTemporaryDir dir;
  // The root is a sub-folder of the temporary one, so there is a real place just outside it for
  // the link "up" to lead to.
  const QString root = dir.path() + QStringLiteral("/r");
  QDir().mkpath(root + QStringLiteral("/a"));
  QFile::link(dir.path(), root + QStringLiteral("/up"));
  // The counterpart of "up": a link that stays inside the root and must be accepted.
  QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/inner"));
  const demo::DemoRoot r(root);
  struct Case {
    const char *path;
    // Given relative to the root's own path, so an empty string means the root itself.
    const char *local;  // nullptr: refused
  };
  // Repeated slashes, "." and a trailing slash are tidied away: "//a//b/" becomes "/a/b". A ".."
  // is refused even where it would end inside, as in "/a/../a", and with backslashes too. The
  // place need not exist yet, as with "/a/b". A link in an accepted path is kept as written:
  // "/up/r/a" stays that and does not become "/a".
  for (const Case &c : {Case{"/", ""}, Case{"", ""}, Case{"/a/b", "/a/b"}, Case{"public/x", "/public/x"},
                        Case{"/a/./b", "/a/b"}, Case{"//a//b/", "/a/b"}, Case{"/inner/new", "/inner/new"},
                        Case{"/..", nullptr}, Case{"/a/../a", nullptr}, Case{"/up", nullptr},
                        Case{"/up/x", nullptr}, Case{"a\\..\\..", nullptr},
                        // out through a link and back in: the place is inside
                        Case{"/up/r/a", "/up/r/a"}}) {
    SCOPED_TRACE(c.path);
    const auto local = r.resolve(QString::fromUtf8(c.path));
    // ASSERT, because the value is read right after it; a wrong refusal or a wrong acceptance ends
    // the test at the path named in the trace.
    ASSERT_EQ(local.has_value(), c.local != nullptr);
    if (local) {
      // Built on r.path() and not on the string passed in, so the test does not depend on the two
      // being spelled the same.
      EXPECT_EQ(*local, r.path() + QString::fromUtf8(c.local));
    }
  }
  // System calls end a path at the first zero character, so "/a", zero, "b" would be checked as
  // one name and opened as "/a".
  EXPECT_FALSE(r.resolve(QStringLiteral("/a") + QChar(0) + QStringLiteral("b")).has_value());
  for (const char *name : {"", ".", "..", "a/b", "a\\b"})
    EXPECT_FALSE(demo::DemoRoot::isPlainName(QString::fromUtf8(name)));
  // Only the exact names "." and ".." are special; a name that merely begins with dots is an
  // ordinary file name.
  EXPECT_TRUE(demo::DemoRoot::isPlainName(QStringLiteral("..a")));
}

}  // namespace
