// The demo device's safe box over raw requests: set-up, sign-in, the
// recovery with its single-use request id, change, reset, its refusals, the
// places in the box only for a session that opened it, and the delay after a
// few wrong passwords or answers.
#include "DemoDeviceHarness.h"
#include "DemoSafeBox.h"

#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QJsonArray>

namespace {

using demo::DemoSafeBox;
using demotest::DemoDeviceHarness;

// Pairs ids[i] with answers[i] into the list that setup and checkanswer take: qna({"1", "2"},
// {"a", "b"}) gives [{qid "1", answer "a"}, {qid "2", answer "b"}]. The loop runs over ids, so
// answers must be at least as long, or answers[i] reads past its end.
QJsonArray qna(const QStringList &ids, const QStringList &answers) {
  QJsonArray list;
  for (int i = 0; i < ids.size(); ++i) list.append(QJsonObject{{"qid", ids[i]}, {"answer", answers[i]}});
  return list;
}

// GoogleTest builds a new fixture for every test, so each starts with its own device and a box
// that is not set up. DemoSafeBoxGateTest derives from this one and sets the box up through box().
class DemoSafeBoxTest : public ::testing::Test {
 protected:
  // Speaks for m_session alone; a test that needs another session calls m_h.call with it directly.
  QJsonObject box(QJsonObject params) { return m_h.call("/drvapi/v1/file", "safebox", params, m_session); }
  static int code(const QJsonObject &reply) { return DemoDeviceHarness::errorCode(reply); }
  // A reply without a result, the empty object included, reads as a failure.
  static bool ok(const QJsonObject &reply) { return reply.value("result").toBool(); }
  // A refused call has no data to read, so it gives an empty string here, which equals neither
  // "uninited" nor "mounted".
  QString status() { return box({{"cmd", "status"}}).value("data").toObject().value("status").toString(); }

