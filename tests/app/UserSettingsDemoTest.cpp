// The users page end to end in the client, signed in to the demo device in
// local mode: the page lists the device's own users, administrator first; an
// administrator opens another user's details, grants and then bans the public
// space, and each change is read back from the device. In account mode the
// page lists the account server's members, and a malformed member list
// leaves it empty and working.
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/settings/SettingLeftBar.h"
#include "ui/widgets/settings/UserSettingScreens.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <mutex>

namespace UserSettingsDemoTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 30000;

class UserSettingsDemoTest : public DemoHomeFixture {
 protected:
  // Starts the client on the signed-in session and opens the users page of
  // the settings as the user does; null when a step is missing.
  SettingUserListPage *openUsersPage() {
    m_client = std::make_unique<ClientApp>(sandboxOptions(m_sandbox));
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    m_home = m_client->showHomeWindow();
    auto *controller = m_home->findChild<HomeController *>();
    if (!controller) return nullptr;
    QTest::mouseClick(controller->modeButton(HomeMode::Settings), Qt::LeftButton);
    auto *sections = m_home->findChild<SettingLeftBar *>();
    if (!sections) return nullptr;
    QTest::mouseClick(sections->row(0), Qt::LeftButton);
    return qobject_cast<SettingUserListPage *>(controller->viewModel().child(HomeChild::UserSetting));
  }
};

TEST_F(UserSettingsDemoTest, LocalModeListsTheDeviceUsersAndAGrantAndABanReadBack) {
  ASSERT_NO_FATAL_FAILURE(signInForHome(m_center, m_demo.device().baseUrl(), kWaitMs, 1));
  UserInfo record = *DRVGlobalInfo::getGlobalUserInfo();
  record.setUid(QStringLiteral("1000"));
  DRVGlobalInfo::setGlobalUserInfo(record);
  auto protocol = DRVProtocolManager::getProtocolManagerHandler();
  // The device's feature table, as the sign-in reads it.
  testkit::Completion<std::optional<QJsonValue>, QString> features;
  protocol->getSystemInfoWithURL(m_demo.device().baseUrl(), features.callback());
  ASSERT_TRUE(features.wait(kWaitMs));
  SettingUserListPage *page = openUsersPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return page->viewModel().rowCount() == 4; }, kWaitMs));
  EXPECT_EQ(page->viewModel().row(0).name, QStringLiteral("演示管理员"));
  EXPECT_TRUE(page->viewModel().row(0).admin);
  EXPECT_EQ(page->viewModel().row(1).name, QStringLiteral("王小明"));
  EXPECT_FALSE(page->invitationBtn->isVisible()) << "no invitations in local mode";
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(m_home, QStringLiteral("HomeWindow_settings_users")).isEmpty());

  // The edit button of the second row.
  const QRect row = page->tableView->visualRect(page->viewModel().index(1)).adjusted(12, 6, -12, -6);
  QTest::mouseClick(page->tableView->viewport(), Qt::LeftButton, {}, SettingUserCell::editRect(row).center());
  auto *panel = qobject_cast<UserAccountDetailPanel *>(page->openSheet());
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return panel->viewModel().layout() == UserAccountDetailModel::Layout::Admin; }, kWaitMs));
  EXPECT_EQ(panel->publicPermLabel->text(), UserAccountDetailModel::kReadLevel);
  EXPECT_TRUE(panel->privateRow->isVisible()) << "the demo device has the private space's permission";
  ASSERT_TRUE(
      testkit::waitUntil([&] { return panel->useSpaceLabel->text() == QStringLiteral("1.50GB"); }, kWaitMs))
      << panel->useSpaceLabel->text().toStdString();

  struct Step {
    int level;
    QString shown;
  };
  for (const Step &step :
       {Step{0, UserAccountDetailModel::kAdminLevel}, Step{2, UserAccountDetailModel::kNoLevel}}) {
    QTest::mouseClick(panel->publicSelectBackView, Qt::LeftButton);
    ASSERT_TRUE(panel->tableView->isVisible());
    QTest::mouseClick(panel->tableView->findChildren<PublicSecectCell *>().at(step.level), Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return panel->publicPermLabel->text() == step.shown; }, kWaitMs))
        << step.shown.toStdString();
  }
  EXPECT_FALSE(panel->publicBtn->isChecked()) << "read back: no access";
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(panel, QStringLiteral("UserAccountDetailPanel_demo")).isEmpty());
  panel->close();
}

// The members reply of the account server: each member's "user" with its own
// "admin" and "create_at".
QByteArray membersReply(const QJsonArray &members) {
  return QJsonDocument(QJsonObject{{"result", true}, {"data", members}}).toJson(QJsonDocument::Compact);
}

QJsonObject memberEntry(const QString &uid, const QJsonValue &userName, const QString &nickname, bool admin) {
  return {{"user", QJsonObject{{"uid", uid}, {"username", userName}, {"nickname", nickname}}},
          {"admin", admin},
          {"create_at", 1700000000}};
}

TEST_F(UserSettingsDemoTest, AccountModeListsTheMembersAndABadMemberReplyLeavesAnEmptyWorkingPage) {
  ASSERT_NO_FATAL_FAILURE(signInForHome(m_center, m_demo.device().baseUrl(), kWaitMs, 0));
  UserInfo record = *DRVGlobalInfo::getGlobalUserInfo();
  record.setUid(QStringLiteral("1000"));
  record.setSn(QStringLiteral("DEMO0000000001"));
  record.setAccess_token(QStringLiteral("tok"));
  DRVGlobalInfo::setGlobalUserInfo(record);
  // The reply is read on the server's threads.
  std::mutex mutex;
  QByteArray reply = membersReply(
      QJsonArray{memberEntry("2000", "bo", "Bo", false), memberEntry("1000", QJsonValue::Null, "", true)});
  const auto answer = [&](const QByteArray &next) {
    std::lock_guard g(mutex);
    reply = next;
  };
  m_center.route("GET", QStringLiteral("/drvserver/api/v1/user/device/members"),
                 [&](const testkit::RecordedRequest &) {
                   std::lock_guard g(mutex);
                   return testkit::Reply::json(reply);
                 });
  SettingUserListPage *page = openUsersPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return page->viewModel().rowCount() == 2; }, kWaitMs));
  EXPECT_EQ(page->viewModel().row(0).name, QStringLiteral("1000")) << "the administrator first, by uid";
  EXPECT_EQ(page->viewModel().row(1).name, QStringLiteral("Bo"));
  EXPECT_TRUE(page->invitationBtn->isVisible());

  // A member that is not an object: the list is refused, the page stays usable.
  answer(membersReply(QJsonArray{memberEntry("2000", "bo", "Bo", false), 5, "junk"}));
  QSignalSpy loaded(&page->viewModel(), &SettingUserListViewModel::loaded);
  page->viewModel().load();
  ASSERT_TRUE(testkit::waitUntil([&] { return loaded.count() == 1; }, kWaitMs));
  EXPECT_EQ(page->viewModel().rowCount(), 0);
  answer(membersReply(QJsonArray{memberEntry("2000", "bo", "Bo", false)}));
  page->viewModel().load();
  ASSERT_TRUE(testkit::waitUntil([&] { return page->viewModel().rowCount() == 1; }, kWaitMs));
}

}  // namespace

}  // namespace UserSettingsDemoTestFile
