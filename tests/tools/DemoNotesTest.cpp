// The demo device's note store over raw requests: create, list and search,
// content, update, move between the areas, delete, its refusals, and the
// private area only for a session that opened the safe box.
#include "DemoDeviceHarness.h"
#include "DemoNotes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace {

using demotest::DemoDeviceHarness;

// Works with two areas: 0 for ordinary notes and 4 for private ones. The device starts without
// notes, so tests can count exactly what they created.
class DemoNotesTest : public ::testing::Test {
 protected:
  // The safe box set up (and so opened) by the fixture's session.
  void SetUp() override {
    // The setup request carries three questions, each with an answer. The assertion matters
    // because a box that failed to open would make later private-area checks fail for the wrong
    // reason.
    QJsonArray qna;
    for (const char *qid : {"1", "2", "3"}) qna.append(QJsonObject{{"qid", qid}, {"answer", "a"}});
    ASSERT_TRUE(ok(m_h.call("/drvapi/v1/file", "safebox",
                            {{"cmd", "setup"}, {"passwd", "box-pass"}, {"qna", qna}}, m_session)));
  }
  // An empty session stands for the fixture's own, so a request with a truly empty session cannot
  // be made through this helper.
  QJsonObject note(const char *method, QJsonObject params, const QString &session = QString()) {
    return m_h.call("/drvapi/v1/app/note", method, params, session.isEmpty() ? m_session : session);
  }
  QJsonArray list(int area, const QString &pattern = QString()) {
    QJsonObject params{{"area", area}};
    if (!pattern.isEmpty()) params.insert("pattern", pattern);
    return note("list", params).value("data").toArray();
  }
  // A multipart save as the client sends it; the reply's JSON.
  QJsonObject save(const char *path, const std::string &text, const std::string &area,
                   const std::string &nid = {}, const std::string &fileName = "note.txt",
                   const std::string &type = "file", const QString &session = QString()) {
    httplib::Client client("127.0.0.1", m_h.device().port());
    // The name and type of the file part are parameters so that a test can send wrong ones; the
    // defaults are the pair the device takes.
    httplib::MultipartFormDataItems items{
        {"session", (session.isEmpty() ? m_session : session).toStdString(), "", ""},
        {"name", "note.txt", "", ""},
        {"area", area, "", ""},
        {"file", text, fileName, type}};
    // Only an update names a note; a create goes without the field instead of sending it empty.
    if (!nid.empty()) items.push_back({"nid", nid, "", ""});
    const auto res = client.Post(path, items);
    // No answer becomes an empty object, which ok() reads as a failure.
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  }
  // The text of a note, or the HTTP status as text when refused.
  std::string content(const QString &nid, const QString &session) {
    httplib::Client client("127.0.0.1", m_h.device().port());
    // The id is percent-encoded because a test also passes "../x", which must arrive as an id and
    // not alter the address.
    const std::string target = "/drvapi/v1/app/note/content?session=" + session.toStdString() +
                               "&nid=" + QUrl::toPercentEncoding(nid).toStdString() + "&action=open";
    const auto res = client.Get(target.c_str());
    if (!res) return "no answer";
    // A note whose text was itself "404" would look like a refusal, so the tests should store
    // texts that are not bare status numbers.
    return res->status == 200 ? res->body : std::to_string(res->status);
  }
  static bool ok(const QJsonObject &reply) { return reply.value("result").toBool(); }
  static int code(const QJsonObject &reply) { return DemoDeviceHarness::errorCode(reply); }

  // "off" leaves out the sample notes. The member stands before m_session, whose login needs it.
  DemoDeviceHarness m_h{{{QStringLiteral("notes"), QStringLiteral("off")}}};
  QString m_session = m_h.login();
};