  // m_h must stay declared above m_session: members are initialised in the order of declaration,
  // and the login needs the running device.
  DemoDeviceHarness m_h;
  QString m_session = m_h.login();
};

// One box goes through its whole life here, so the order of the steps matters: the password is
// secret-1, then fresh-1 after the recovery, then other/1. after the change. The wrong attempts
// stay too few in a row to meet the delay that answers kTooMany.
TEST_F(DemoSafeBoxTest, SetupOpenRecoverChangeAndReset) {
  EXPECT_EQ(status(), "uninited");
  const QJsonArray catalogue = box({{"cmd", "listquestions"}}).value("data").toArray();
  ASSERT_EQ(catalogue.size(), 5);
  EXPECT_EQ(catalogue[0].toObject().value("qid").toString(), "1");
  EXPECT_EQ(code(box({{"cmd", "open"}, {"passwd", "secret-1"}})), DemoSafeBox::kNotReady);

  // Set-up: three different known questions, a password by the rules.
  EXPECT_EQ(
      code(box({{"cmd", "setup"}, {"passwd", "secret-1"}, {"qna", qna({"1", "1", "3"}, {"a", "b", "c"})}})),
      demo::code::kBadParams);
  // The three ids are known and different here, so only the password with its spaces can be the
  // reason for the refusal.
  EXPECT_EQ(
      code(box({{"cmd", "setup"}, {"passwd", "a b c d"}, {"qna", qna({"1", "2", "3"}, {"a", "b", "c"})}})),
      demo::code::kBadParams);
  // Two questions are one short of the three that a set-up needs.
  EXPECT_EQ(code(box({{"cmd", "setup"}, {"passwd", "secret-1"}, {"qna", qna({"1", "2"}, {"a", "b"})}})),
            demo::code::kBadParams);
  // The space before the first answer and the one after the last are deliberate: the recovery
  // below shows that they belong to the answer.
  QJsonArray answers = qna({"2", "4", "5"}, {" 李华", "蓝色", "小白 "});
  answers[2] = QJsonObject{{"qid", 5}, {"answer", "小白 "}};  // a number id is read too
  ASSERT_TRUE(ok(box({{"cmd", "setup"}, {"passwd", "secret-1"}, {"qna", answers}})));
  EXPECT_EQ(status(), "mounted");
  EXPECT_TRUE(QFileInfo(m_h.root() + "/.SafeBox").isDir());
  // A box that exists can't be set up over. The two open calls below prove that the refused set-up
  // left the password alone: secret-2 is wrong and secret-1 still opens.
  EXPECT_EQ(code(box({{"cmd", "setup"}, {"passwd", "secret-2"}, {"qna", answers}})), DemoSafeBox::kNotReady);

  EXPECT_EQ(code(box({{"cmd", "open"}, {"passwd", "secret-2"}})), DemoSafeBox::kWrongPassword);
  EXPECT_TRUE(ok(box({{"cmd", "open"}, {"passwd", "secret-1"}})));

  // Recovery: the stored questions, the answers as given, one request id.
  const QJsonArray stored = box({{"cmd", "forgot"}, {"act", "getquestion"}}).value("data").toArray();
  // Recovery offers the three questions picked at set-up, not the catalogue of five. They come in
  // the order given there, so stored[1] is qid 4, which is catalogue[3] since the catalogue starts
  // at qid 1.
  ASSERT_EQ(stored.size(), 3);
  EXPECT_EQ(stored[1].toObject().value("qid").toString(), "4");
  EXPECT_EQ(stored[1].toObject().value("question").toString(),
            catalogue[3].toObject().value("question").toString());
  EXPECT_EQ(code(box({{"cmd", "forgot"},
                      {"act", "checkanswer"},
                      {"qna", qna({"2", "4", "5"}, {"李华", "蓝色", "小白"})}})),
            DemoSafeBox::kWrongAnswer)
      << "answers are compared as typed";
  // No answers have been accepted yet, so there is no request id that a guess could match.
  EXPECT_EQ(code(box({{"cmd", "forgot"}, {"act", "setpasswd"}, {"reqid", "guess"}, {"passwd", "fresh-1"}})),
            demo::code::kBadParams);
  // The same answers in another order, 5, 2, 4 instead of 2, 4, 5: they are matched by qid, not by
  // position. The string "5" also matches the id that was set up as the number 5.
  const QJsonObject checked = box(
      {{"cmd", "forgot"}, {"act", "checkanswer"}, {"qna", qna({"5", "2", "4"}, {"小白 ", " 李华", "蓝色"})}});
  const QString reqid = checked.value("data").toObject().value("reqid").toString();
  ASSERT_FALSE(reqid.isEmpty());
  EXPECT_TRUE(ok(box({{"cmd", "forgot"}, {"act", "setpasswd"}, {"reqid", reqid}, {"passwd", "fresh-1"}})));
  EXPECT_EQ(code(box({{"cmd", "forgot"}, {"act", "setpasswd"}, {"reqid", reqid}, {"passwd", "fresh-2"}})),
            demo::code::kBadParams)
      << "a request id is good for one password";
  // Opening with fresh-1 also shows that the second setpasswd, with the used request id, did not
  // put fresh-2 in its place.
  EXPECT_TRUE(ok(box({{"cmd", "open"}, {"passwd", "fresh-1"}})));

  // Change.
  EXPECT_EQ(code(box({{"cmd", "modify"}, {"oldpass", "secret-1"}, {"newpass", "other-1"}})),
            DemoSafeBox::kWrongPassword);
  // The old password is right here, so the refusal is about the new one being the same.
  EXPECT_EQ(code(box({{"cmd", "modify"}, {"oldpass", "fresh-1"}, {"newpass", "fresh-1"}})),
            DemoSafeBox::kUnchanged);
  EXPECT_TRUE(ok(box({{"cmd", "modify"}, {"oldpass", "fresh-1"}, {"newpass", "other/1."}})));

  // Reset: the content goes, and the box is uninitialised again.
  demotest::writeFile(m_h.root() + "/.SafeBox/diary.txt", "dear diary");
  // A wrong password must leave the content in place, which is why the file is looked for before
  // and after the reset that succeeds.
  EXPECT_EQ(code(box({{"cmd", "delete"}, {"passwd", "fresh-1"}})), DemoSafeBox::kWrongPassword);
  EXPECT_TRUE(QFileInfo::exists(m_h.root() + "/.SafeBox/diary.txt"));
  EXPECT_TRUE(ok(box({{"cmd", "delete"}, {"passwd", "other/1."}})));
  EXPECT_EQ(status(), "uninited");
  EXPECT_FALSE(QFileInfo::exists(m_h.root() + "/.SafeBox/diary.txt"));
  EXPECT_EQ(code(box({{"cmd", "open"}, {"passwd", "other/1."}})), DemoSafeBox::kNotReady);
}

TEST_F(DemoSafeBoxTest, NoSecretIsWrittenAnywhereAndASessionIsNeeded) {
  // The box has not been set up at this point, and even its status is refused to a session the
  // device doesn't know.
  EXPECT_EQ(code(m_h.call("/drvapi/v1/file", "safebox", {{"cmd", "status"}}, "nope")), demo::code::kSession);
  ASSERT_TRUE(ok(box({{"cmd", "setup"},
                      {"passwd", "hidden-pass-77"},
                      {"qna", qna({"1", "2", "3"}, {"answer-x1", "answer-x2", "answer-x3"})}})));
  // The walk starts one level above the root, so files kept beside it are searched as well.
  // QDir::Hidden is needed for the walk to enter .SafeBox and to list names that start with a dot.
  QDirIterator it(m_h.root() + "/..", QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QByteArray bytes = demotest::readFile(it.next());
    for (const char *secret : {"hidden-pass-77", "answer-x1", "answer-x2", "answer-x3"})
      EXPECT_FALSE(bytes.contains(secret)) << it.filePath().toStdString();
  }
  // An unknown act, an unknown command, a qna that is no list and a password that is a number.
  // Only the refusal matters here, not its code. The QJsonValue wrappers give the list one element
  // type, and toObject() unwraps each again.
  for (const QJsonValue &bad :
       {QJsonValue(QJsonObject{{"cmd", "forgot"}, {"act", "nope"}}),
        QJsonValue(QJsonObject{{"cmd", "explode"}}),
        QJsonValue(QJsonObject{{"cmd", "forgot"}, {"act", "checkanswer"}, {"qna", "x"}}),
        QJsonValue(QJsonObject{{"cmd", "open"}, {"passwd", 42}})})
    EXPECT_FALSE(ok(box(bad.toObject())));
}

}  // namespace

