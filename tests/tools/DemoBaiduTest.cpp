// The demo device's Baidu app over raw requests: the binding methods, push
// and pull tasks that move on at each list, their management, paths outside
// the root refused, the feature entries, and the netdisk listing in pages.
#include "DemoBaidu.h"
#include "DemoDeviceHarness.h"

#include <QJsonArray>

namespace {

using demotest::DemoDeviceHarness;

// The single endpoint that the fixture's requests go to. What a request does is chosen by the
// "method" in its JSON body, not by the path.
const char *const kApp = "/drvapi/app/netdisk/baidu";

// Googletest builds a new fixture for each TEST_F, so each test has its own device with its own
// task ids and binding, and none sees another's tasks.
class DemoBaiduTest : public ::testing::Test {
 protected:
  // Gives the whole reply, refusals included, for tests that look at the error code. Where a call
  // has to succeed, data() checks that and unwraps it.
  QJsonObject call(const char *method, const QJsonObject &params = {}) {
    return m_h.call(kApp, method, params, m_session);
  }
  QJsonValue data(const char *method, const QJsonObject &params = {}) {
    const QJsonObject reply = call(method, params);
    EXPECT_TRUE(reply.value("result").toBool())
        << method << " " << QJsonDocument(reply).toJson().toStdString();
    return reply.value("data");
  }
  // The names and statuses of a kind's tasks in a status group.
  QStringList tasks(qint64 kind, qint64 group) {
    // Each call here is one "list" request, and a list moves the tasks on. The number and order of
    // tasks() calls are therefore part of a test's expectations: one call more or less can change
    // a status.
    QStringList out;
    for (const QJsonValue &t : data("list", {{"type", kind}, {"status", group}}).toArray())
      out << QStringLiteral("%1:%2")
                 .arg(t.toObject().value("name").toString())
                 .arg(t.toObject().value("status").toInt());
    return out;
  }

