// The transfer lists' ports over the session: the device task requests as a
// fake device sees them, and what the ports do before there is a facade.
#include "ui/model/transfers/NetworkTransferLists.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/SessionSandbox.h"

#include <gtest/gtest.h>
#include <QJsonArray>

namespace {

// Each port call must cope with there being no manager: reads come back empty or 0, and commands
// simply return.
TEST(NetworkTransferListsTest, WithoutASessionNothingIsListedOrSent) {
  testkit::SessionSandbox sandbox;
  // The manager is global to the process, so one left by another test has to go before the lists
  // are used.
  DRVNetworkManager::resetForTesting();
  NetworkTransferLists lists;
  EXPECT_TRUE(lists.tasks(TransferDirection::Upload, false).isEmpty());
  EXPECT_EQ(lists.taskCount(TransferDirection::Download, true), 0);
  EXPECT_EQ(lists.finishedRecords(TaskModel::FinishedUpload), QList<TaskElementPtr>());
  // False means the request was not taken and its callback won't be called. A caller that waits
  // for an answer must check this result first.
  EXPECT_FALSE(lists.listTasks({"cp"}, 1, [](std::optional<QJsonValue>) { ADD_FAILURE() << "answered"; }));
  lists.removeAll(TransferDirection::Upload, false);  // nothing to act on
  lists.taskCommand("delete", "p");
}

TEST(NetworkTransferListsTest, DeviceTaskRequestsCarryTheirTypesAreaAndCommands) {
  testkit::SessionSandbox sandbox;
  testkit::FakeHttpServer device;
  // One route serves both kinds of request. A list for area 1 gets an error reply, and everything
  // else succeeds, the manage command included.
  device.route("POST", "/drvapi/v1/file/task", [](const testkit::RecordedRequest &request) {
    const QString method = request.jsonObject().value("method").toString();
    if (method == "list" && request.jsonObject()["params"].toObject()["area"].toInt() == 1)
      return testkit::Reply::json(QByteArray(R"({"result":false,"error":{"code":-40000,"msg":"x"}})"));
    return testkit::Reply::json(QByteArray(R"({"result":true,"data":[{"pid":"p1","state":0}]})"));
  });
  // The user is stored before the manager is created, so the requests below go to the fake's
  // address with this session.
  UserInfo user;
  user.setBaseUrl(device.baseUrl());
  user.setSession("s-1");
  user.setUserName("admin");
  DRVGlobalInfo::setGlobalUserInfo(user);
  DRVNetworkManager::createNetworkManagerHandler();
  NetworkTransferLists lists;

  testkit::Completion<std::optional<QJsonValue>> listed;
  ASSERT_TRUE(lists.listTasks({"cp", "mv", "deco", "zip"}, 2, listed.callback()));
  ASSERT_TRUE(listed.wait(10000));
  ASSERT_TRUE(listed.arg<0>().has_value());
  EXPECT_EQ(listed.arg<0>()->toArray().first()["pid"], "p1");
  // Requests are read by order of arrival: 0 is this list, 1 the refused one and 2 the command. A
  // request added in between shifts the later index.
  const QJsonObject sent = device.request(0).jsonObject();
  EXPECT_EQ(sent["method"], "list");
  EXPECT_EQ(sent["session"], "s-1");
  EXPECT_EQ(sent["params"]["types"].toArray(), (QJsonArray{"cp", "mv", "deco", "zip"}));
  EXPECT_EQ(sent["params"]["area"], 2);

  testkit::Completion<std::optional<QJsonValue>> refused;
  ASSERT_TRUE(lists.listTasks({"cp", "mv"}, 1, refused.callback()));
  ASSERT_TRUE(refused.wait(10000));
  // The reply arrived and was well formed, but its result is false, so callers get nullopt just as
  // for a lost connection.
  EXPECT_FALSE(refused.arg<0>().has_value()) << "a refused list reads as a failed request";

  lists.taskCommand("cancel", "p1");
  // taskCommand takes no callback, so the fake's request count is the only sign that it was sent.
  ASSERT_TRUE(device.waitForRequests(3, 10000));
  const QJsonObject command = device.request(2).jsonObject();
  EXPECT_EQ(command["method"], "manage");
  EXPECT_EQ(command["params"]["pid"], "p1");
  EXPECT_EQ(command["params"]["cmd"], "cancel");
  // The manager would otherwise outlive the fake device it talks to and leak into the next test.
  DRVNetworkManager::resetForTesting();
}

}  // namespace