namespace {

// Every way to a place in the box, each answering whether it was let through
// (and, refused, whether it said so as the device does).
class DemoSafeBoxGateTest : public DemoSafeBoxTest {
 protected:
  // The set-up comes first because it opens the box for m_session, and the id of the diary can
  // only be asked for by a session that has the box open.
  void SetUp() override {
    ASSERT_TRUE(ok(
        box({{"cmd", "setup"}, {"passwd", "box-pass-1"}, {"qna", qna({"1", "2", "3"}, {"a", "b", "c"})}})));
    demotest::writeFile(m_h.root() + "/.SafeBox/diary.txt", "dear diary");
    // A real picture rather than arbitrary bytes, so that the thumbnail request has something to
    // draw when it is let through.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    demotest::writeFile(m_h.root() + "/.SafeBox/pic.png", png);
    // A link in the open part of the disk that leads into the box.
    ASSERT_TRUE(QFile::link(m_h.root() + "/.SafeBox", m_h.root() + "/docs/box"));
    // Kept for the probes by id, whose requests carry no path: the device has to find out by
    // itself that the id lies in the box.
    m_diaryId = m_h.fileId("/.SafeBox/diary.txt", m_session);
    ASSERT_GT(m_diaryId, 0);
  }

  // Refused as the device refuses a locked box: -40003 "保险箱尚未登录".
  static bool boxClosed(const QJsonObject &reply) {
    // Code and message are both compared, so a denial for another reason under the same code
    // doesn't pass for a closed box.
    return code(reply) == demo::code::kDenied &&
           reply.value("error").toObject().value("msg").toString() == QStringLiteral("保险箱尚未登录");
  }
  // No answer gives -1, which is neither 200 nor a refusal's status, so probe() reports it as
  // unlike.
  int get(const std::string &target) {
    httplib::Client client("127.0.0.1", m_h.device().port());
    const auto res = client.Get(target.c_str());
    return res ? res->status : -1;
  }
  // The session travels as a form field, unlike the downloads, which name it in the query. The
  // size of 3 is the length of the content "new". Without an answer the empty object is neither ok
  // nor boxClosed, so probe() counts it as unlike.
  QJsonObject upload(const QString &session) {
    httplib::Client client("127.0.0.1", m_h.device().port());
    const httplib::MultipartFormDataItems items{{"session", session.toStdString(), "", ""},
                                                {"offset", "0", "", ""},
                                                {"name", "new.txt", "", ""},
                                                {"todir", "/.SafeBox", "", ""},
                                                {"size", "3", "", ""},
                                                {"file", "new", "new.txt", "default"}};
    const auto res = client.Post("/drvapi/v1/file/upload", items);
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  }
  // Which ways let session through (the names of those that did), and the
  // names of refusals that did not answer as the device does.
  std::pair<QStringList, QStringList> probe(const QString &session) {
    // A way that is refused properly lands in neither list, so a session that is shut out
    // correctly gives two empty lists. The upload leaves a file behind; the other requests only
    // read.
    QStringList through, unlike;
    const auto json = [&](const char *name, const char *path, const char *method, const QJsonObject &params) {
      const QJsonObject reply = m_h.call(path, method, params, session);
      if (ok(reply))
        through << name;
      else if (!boxClosed(reply))
        unlike << name;
    };
    // Only the status is judged here, as these ways answer with a file and not with a JSON reply
    // when let through.
    const auto http = [&](const char *name, const std::string &target, int refusal) {
      const int status = get(target);
      if (status == 200)
        through << name;
      else if (status != refusal)
        unlike << name;
    };
    const std::string s = "&session=" + session.toStdString();
    json("list", "/drvapi/file", "list", {{"path", "/.SafeBox"}});
    // The path names only the link in /docs, so the gate must judge where a path leads and not how
    // it is spelled. The "/./" in the attributes request below tests the same with a dot segment.
    json("list through a link", "/drvapi/file", "list", {{"path", QJsonArray{"/docs/box/"}}});
    json("search in it", "/drvapi/file", "search", {{"path", "/.SafeBox"}, {"pattern", "diary"}});
    json("attributes", "/drvapi/file", "manage", {{"cmd", "attributes"}, {"path", "/./.SafeBox/diary.txt"}});
    json("info by path", "/drvapi/v1/file", "info", {{"path", QJsonArray{"/.SafeBox/diary.txt"}}});
    json("info by id", "/drvapi/v1/file", "info", {{"id", QJsonArray{m_diaryId}}});
    json("editor", "/drvapi/v1/app/wps", "edit", {{"id", m_diaryId}});
    const QJsonObject sent = upload(session);
    if (ok(sent))
      through << "upload";
    else if (!boxClosed(sent))
      unlike << "upload";
    http("download", "/drvapi/file/download?path=%2F.SafeBox%2Fdiary.txt&action=download" + s, 403);
    http("thumbnail", "//drvapi/file/thumbnail?path=%2F.SafeBox%2Fpic.png" + s, 403);
    return {through, unlike};
  }