  // Has to be declared before m_session, whose initializer logs in to the running device.
  DemoDeviceHarness m_h;
  QString m_session = m_h.login();
};

TEST_F(DemoBaiduTest, BindingMethodsFollowTheAccount) {
  const QJsonObject bound = data("auth").toObject();
  EXPECT_EQ(bound.value("oauth_valid"), 0);
  EXPECT_EQ(bound.value("device_id"), demo::DemoBaidu::kDeviceId);
  data("unbind");
  // "type" and "status" are valid for "list", so the refusal comes from the missing binding and
  // not from the parameters.
  for (const char *method : {"auth", "list"})
    EXPECT_EQ(DemoDeviceHarness::errorCode(call(method, {{"type", 1}, {"status", 1}})), -48003) << method;
  EXPECT_EQ(DemoDeviceHarness::errorCode(call("bind", {{"access_token", 5}})), -40002);
  EXPECT_EQ(data("bind", {{"refresh_token", "r"}, {"access_token", "t-2"}, {"expires_in", 3600}})
                .toObject()
                .value("access_token"),
            "t-2");
  EXPECT_EQ(data("register", {{"access_token", "t-3"}}).toObject().value("device_id"),
            demo::DemoBaidu::kDeviceId);
  EXPECT_EQ(data("auth").toObject().value("access_token"), "t-3");
}

TEST_F(DemoBaiduTest, PushAndPullTasksMoveOnAtEachListUntilFinished) {
  // Both kinds share one count of ids: readme.txt gets 1, and the first pulled file, added after
  // the two pushed paths, gets 3. The "manage" calls below rely on this order.
  data("upload", {{"path", QJsonArray{"/docs/readme.txt", "/photos"}}, {"to_dir", "/我的资源"}});
  data(
      "download",
      {{"files",
        QJsonArray{QJsonObject{
                       {"id", "11"}, {"path", "/我的资源/毕业论文终稿.docx"}, {"size", 2457600}, {"type", 0}},
                   QJsonObject{{"id", "3"}, {"path", "/旅行照片 2026"}, {"size", 0}, {"type", 1}}}},
       {"to_dir", "/docs"}});
  // First list: queued tasks start; the next ones carry them a sixteenth on.
  EXPECT_EQ(tasks(2, 3), QStringList({"毕业论文终稿.docx:2", "旅行照片 2026:2"}));
  // Action 1 pauses. As the expectations show, group 1 holds paused tasks (status 4), group 2
  // finished ones (5) and group 3 running ones (2).
  data("manage", {{"type", 1}, {"id", 1}, {"action", 1}});
  EXPECT_EQ(tasks(1, 1), QStringList({"readme.txt:4"}));
  // These lists ask for kind 2 only, yet photos of kind 1 is finished afterwards as well: a list
  // moves both kinds. With the list of readme.txt above, 15 more make the 16 steps of a sixteenth.
  for (int i = 0; i < 15; ++i) tasks(2, 3);
  EXPECT_EQ(tasks(2, 2), QStringList({"毕业论文终稿.docx:5", "旅行照片 2026:5"}));
  EXPECT_EQ(tasks(1, 2), QStringList({"photos:5"}));
  EXPECT_EQ(tasks(1, 1), QStringList({"readme.txt:4"})) << "a paused task stays";
  // Action 2 resumes. The task is running and not finished, since the lists made during its pause
  // did not carry it on.
  data("manage", {{"type", 1}, {"id", 1}, {"action", 2}});
  EXPECT_EQ(tasks(1, 3), QStringList({"readme.txt:2"}));
  // Action 7 removes the task from the list, here the first pulled file; an unknown id gives
  // -40004.
  data("manage", {{"type", 2}, {"id", 3}, {"action", 7}});
  EXPECT_EQ(tasks(2, 2), QStringList({"旅行照片 2026:5"}));
  EXPECT_EQ(DemoDeviceHarness::errorCode(call("manage", {{"type", 2}, {"id", 99}, {"action", 7}})), -40004);
  // The pulled names are shown only: nothing was written into the folder.
  EXPECT_FALSE(QFileInfo::exists(m_h.root() + "/docs/毕业论文终稿.docx"));
}

TEST_F(DemoBaiduTest, PathsOutsideTheRootAndBadParametersAddNoTask) {
  // A value of the wrong JSON type gives -40002, a path that leaves the root or does not exist
  // -40004. "/escape" is the harness's link out of the root. In the third row a good path stands
  // beside a bad one, and the whole request is refused.
  const struct {
    const char *method;
    QJsonObject params;
    int code;
  } refused[] = {
      {"upload", {{"path", QJsonArray{"/escape/secret.txt"}}, {"to_dir", "/"}}, -40004},
      {"upload", {{"path", QJsonArray{"/../outside/secret.txt"}}, {"to_dir", "/"}}, -40004},
      {"upload", {{"path", QJsonArray{"/docs/readme.txt", 7}}, {"to_dir", "/"}}, -40002},
      {"upload", {{"path", "/docs/readme.txt"}, {"to_dir", "/"}}, -40002},
      {"download",
       {{"files", QJsonArray{QJsonObject{{"path", "/a"}, {"size", 1}}}}, {"to_dir", "/escape"}},
       -40004},
      {"download",
       {{"files", QJsonArray{QJsonObject{{"path", "/a"}, {"size", 1}}}}, {"to_dir", "/nowhere"}},
       -40004},
      {"download",
       {{"files", QJsonArray{QJsonObject{{"path", 3}, {"size", 1}}}}, {"to_dir", "/docs"}},
       -40002},
      {"list", {{"type", "1"}, {"status", 1}}, -40002},
  };
  const auto before = demotest::snapshot(m_h.root());
  for (const auto &r : refused)
    EXPECT_EQ(DemoDeviceHarness::errorCode(call(r.method, r.params)), r.code)
        << r.method << " " << QJsonDocument(r.params).toJson().toStdString();
  // All six pairs of kind and group have to be empty, which also shows that the good path of the
  // mixed request was not queued.
  for (qint64 kind : {1, 2})
    for (qint64 group : {1, 2, 3}) EXPECT_TRUE(tasks(kind, group).isEmpty());
  EXPECT_EQ(demotest::snapshot(m_h.root()), before);
}

TEST(DemoBaiduNetdiskTest, ListsFoldersInPagesAndRefusesUnknownOnes) {
  const QJsonObject first = demo::DemoBaidu::netdiskListReply("/", 0, 200);
  EXPECT_EQ(first.value("errno"), 0);
  EXPECT_EQ(first.value("list").toArray().size(), 200);
  EXPECT_EQ(first.value("list").toArray().at(0).toObject().value("isdir"), 1);
  // The second argument is a page number, not an entry offset: page 1 of 200 starts at entry 200
  // and holds the remaining 50 of 250.
  EXPECT_EQ(demo::DemoBaidu::netdiskListReply("/", 1, 200).value("list").toArray().size(), 50);
  EXPECT_EQ(demo::DemoBaidu::netdiskListReply("/", 0, 400).value("list").toArray().size(), 250);
  EXPECT_EQ(demo::DemoBaidu::netdiskListReply("/我的资源", 0, 200).value("list").toArray().size(), 2);
  EXPECT_EQ(demo::DemoBaidu::netdiskListReply("/../etc", 0, 200).value("errno"), -9);
}

TEST(DemoBaiduFeaturesTest, OptionsAnnounceTheBaiduEntries) {
  DemoDeviceHarness plain;
  DemoDeviceHarness multi{std::map<QString, QString>{{"feature57", "on"}, {"verno", "5010600"}}};
  const auto features = [](DemoDeviceHarness &h) {
    const QJsonObject reply = h.call("/drvapi/v1/sys", "feature", {}, h.login());
    QStringList out;
    for (const QJsonValue &f : reply.value("data").toObject().value("feature").toArray()) {
      const QJsonObject entry = f.toObject();
      // The suffix joins name and flag in one string, so a single contains() checks both.
      const bool multi = entry.value("conf").toObject().value("multi_users").toBool();
      out << entry.value("name").toString() + (multi ? "+multi" : "");
    }
    return out;
  };
  EXPECT_FALSE(features(plain).contains("app_baidu"));
  EXPECT_TRUE(features(multi).contains("app_baidu+multi"));
  // The option was given as text, but the reply has to carry a number: a QJsonValue string would
  // not equal 5010600.
  const QJsonObject version = multi.call("/drvapi/sys", "getversion", {}, multi.login());
  EXPECT_EQ(version.value("data").toObject().value("verno"), 5010600);
}

}  // namespace