TEST_F(DemoNotesTest, CreateListSearchUpdateMoveAndDelete) {
  EXPECT_TRUE(list(0).isEmpty());
  // The title is the first line that is not blank, trimmed: "Groceries". The size counts the text
  // as sent: 1 for the first line break, 12 and 1 for the title line with its blanks, 10 and 1 for
  // the last line, 25 in all.
  const QJsonObject created = save("/drvapi/v1/app/note/create", "\n  Groceries \nmilk, eggs\n", "0");
  ASSERT_TRUE(ok(created));
  const QJsonObject record = created.value("data").toObject();
  const QString nid = record.value("nid").toString();
  ASSERT_FALSE(nid.isEmpty());
  EXPECT_EQ(record.value("title").toString(), "Groceries");
  EXPECT_EQ(record.value("size").toInt(), 25);
  ASSERT_TRUE(ok(save("/drvapi/v1/app/note/create", "Diary\nprivate thoughts", "4")));

  ASSERT_EQ(list(0).size(), 1);
  EXPECT_EQ(list(0)[0].toObject().value("nid").toString(), nid);
  EXPECT_EQ(list(4).size(), 1);
  // "eggs" stands in the second line, not in the title, so a search over titles alone would miss
  // it. "diary" does exist, but in area 4, so a search in area 0 must not find it.
  EXPECT_EQ(list(0, "EGGS").size(), 1) << "the text is searched, whatever the case";
  EXPECT_TRUE(list(0, "diary").isEmpty()) << "within the area";
  // The text comes back unchanged, with the blank line and spaces that the title dropped.
  EXPECT_EQ(content(nid, m_session), "\n  Groceries \nmilk, eggs\n");

  // An update keeps the id and replaces the text, and the title is taken anew from the new first
  // line.
  ASSERT_TRUE(ok(save("/drvapi/v1/app/note/update", "Shopping\nbread", "0", nid.toStdString())));
  EXPECT_EQ(content(nid, m_session), "Shopping\nbread");
  EXPECT_EQ(list(0)[0].toObject().value("title").toString(), "Shopping");

  // The id is sent as an array here and as plain text on the way back; the device takes both.
  ASSERT_TRUE(ok(note("move", {{"nid", QJsonArray{nid}}, {"to_area", 4}})));
  EXPECT_TRUE(list(0).isEmpty());
  EXPECT_EQ(list(4).size(), 2);
  ASSERT_TRUE(ok(note("move", {{"nid", nid}, {"to_area", 0}})));
  EXPECT_EQ(list(0).size(), 1);

  ASSERT_TRUE(ok(note("delete", {{"nid", nid}})));
  EXPECT_TRUE(list(0).isEmpty());
  EXPECT_EQ(content(nid, m_session), "404");
}

TEST_F(DemoNotesTest, RefusesWhatTheClientWouldNeverSend) {
  // The one note that must survive the refused requests below.
  ASSERT_TRUE(ok(save("/drvapi/v1/app/note/create", "kept", "0")));
  const QString nid = list(0)[0].toObject().value("nid").toString();
  struct Case {
    const char *name;
    QJsonObject reply;
    int code;
  };
  // The requests are sent while this table is being built, in the order of its rows, and the loop
  // afterwards only compares the replies. The long note is one byte over the limit, so it is
  // refused for its length alone.
  const Case cases[] = {
      {"a file part of another name", save("/drvapi/v1/app/note/create", "x", "0", {}, "a.txt"),
       demo::code::kBadParams},
      {"a file part of another type",
       save("/drvapi/v1/app/note/create", "x", "0", {}, "note.txt", "text/plain"), demo::code::kBadParams},
      {"an unknown area", save("/drvapi/v1/app/note/create", "x", "2"), demo::code::kBadParams},
      {"an update of an unknown note", save("/drvapi/v1/app/note/update", "x", "0", "n999"),
       demo::code::kNotFound},
      {"a note too long",
       save("/drvapi/v1/app/note/create", std::string(demo::DemoNotes::kMaxNoteBytes + 1, 'x'), "0"),
       demo::code::kBadParams},
      {"a list of an unknown area", note("list", {{"area", 3}}), demo::code::kBadParams},
      {"a move without a target", note("move", {{"nid", nid}}), demo::code::kBadParams},
      {"a delete of an unknown note", note("delete", {{"nid", "../x"}}), demo::code::kNotFound},
      {"a delete of no note", note("delete", {{"nid", QJsonArray{}}}), demo::code::kBadParams},
  };
  for (const Case &c : cases) EXPECT_EQ(code(c.reply), c.code) << c.name;
  // The session is checked first: the note exists, yet the answer is 401. An id shaped like a path
  // is simply an unknown note, 404.
  EXPECT_EQ(content(nid, QStringLiteral("nope")), "401");
  EXPECT_EQ(content(QStringLiteral("../x"), m_session), "404");
  EXPECT_EQ(content(nid, m_session), "kept") << "nothing refused changed the note";
}