  qint64 m_diaryId = 0;
};

TEST_F(DemoSafeBoxGateTest, PlacesInTheBoxAreOnlyForASessionThatOpenedIt) {
  // QStringList compares in order, so these names must stand in the order in which probe() tries
  // them.
  const QStringList every{"list",         "list through a link",
                          "search in it", "attributes",
                          "info by path", "info by id",
                          "editor",       "upload",
                          "download",     "thumbnail"};
  EXPECT_EQ(probe(m_session).first, every) << "the set-up opened the box for its session";

  // Another session, as after the client's lock and a new sign-in: shut out,
  // whatever the way, until it opens the box; the status is the same.
  const QString other = m_h.login();
  // An empty through means that nothing got in, an empty unlike that each refusal had the expected
  // form. Checking through alone would let a crash or a "not found" pass as a refusal.
  const auto [through, unlike] = probe(other);
  EXPECT_EQ(through, QStringList());
  EXPECT_EQ(unlike, QStringList());
  EXPECT_EQ(m_h.call("/drvapi/v1/file", "safebox", {{"cmd", "status"}}, other)
                .value("data")
                .toObject()
                .value("status")
                .toString(),
            "mounted");
  // The open part of the disk stays open, and its walks pass the box by.
  EXPECT_TRUE(ok(m_h.call("/drvapi/file", "list", {{"path", "/docs"}}, other)));
  // show_hidden is set so that the box is missing from the result because of its gate, and not
  // merely because its name starts with a dot.
  for (const char *method : {"recent", "listdb"}) {
    const QJsonArray files =
        m_h.call("/drvapi/file", method, {{"ftype", QJsonArray{"txt", "pic"}}, {"show_hidden", 1}}, other)
            .value("data")
            .toObject()
            .value("files")
            .toArray();
    for (const QJsonValue &file : files)
      EXPECT_FALSE(file.toObject().value("path").toString().contains(".SafeBox")) << method;
  }
  // The first probe, with m_session, already wrote new.txt, so a second upload that got through
  // would have been stored under a numbered name.
  EXPECT_FALSE(QFile::exists(m_h.root() + "/.SafeBox/new(1).txt")) << "a refused upload wrote nothing";

  ASSERT_TRUE(ok(m_h.call("/drvapi/v1/file", "safebox", {{"cmd", "open"}, {"passwd", "box-pass-1"}}, other)));
  EXPECT_EQ(probe(other).first, every);

  // What is deleted in the box is gone for good: the recycle bin lies outside its guard.
  ASSERT_TRUE(ok(m_h.call("/drvapi/file", "manage",
                          {{"cmd", "delete"}, {"path", QJsonArray{"/.SafeBox/diary.txt"}}}, other)));
  EXPECT_FALSE(QFile::exists(m_h.root() + "/.SafeBox/diary.txt"));
  EXPECT_FALSE(QFile::exists(m_h.root() + "/.recycle/diary.txt"));

  // A reset closes the box for every session.
  ASSERT_TRUE(ok(box({{"cmd", "delete"}, {"passwd", "box-pass-1"}})));
  // Both sessions had the box open until now. The reply is still that of a locked box, although
  // the reset has taken the box away.
  for (const QString &session : {other, m_session})
    EXPECT_TRUE(boxClosed(m_h.call("/drvapi/file", "list", {{"path", "/.SafeBox"}}, session)));
}

// advanceClock moves the device's time on by seconds, so the delays are tested without waiting for
// them.
TEST_F(DemoSafeBoxTest, WrongPasswordsAndAnswersAreHeldOffWithAGrowingDelay) {
  ASSERT_TRUE(
      ok(box({{"cmd", "setup"}, {"passwd", "box-pass-1"}, {"qna", qna({"1", "2", "3"}, {"a", "b", "c"})}})));
  const auto open = [&](const char *password) { return code(box({{"cmd", "open"}, {"passwd", password}})); };
  // Only the third answer varies; "c" makes the set right.
  const auto answer = [&](const char *third) {
    return code(
        box({{"cmd", "forgot"}, {"act", "checkanswer"}, {"qna", qna({"1", "2", "3"}, {"a", "b", third})}}));
  };
  constexpr int kWrong = DemoSafeBox::kWrongPassword, kTooMany = demo::code::kTooMany;
  // A few are checked; then every attempt is held off, the right one too, for
  // 1 s, 2 s, 4 s, ... after each further failure.
  EXPECT_EQ(open("wrong-1"), kWrong);
  EXPECT_EQ(open("wrong-2"), kWrong);
  // The third failure is still checked and reported as a wrong password; it starts the first delay
  // of 1 s.
  EXPECT_EQ(open("wrong-3"), kWrong);
  // Attempts that are held off don't count as failures. If these 300 did, the delay would have
  // grown far beyond the one second after which wrong-4 is checked again.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(open("wrong-x"), kTooMany) << i;
  EXPECT_EQ(open("box-pass-1"), kTooMany);
  EXPECT_EQ(code(box({{"cmd", "delete"}, {"passwd", "box-pass-1"}})), kTooMany)
      << "one count for every password";
  EXPECT_EQ(code(box({{"cmd", "modify"}, {"oldpass", "box-pass-1"}, {"newpass", "box-pass-2"}})), kTooMany);
  m_h.advanceClock(1);
  // The fourth failure sets the delay to 2 s. One second later the right password is still held
  // off, and after the next second it opens the box.
  EXPECT_EQ(open("wrong-4"), kWrong);
  m_h.advanceClock(1);
  EXPECT_EQ(open("box-pass-1"), kTooMany) << "the delay doubled";
  m_h.advanceClock(1);
  EXPECT_EQ(code(box({{"cmd", "open"}, {"passwd", "box-pass-1"}})), 0);
  // The right one wipes the count.
  EXPECT_EQ(open("wrong-5"), kWrong);
  // Two failures in a row are checked without a delay only because the count began anew. Had the
  // four earlier failures still counted, wrong-5 would have started another delay and this attempt
  // would be held off.
  EXPECT_EQ(open("wrong-6"), kWrong);
  EXPECT_EQ(open("box-pass-1"), 0);

  // Answers have a count of their own.
  EXPECT_EQ(answer("x"), DemoSafeBox::kWrongAnswer);
  EXPECT_EQ(answer("y"), DemoSafeBox::kWrongAnswer);
  EXPECT_EQ(answer("z"), DemoSafeBox::kWrongAnswer);
  // The right answers are held off too after three wrong ones, and a single second is enough
  // again, as with the passwords.
  EXPECT_EQ(answer("c"), kTooMany);
  m_h.advanceClock(1);
  EXPECT_EQ(answer("c"), 0);
}

}  // namespace

