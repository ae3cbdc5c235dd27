/*
 * Checks the requests of the Baidu calls on the wire and what their completions receive. A table
 * row holds a call as a function; run() hands it a completion and returns what arrived, after
 * which the test reads the last recorded request. Netdisk calls are tested for the signed common
 * fields and for the rule that reads their reply, the OAuth code exchange for encoding and the
 * choice of secret, and the account server's binding calls for plain unsigned fields. Fields taken
 * from the signed-in record depend on signIn() having run before the call.
 */
#include "BaiduTestFixture.h"

#include "fakes/LogCapture.h"

namespace {

using namespace baidutest;
using servertest::Received;

// ---------------------------------------------------------------------------
// Netdisk requests: path, method, signed common fields, own fields, replies.

struct NetdiskCase {
  const char *name;
  // Takes the completion as its argument, so each row can bind its own parameters and leave the
  // waiting to run().
  std::function<void(ServerCompletion)> call;
  QByteArray method;
  QString path;
  // The value of the "method" query field, not the HTTP method above.
  QString apiMethod;
  QList<QPair<QString, QString>> own;  // expected own fields (as sent)
  QStringList absent;
  // This and sentDevice differ from the record's values in rows whose call is given its own token
  // or device id. The rows write both out, since reply and message follow them in the aggregate.
  QString sentToken = kBaiduToken;    // "access_token" on the wire
  QString sentDevice = kBaiduDevice;  // "device_id" on the wire
  // Chosen so that the message shows which rule read the reply. An errno of -8 gives the folder
  // creation text, 42610 the NAS table text, and 5 the general text with its number.
  QByteArray reply;
  QString message;
};

// Lets GoogleTest print the row's name when a check fails, since it has no readable form for the
// function member.
void PrintTo(const NetdiskCase &c, std::ostream *os) {
  *os << c.name;
}

class BaiduNetdiskRequestTest : public BaiduTest, public ::testing::WithParamInterface<NetdiskCase> {};

TEST_P(BaiduNetdiskRequestTest, SendsSignedFieldsAndReadsTheReply) {
  const NetdiskCase &c = GetParam();
  setBaiduReply(c.reply);
  const Received got = run(c.call);
  // Stops here unless exactly one request went out, because the checks below look at the last one
  // and would miss an extra request before it.
  ASSERT_EQ(server().requestCount(), 1);
  const testkit::RecordedRequest request = lastRequest();
  EXPECT_EQ(request.method, c.method);
  EXPECT_EQ(request.path, c.path);
  // Read from the query for POST rows too, while the remaining fields are looked up through
  // fieldsOf().
  EXPECT_EQ(request.query.value("method"), c.apiMethod);
  const testkit::FieldList fields = fieldsOf(request);
  EXPECT_EQ(fields.value("access_token"), c.sentToken);
  EXPECT_EQ(fields.value("device_id"), c.sentDevice);
  // Compared with a constant, so the call has to take its time from the fixture's clock and not
  // from the system's.
  EXPECT_EQ(fields.value("time"), QString::number(kNow));
  // Signed with the record's token and device id, whatever was sent.
  EXPECT_EQ(fields.value("rand"), expectedRand());
  for (const auto &[key, value] : c.own) EXPECT_EQ(fields.value(key), value) << key.toStdString();
  for (const QString &key : c.absent) EXPECT_FALSE(fields.contains(key)) << key.toStdString();
  // Holds for the whole table, so it stands here and not in the absent list of each row.
  for (const char *unset : {"clienttype", "channel", "redirect_uri"}) EXPECT_FALSE(fields.contains(unset));
  EXPECT_EQ(got.message, c.message);
  // Callers may touch the user interface from the completion, which Qt allows on the main thread
  // only.
  EXPECT_TRUE(got.onMainThread);
}

// Fills just two options. The others stay unset, which lets the download row demand that
// source_path, selected_idx, sha1 and task_name are not sent at all.
BaiduDownloadOptions pullOptions() {
  BaiduDownloadOptions o;
  // A JSON array as ready text. It must reach the server character for character, with the space
  // in the path and the id still a string.
  o.fs_ids = QStringLiteral(R"([{"id":"11","path":"/n/a b","size":3,"type":0}])");
  o.save_path = QStringLiteral("/sata/public/in");
  return o;
}

// Each row lists a call, the HTTP method, the path, the api method, its own fields, the fields
// that must be absent, the token and device id on the wire, and last the reply with the message it
// must produce.
INSTANTIATE_TEST_SUITE_P(
    Requests, BaiduNetdiskRequestTest,
    ::testing::Values(
        NetdiskCase{"user_info_sends_its_own_token",
                    [](ServerCompletion c) {
                      // The given token goes out as access_token, yet rand is still expected from
                      // the record's token. The reply has an errmsg, but the user information rule
                      // puts the bare "-6" before it.
                      DRVNetworkServerManager::doFetcherBaiduUserInfoWithAccess_token("given-token", "cid",
                                                                                      std::move(c));
                    },
                    "POST",
                    "/rest/2.0/xpan/nas",
                    "uinfo",
                    {{"client_id", "cid"}},
                    {},
                    "given-token",
                    kBaiduDevice,
                    R"({"errno":-6,"errmsg":"expired"})",
                    "-6"},
        NetdiskCase{
            "create_dir",
            [](ServerCompletion c) {
              // The caller gives the path alone, and the method adds rtype, isdir, mode and size
              // itself. The ampersand and spaces in the path must not split the field.
              DRVNetworkServerManager::doBaiduCreateDirWithPath("/apps/new & dir", std::move(c));
            },
            "POST",
            "/rest/2.0/xpan/file",
            "create",
            {{"path", "/apps/new & dir"}, {"rtype", "1"}, {"isdir", "1"}, {"mode", "1"}, {"size", "0"}},
            {},
            kBaiduToken,
            kBaiduDevice,
            R"({"errno":-8})",
            "新建目录失败, errno:-8"},
        NetdiskCase{"download_with_given_device",
                    [](ServerCompletion c) {
                      // The given device id replaces the record's in device_id, while rand is
                      // still expected from the record's. The 2 is sent as type.
                      DRVNetworkServerManager::doBaiduDownloadWithDevice_id("other-dev", 2, pullOptions(),
                                                                            std::move(c));
                    },
                    "POST",
                    "/rest/2.0/xpan/nas",
                    "download",
                    {{"type", "2"},
                     {"fs_ids", R"([{"id":"11","path":"/n/a b","size":3,"type":0}])"},
                     {"save_path", "/sata/public/in"}},
                    {"source_path", "selected_idx", "sha1", "task_name"},
                    kBaiduToken,
                    "other-dev",
                    R"({"errno":42610})",
                    "百度请求失败, 网盘容量已满"},
        NetdiskCase{"upload",
                    [](ServerCompletion c) {
                      // The first argument goes out under the name list and the second as
                      // save_path, both unchanged. 42607 is not in the NAS table, so the message
                      // ends in the number.
                      DRVNetworkServerManager::doBaiduUploadWithPathArray(R"([{"path":"/a","fileSize":1}])",
                                                                          "/apps", std::move(c));
                    },
                    "POST",
                    "/rest/2.0/xpan/nas",
                    "upload",
                    {{"list", R"([{"path":"/a","fileSize":1}])"}, {"save_path", "/apps"}},
                    {},
                    kBaiduToken,
                    kBaiduDevice,
                    R"({"errno":42607})",
                    "百度请求失败, 42607"},
        NetdiskCase{
            "progress_with_status",
            [](ServerCompletion c) { DRVNetworkServerManager::doBaiduTaskQueryWithType(1, 3, std::move(c)); },
            "GET",
            "/rest/2.0/xpan/nas",
            "progress",
            {{"type", "1"}, {"status", "3"}},
            {},
            kBaiduToken,
            kBaiduDevice,
            R"({"errno":0,"list":[]})",
            "百度请求成功"},
        NetdiskCase{
            "progress_without_status",
            [](ServerCompletion c) { DRVNetworkServerManager::doBaiduTaskQueryWithType(2, 0, std::move(c)); },
            "GET",
            "/rest/2.0/xpan/nas",
            "progress",
            {{"type", "2"}},
            {"status"},
            kBaiduToken,
            kBaiduDevice,
            R"({"errno":31034,"errmsg":"busy"})",
            "busy"},
        NetdiskCase{"operate",
                    [](ServerCompletion c) {
                      // 9007199254740991 is 2^53 - 1, the top of the range in which a double holds
                      // each integer exactly. The task id must arrive with all sixteen digits, so
                      // formatting it with fewer or in exponent form fails here.
                      DRVNetworkServerManager::doBaiduTaskOperateWithTask_id(9007199254740991, "op-dev", 3,
                                                                             std::move(c));
                    },
                    "GET",
                    "/rest/2.0/xpan/nas",
                    "operate",
                    {{"task_id", "9007199254740991"}, {"action", "3"}},
                    {},
                    kBaiduToken,
                    "op-dev",
                    R"({"errno":5})",
                    "百度请求失败, errno:5"},
        NetdiskCase{"batch",
                    [](ServerCompletion c) {
                      // The 0 is the status, which is left out at 0 just as in
                      // progress_without_status. The final 2 is sent as action, and the ids travel
                      // as one comma-separated value.
                      DRVNetworkServerManager::doBaiduTaskBatchWithDevice_id(
                          "b-dev", 1, 0, QStringLiteral("1,2"), 2, std::move(c));
                    },
                    "POST",
                    "/rest/2.0/xpan/nas",
                    "batch",
                    {{"type", "1"}, {"action", "2"}, {"task_ids", "1,2"}},
                    {"status"},
                    kBaiduToken,
                    "b-dev",
                    R"({"errno":0})",
                    "百度请求成功"}),
    [](const auto &info) { return std::string(info.param.name); });

// A missing token is noticed before anything is sent. The message is the failure text of the
// folder call without a number, as there is no reply to take one from.
TEST_F(BaiduTest, NetdiskRequestWithoutBaiduTokenFailsWithoutSending) {
  // The record gets a device id but no token, so the token is the one thing lacking.
  signIn([](UserInfo &user) { user.setBaidu_device_id(kBaiduDevice); });
  const Received got =
      run([](ServerCompletion c) { DRVNetworkServerManager::doBaiduCreateDirWithPath("/x", std::move(c)); });
  EXPECT_EQ(got.message, QStringLiteral("新建目录失败"));
  EXPECT_TRUE(got.data.isUndefined());
  EXPECT_EQ(server().requestCount(), 0);
}

TEST_F(BaiduTest, TransportFailureGivesTheCode) {
  setBaiduReply("<html>bad gateway</html>", 502);
  // The page is served as text/html for any method under /rest/. Its body holds no JSON object, so
  // the message can only name the transport code, which is -1011 for this 502 and not the HTTP
  // status.
  server().routePrefix("*", "/rest/", testkit::Reply::text("<html>bad gateway</html>", 502, "text/html"));
  const Received got =
      run([](ServerCompletion c) { DRVNetworkServerManager::doBaiduTaskQueryWithType(1, 1, std::move(c)); });
  EXPECT_EQ(got.message, QStringLiteral("百度请求失败, code:-1011"));
}

// ---------------------------------------------------------------------------
// The OAuth code exchange.

TEST_F(BaiduTest, CodeExchangeEncodesValuesAndPicksTheSecret) {
  // Has to exist before the first request, so that the checks after the loop see what both passes
  // wrote to the log.
  testkit::LogCapture log;
  for (const bool second : {false, true}) {
    // The choice of app is a function that is asked when needed. It captures second by value,
    // since the setting keeps the function after this statement and a reference to the loop
    // variable could dangle.
    BaiduSettings::setSecondAppSource([second] { return second; });
    setBaiduReply(R"({"access_token":"a","refresh_token":"r","expires_in":2592000,"scope":"basic"})");
    const Received got = run([](ServerCompletion c) {
      // The code carries a space and "&grant_type=x". Put into the address without encoding, it
      // would end after "co de" and add a second grant_type, which is why the list of all
      // grant_type values is compared below.
      DRVNetworkServerManager::doFetcherBaiduTokenWithCode("co de&grant_type=x", "client-1",
                                                           "marvektuvelink://baidu_netdisk", std::move(c));
    });
    const testkit::RecordedRequest request = lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/oauth/2.0/token");
    EXPECT_EQ(request.query.values("grant_type"), QStringList{"authorization_code"});
    EXPECT_EQ(request.query.value("code"), "co de&grant_type=x");
    EXPECT_EQ(request.query.value("client_id"), "client-1");
    // The first pass expects kSecret1 and the second kSecret2, with the client id the same in
    // both, so the secret follows the app source and not the id.
    EXPECT_EQ(request.query.value("client_secret"), second ? kSecret2 : kSecret1);
    EXPECT_EQ(request.query.value("redirect_uri"), "marvektuvelink://baidu_netdisk");
    // Though this is a POST, its fields all travel in the query.
    EXPECT_TRUE(request.body.isEmpty());
    EXPECT_EQ(got.message, QStringLiteral("百度请求成功"));
    EXPECT_EQ(got.data.toObject().value("scope"), "basic") << "the whole reply";
  }
  // Neither secret may appear in the log after both passes, and neither may the start of the code.
  EXPECT_FALSE(log.all().contains(kSecret1));
  EXPECT_FALSE(log.all().contains(kSecret2));
  EXPECT_FALSE(log.all().contains("co de"));
}

// Both replies come with an HTTP error status, yet their bodies are still read. The first gives
// its error_description as the message; the second has none and falls back to errno:-1.
TEST_F(BaiduTest, CodeExchangeRefusals) {
  struct Case {
    QByteArray reply;
    int status;
    QString message;
  } cases[] = {{R"({"error":"invalid_grant","error_description":"Invalid Authorization Code"})", 400,
                "Invalid Authorization Code"},
               {R"({"error":"invalid_client"})", 401, "百度请求失败, errno:-1"}};
  for (const Case &c : cases) {
    setBaiduReply(c.reply, c.status);
    const Received got = run([](ServerCompletion cb) {
      DRVNetworkServerManager::doFetcherBaiduTokenWithCode("c", "id", "r", std::move(cb));
    });
    EXPECT_EQ(got.message, c.message);
    EXPECT_TRUE(got.data.isUndefined());
  }
}

// ---------------------------------------------------------------------------
// The account server's Baidu binding family.

struct BindingCase {
  // Serves as the suffix of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within the table.
  const char *name;
  std::function<void(ServerCompletion)> call;
  QByteArray method;
  QString path;
  QList<QPair<QString, QString>> sent;  // form fields of a POST, query of the GET
  // Tells a field that is left out from one sent empty, which a comparison of values alone would
  // not show.
  QStringList absent;
};

class BaiduBindingRequestTest : public BaiduTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(BaiduBindingRequestTest, SendsTheFields) {
  const BindingCase &c = GetParam();
  // The account server wraps its answer in result and data. The completion gets the inner data
  // object, as the check on device_id shows, whereas a netdisk call hands over the whole reply.
  setReply(
      QByteArrayLiteral(R"({"result":true,"data":{"oauth_valid":0,"access_token":"b","device_id":"d"}})"));
  const Received got = run(c.call);
  const testkit::RecordedRequest request = lastRequest();
  EXPECT_EQ(request.method, c.method);
  EXPECT_EQ(apiPath(request), c.path);
  // Both branches name members of the local request, so the reference stays valid to the end of
  // the test.
  const testkit::FieldList &fields = c.method == "GET" ? request.query : request.form;
  for (const auto &[key, value] : c.sent) EXPECT_EQ(fields.value(key), value) << key.toStdString();
  for (const QString &key : c.absent) EXPECT_FALSE(fields.contains(key)) << key.toStdString();
  // Binding calls identify the user by token alone and carry none of these signing fields. The
  // loop variable ends in an underscore because unsigned is a keyword.
  for (const char *unsigned_ : {"nonce", "sign", "appid", "rand"}) EXPECT_FALSE(fields.contains(unsigned_));
  EXPECT_EQ(got.message, QStringLiteral("请求成功"));
  EXPECT_EQ(got.data.toObject().value("device_id"), "d");
}

// The record of the plain fixture has no renewal values, so the hand-over and bind rows expect
// refresh_token and expires_in to be missing. A later test covers a record that has them.
INSTANTIATE_TEST_SUITE_P(
    Requests, BaiduBindingRequestTest,
    ::testing::Values(BindingCase{"binding_info",
                                  [](ServerCompletion c) {
                                    // The ampersand and the space show that both values are
                                    // encoded in the query of this GET.
                                    DRVNetworkServerManager::doFetcherBaiduBindingInfoToCenterWithToken(
                                        "t&k", "S N", std::move(c));
                                  },
                                  "GET",
                                  "/api/v1/user/device/baidu",
                                  {{"token", "t&k"}, {"sn", "S N"}},
                                  {}},
                      BindingCase{
                          "token_hand_over_without_renewal_values",
                          [](ServerCompletion c) {
                            // The client field is added by the method, not by the caller, and the
                            // same goes for bind.
                            DRVNetworkServerManager::doBaiduRefreshTokenWithDeviceToCenterWithToken(
                                "tok", "sn1", "bat", std::move(c));
                          },
                          "POST",
                          "/api/v1/user/device/baidu/token",
                          {{"token", "tok"}, {"sn", "sn1"}, {"access_token", "bat"}, {"client", "mac"}},
                          {"refresh_token", "expires_in"}},
                      BindingCase{"bind",
                                  [](ServerCompletion c) {
                                    // Six strings in a row are easy to swap without the compiler
                                    // noticing, so each has its own value here and is checked
                                    // under its own field name.
                                    DRVNetworkServerManager::doBindBaiduWithDeviceToCenterWithToken(
                                        "tok", "did", "sn1", "My NAS", "1.2.3", "bat", std::move(c));
                                  },
                                  "POST",
                                  "/api/v1/user/device/baidu/bind",
                                  {{"token", "tok"},
                                   {"device_id", "did"},
                                   {"sn", "sn1"},
                                   {"device_name", "My NAS"},
                                   {"device_version", "1.2.3"},
                                   {"access_token", "bat"},
                                   {"client", "mac"}},
                                  {"refresh_token", "expires_in"}},
                      BindingCase{"unbind",
                                  [](ServerCompletion c) {
                                    // Unlike hand-over and bind, this call sends no client field.
                                    DRVNetworkServerManager::doUnBindBaiduWithDeviceToCenterWithToken(
                                        "tok", "sn1", std::move(c));
                                  },
                                  "POST",
                                  "/api/v1/user/device/baidu/unbind",
                                  {{"token", "tok"}, {"sn", "sn1"}},
                                  {"client"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BaiduTest, HandOverAndBindSendTheRecordsRenewalValues) {
  // Neither call takes these two values as arguments. They must be in the signed-in record before
  // the calls run.
  signIn([](UserInfo &user) {
    user.setBaidu_refreshToken(QStringLiteral("b-refresh"));
    user.setBaidu_expires_in(2592000);
  });
  const std::function<void(ServerCompletion)> calls[] = {
      [](ServerCompletion c) {
        DRVNetworkServerManager::doBaiduRefreshTokenWithDeviceToCenterWithToken("t", "s", "b", std::move(c));
      },
      [](ServerCompletion c) {
        DRVNetworkServerManager::doBindBaiduWithDeviceToCenterWithToken("t", "d", "s", "n", "v", "b",
                                                                        std::move(c));
      }};
  for (const auto &call : calls) {
    // What the completion receives is ignored, since the sent form is all that matters here.
    run(call);
    EXPECT_EQ(lastRequest().form.value("refresh_token"), "b-refresh");
    // The number goes out as plain decimal digits.
    EXPECT_EQ(lastRequest().form.value("expires_in"), "2592000");
  }
}

// For the binding information call, codes -48003 and -47003 come out as the bare number, so a
// caller can tell them from a text. Code -40000 passes on the server's msg behind a prefix, and
// -45005 gives a fixed text that ignores msg. The last row is a success without data: the message
// says so, but the data is still undefined.
TEST_F(BaiduTest, BindingInfoRefusalTexts) {
  struct Case {
    const char *reply;
    QString message;
  } cases[] = {
      {R"({"result":false,"error":{"code":-48003,"msg":"m"}})", "-48003"},
      {R"({"result":false,"error":{"code":-47003,"msg":"m"}})", "-47003"},
      {R"({"result":false,"error":{"code":-40000,"msg":"server says"}})", "请求失败,server says"},
      {R"({"result":false,"error":{"code":-45005,"msg":"m"}})", "设备离线"},
      {R"({"result":true})", "请求成功"},
  };
  for (const Case &c : cases) {
    setReply(QByteArray(c.reply));
    const Received got = run([](ServerCompletion cb) {
      DRVNetworkServerManager::doFetcherBaiduBindingInfoToCenterWithToken("t", "s", std::move(cb));
    });
    EXPECT_EQ(got.message, c.message) << c.reply;
    EXPECT_TRUE(got.data.isUndefined()) << c.reply;
  }
  // The other members of the family read the table as usual.
  setReply(QByteArrayLiteral(R"({"result":false,"error":{"code":-48003,"msg":"m"}})"));
  // The same -48003 now gives a readable text, which shows that the bare number belongs to the
  // binding information call and not to the code itself.
  const Received unbind = run([](ServerCompletion cb) {
    DRVNetworkServerManager::doUnBindBaiduWithDeviceToCenterWithToken("t", "s", std::move(cb));
  });
  EXPECT_EQ(unbind.message, QStringLiteral("设备未绑定百度网盘"));
}

}  // namespace