// "notes=unreadable": the samples and an old note whose text is not UTF-8.
TEST(DemoNotesSeedTest, AnUnreadableNoteOnRequest) {
  DemoDeviceHarness h{{{QStringLiteral("notes"), QStringLiteral("unreadable")}}};
  const QString session = h.login();
  const QJsonArray listed =
      h.call("/drvapi/v1/app/note", QStringLiteral("list"), {{"area", 0}}, session).value("data").toArray();
  QString nid;
  // The note is found by its title, which is readable even though its text is not UTF-8.
  for (const QJsonValue &entry : listed)
    if (entry.toObject().value("title").toString() == QStringLiteral("旧电脑上的笔记"))
      nid = entry.toObject().value("nid").toString();
  ASSERT_FALSE(nid.isEmpty());
  EXPECT_EQ(listed.size(), 4);
  httplib::Client client("127.0.0.1", h.device().port());
  const std::string target = "/drvapi/v1/app/note/content?session=" + session.toStdString() +
                             "&nid=" + nid.toStdString() + "&action=open";
  const auto res = client.Get(target.c_str());
  ASSERT_TRUE(res);
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The decoder does its work when the result is converted to a QString. Without this variable
  // nothing would be decoded and hasError() would stay false.
  const QString text = utf8.decode(QByteArray::fromStdString(res->body));
  EXPECT_TRUE(utf8.hasError()) << "the text is GBK";
}

}  // namespace

namespace {

TEST_F(DemoNotesTest, PrivateNotesNeedTheSafeBoxOpenForTheSession) {
  ASSERT_TRUE(ok(save("/drvapi/v1/app/note/create", "Diary\nprivate thoughts", "4")));
  ASSERT_TRUE(ok(save("/drvapi/v1/app/note/create", "Plans", "0")));
  // The ids are read by the fixture's session, which has the box open; the second session could
  // not list area 4 to get them.
  const QString diary = list(4)[0].toObject().value("nid").toString();
  const QString plans = list(0)[0].toObject().value("nid").toString();

  // A session that has not opened the box: the device's refusal, and nothing changes.
  const QString other = m_h.login();
  // All four requests run while the table is built, so the checks after the loop see the combined
  // result. The delete names an open note together with a private one and must be refused as a
  // whole, not carried out halfway.
  const struct {
    const char *name;
    QJsonObject reply;
  } refused[] = {
      {"list", note("list", {{"area", 4}}, other)},
      {"move out", note("move", {{"nid", diary}, {"to_area", 0}}, other)},
      {"delete", note("delete", {{"nid", QJsonArray{plans, diary}}}, other)},
      {"update", save("/drvapi/v1/app/note/update", "overwritten", "4", diary.toStdString(), "note.txt",
                      "file", other)},
  };
  for (const auto &r : refused) {
    EXPECT_EQ(code(r.reply), demo::code::kDenied) << r.name;
    EXPECT_EQ(r.reply.value("error").toObject().value("msg").toString(), QStringLiteral("保险箱尚未登录"))
        << r.name;
  }
  // The content address reports the refusal as an HTTP status, where the other methods answer with
  // an error code in JSON.
  EXPECT_EQ(content(diary, other), "403");
  // Also shows that the refused update did not overwrite the text.
  EXPECT_EQ(content(diary, m_session), "Diary\nprivate thoughts");
  EXPECT_EQ(list(0).size(), 1) << "the refused delete took no note";

  // Putting a note in asks for nothing, as on a device; opening the box opens the area.
  EXPECT_TRUE(ok(note("move", {{"nid", plans}, {"to_area", 4}}, other)));
  EXPECT_TRUE(ok(save("/drvapi/v1/app/note/create", "Secret", "4", {}, "note.txt", "file", other)));
  // Opens the box with the password from SetUp, this time for the second session.
  ASSERT_TRUE(ok(m_h.call("/drvapi/v1/file", "safebox", {{"cmd", "open"}, {"passwd", "box-pass"}}, other)));
  // Three notes: the diary, the plans just moved in, and "Secret", which this session created
  // before it could read the area.
  EXPECT_EQ(note("list", {{"area", 4}}, other).value("data").toArray().size(), 3);
  EXPECT_EQ(content(diary, other), "Diary\nprivate thoughts");
}

}  // namespace