namespace {

// Favourites, fast folders, share links and user shares made while the box
// was open name its places: only a session that has it open sees them.
class DemoSafeBoxEntriesTest : public ::testing::Test {
 protected:
  QJsonObject call(const char *path, const char *method, const QJsonObject &params, const QString &session) {
    return m_h.call(path, method, params, session);
  }
  static bool ok(const QJsonObject &reply) { return reply.value("result").toBool(); }
  // Everything each list gives session, as one text.
  QString lists(const QString &session) {
    // The requests run in a fixed order, so the texts of two sessions that see the same entries
    // can be compared as a whole. m_linkCode and m_shareId must be filled in first, or the two
    // info requests ask for nothing that exists.
    QString all;
    // A list answers every session; an entry's info may be refused as not found.
    const auto add = [&](const QJsonObject &reply, bool list = true) {
      if (list) EXPECT_TRUE(ok(reply)) << QJsonDocument(reply).toJson().toStdString();
      // data is an object in some replies and an array in others. The conversion that doesn't fit
      // gives an empty value, so adding both catches the content in either form.
      all += QString::fromUtf8(QJsonDocument(reply.value("data").toObject()).toJson()) +
             QString::fromUtf8(QJsonDocument(reply.value("data").toArray()).toJson());
    };
    add(call("/drvapi/v1/file", "star", {{"cmd", "list"}}, session));
    add(call("/drvapi/v1/file", "shortcutdir", {{"cmd", "list"}}, session));
    add(call("/drvapi/v1/share", "list", {{"page", 0}, {"num", 20}}, session));
    add(call("/drvapi/v1/share", "info", {{"code", m_linkCode}}, session), false);
    add(call("/drvapi/v1/file", "share", {{"cmd", "list"}, {"type", "from_me"}}, session));
    add(call("/drvapi/v1/file", "share", {{"cmd", "info"}, {"sid", m_shareId}}, session), false);
    return all;
  }

