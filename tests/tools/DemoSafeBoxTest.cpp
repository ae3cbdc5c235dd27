// The demo device's safe box over raw requests: set-up, sign-in, the
// recovery with its single-use request id, change, reset, and its refusals.
#include "DemoDeviceHarness.h"
#include "DemoSafeBox.h"

#include <QDirIterator>
#include <QJsonArray>

namespace {

using demo::DemoSafeBox;
using demotest::DemoDeviceHarness;

QJsonArray qna(const QStringList &ids, const QStringList &answers) {
  QJsonArray list;
  for (int i = 0; i < ids.size(); ++i) list.append(QJsonObject{{"qid", ids[i]}, {"answer", answers[i]}});
  return list;
}

class DemoSafeBoxTest : public ::testing::Test {
 protected:
  QJsonObject box(QJsonObject params) { return m_h.call("/drvapi/v1/file", "safebox", params, m_session); }
  static int code(const QJsonObject &reply) { return DemoDeviceHarness::errorCode(reply); }
  static bool ok(const QJsonObject &reply) { return reply.value("result").toBool(); }
  QString status() { return box({{"cmd", "status"}}).value("data").toObject().value("status").toString(); }

  DemoDeviceHarness m_h;
  QString m_session = m_h.login();
};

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
  EXPECT_EQ(
      code(box({{"cmd", "setup"}, {"passwd", "a b c d"}, {"qna", qna({"1", "2", "3"}, {"a", "b", "c"})}})),
      demo::code::kBadParams);
  EXPECT_EQ(code(box({{"cmd", "setup"}, {"passwd", "secret-1"}, {"qna", qna({"1", "2"}, {"a", "b"})}})),
            demo::code::kBadParams);
  QJsonArray answers = qna({"2", "4", "5"}, {" 李华", "蓝色", "小白 "});
  answers[2] = QJsonObject{{"qid", 5}, {"answer", "小白 "}};  // a number id is read too
  ASSERT_TRUE(ok(box({{"cmd", "setup"}, {"passwd", "secret-1"}, {"qna", answers}})));
  EXPECT_EQ(status(), "mounted");
  EXPECT_TRUE(QFileInfo(m_h.root() + "/.SafeBox").isDir());
  EXPECT_EQ(code(box({{"cmd", "setup"}, {"passwd", "secret-2"}, {"qna", answers}})), DemoSafeBox::kNotReady);

  EXPECT_EQ(code(box({{"cmd", "open"}, {"passwd", "secret-2"}})), DemoSafeBox::kWrongPassword);
  EXPECT_TRUE(ok(box({{"cmd", "open"}, {"passwd", "secret-1"}})));

  // Recovery: the stored questions, the answers as given, one request id.
  const QJsonArray stored = box({{"cmd", "forgot"}, {"act", "getquestion"}}).value("data").toArray();
  ASSERT_EQ(stored.size(), 3);
  EXPECT_EQ(stored[1].toObject().value("qid").toString(), "4");
  EXPECT_EQ(stored[1].toObject().value("question").toString(),
            catalogue[3].toObject().value("question").toString());
  EXPECT_EQ(code(box({{"cmd", "forgot"},
                      {"act", "checkanswer"},
                      {"qna", qna({"2", "4", "5"}, {"李华", "蓝色", "小白"})}})),
            DemoSafeBox::kWrongAnswer)
      << "answers are compared as typed";
  EXPECT_EQ(code(box({{"cmd", "forgot"}, {"act", "setpasswd"}, {"reqid", "guess"}, {"passwd", "fresh-1"}})),
            demo::code::kBadParams);
  const QJsonObject checked = box(
      {{"cmd", "forgot"}, {"act", "checkanswer"}, {"qna", qna({"5", "2", "4"}, {"小白 ", " 李华", "蓝色"})}});
  const QString reqid = checked.value("data").toObject().value("reqid").toString();
  ASSERT_FALSE(reqid.isEmpty());
  EXPECT_TRUE(ok(box({{"cmd", "forgot"}, {"act", "setpasswd"}, {"reqid", reqid}, {"passwd", "fresh-1"}})));
  EXPECT_EQ(code(box({{"cmd", "forgot"}, {"act", "setpasswd"}, {"reqid", reqid}, {"passwd", "fresh-2"}})),
            demo::code::kBadParams)
      << "a request id is good for one password";
  EXPECT_TRUE(ok(box({{"cmd", "open"}, {"passwd", "fresh-1"}})));

  // Change.
  EXPECT_EQ(code(box({{"cmd", "modify"}, {"oldpass", "secret-1"}, {"newpass", "other-1"}})),
            DemoSafeBox::kWrongPassword);
  EXPECT_EQ(code(box({{"cmd", "modify"}, {"oldpass", "fresh-1"}, {"newpass", "fresh-1"}})),
            DemoSafeBox::kUnchanged);
  EXPECT_TRUE(ok(box({{"cmd", "modify"}, {"oldpass", "fresh-1"}, {"newpass", "other/1."}})));

  // Reset: the content goes, and the box is uninitialised again.
  demotest::writeFile(m_h.root() + "/.SafeBox/diary.txt", "dear diary");
  EXPECT_EQ(code(box({{"cmd", "delete"}, {"passwd", "fresh-1"}})), DemoSafeBox::kWrongPassword);
  EXPECT_TRUE(QFileInfo::exists(m_h.root() + "/.SafeBox/diary.txt"));
  EXPECT_TRUE(ok(box({{"cmd", "delete"}, {"passwd", "other/1."}})));
  EXPECT_EQ(status(), "uninited");
  EXPECT_FALSE(QFileInfo::exists(m_h.root() + "/.SafeBox/diary.txt"));
  EXPECT_EQ(code(box({{"cmd", "open"}, {"passwd", "other/1."}})), DemoSafeBox::kNotReady);
}

TEST_F(DemoSafeBoxTest, NoSecretIsWrittenAnywhereAndASessionIsNeeded) {
  EXPECT_EQ(code(m_h.call("/drvapi/v1/file", "safebox", {{"cmd", "status"}}, "nope")), demo::code::kSession);
  ASSERT_TRUE(ok(box({{"cmd", "setup"},
                      {"passwd", "hidden-pass-77"},
                      {"qna", qna({"1", "2", "3"}, {"answer-x1", "answer-x2", "answer-x3"})}})));
  QDirIterator it(m_h.root() + "/..", QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QByteArray bytes = demotest::readFile(it.next());
    for (const char *secret : {"hidden-pass-77", "answer-x1", "answer-x2", "answer-x3"})
      EXPECT_FALSE(bytes.contains(secret)) << it.filePath().toStdString();
  }
  for (const QJsonValue &bad :
       {QJsonValue(QJsonObject{{"cmd", "forgot"}, {"act", "nope"}}),
        QJsonValue(QJsonObject{{"cmd", "explode"}}),
        QJsonValue(QJsonObject{{"cmd", "forgot"}, {"act", "checkanswer"}, {"qna", "x"}}),
        QJsonValue(QJsonObject{{"cmd", "open"}, {"passwd", 42}})})
    EXPECT_FALSE(ok(box(bad.toObject())));
}

}  // namespace