  // The device starts with feature44 on, and must be declared before m_session, whose initialiser
  // logs in to it.
  DemoDeviceHarness m_h{{{QStringLiteral("feature44"), QStringLiteral("on")}}};
  QString m_session = m_h.login();
  QString m_linkCode;
  qint64 m_shareId = 0;
};

TEST_F(DemoSafeBoxEntriesTest, EntriesMadeWhileTheBoxWasOpenShowOnlyWhileItIsOpen) {
  ASSERT_TRUE(
      ok(call("/drvapi/v1/file", "safebox",
              {{"cmd", "setup"}, {"passwd", "box-pass-1"}, {"qna", qna({"1", "2", "3"}, {"a", "b", "c"})}},
              m_session)));
  ASSERT_TRUE(QDir().mkpath(m_h.root() + "/.SafeBox/trips"));
  demotest::writeFile(m_h.root() + "/.SafeBox/trips/diary-of-a-secret-trip.txt", "dear diary");
  const QString secret = "/.SafeBox/trips/diary-of-a-secret-trip.txt";
  // A fast folder is added by id and not by path, and the id is available here because m_session
  // has the box open.
  const qint64 folderId = m_h.fileId("/.SafeBox/trips", m_session);
  ASSERT_GT(folderId, 0);
  ASSERT_TRUE(ok(call("/drvapi/v1/file", "star", {{"cmd", "add"}, {"path", QJsonArray{secret}}}, m_session)));
  ASSERT_TRUE(ok(call("/drvapi/v1/file", "shortcutdir", {{"cmd", "add"}, {"fid", folderId}}, m_session)));
  const QJsonObject link =
      call("/drvapi/v1/share", "create",
           {{"type", "1"}, {"duration", 3600}, {"path", QJsonArray{secret}}, {"title", "t"}}, m_session);
  ASSERT_TRUE(ok(link));
  m_linkCode = link.value("data").toObject().value("code").toString();
  const QJsonObject share = call(
      "/drvapi/v1/file", "share",
      {{"cmd", "new"}, {"pathes", QJsonArray{secret}}, {"touser", QJsonArray{"1001"}}, {"ctime", 1700000000}},
      m_session);
  ASSERT_TRUE(ok(share)) << QJsonDocument(share).toJson().toStdString();
  m_shareId = share.value("data").toObject().value("id").toInteger();

  const QString opened = lists(m_session);
  // The quote at the end of the pattern counts only JSON strings that end with the file's name,
  // which fits a bare name as well as a full path.
  EXPECT_EQ(opened.count("diary-of-a-secret-trip.txt\""), 6)
      << "the favourite's, the link's and the share's name and path";
  // With both quotes the pattern matches the folder's name alone, not the "trips" inside the paths
  // of the file.
  EXPECT_TRUE(opened.contains("\"trips\"")) << "and the fast folder's";
  const QString other = m_h.login();
  EXPECT_FALSE(lists(other).contains("diary-of-a-secret-trip")) << lists(other).toStdString();
  // Without quotes this is the wider search: it would also find the folder within a path.
  EXPECT_FALSE(lists(other).contains("trips")) << lists(other).toStdString();
  ASSERT_TRUE(ok(call("/drvapi/v1/file", "safebox", {{"cmd", "open"}, {"passwd", "box-pass-1"}}, other)));
  // Comparing the whole texts shows that nothing was dropped while the entries were hidden from
  // this session.
  EXPECT_EQ(lists(other), lists(m_session)) << "opened, the box's entries show again";
}

}  // namespace
