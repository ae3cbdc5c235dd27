/*
 * Walks one signed-in session from start to sign-out and back, driving the client's widgets and
 * checking the results over HTTP as well. The steps depend on each other: the link's code and
 * password are read from the share window and then used for the browser requests, and the shared
 * list later has to show that same link. The atHome check refreshes the local pointers to the home
 * window, its controller and the file screen, so it is run again after each return home, before
 * those pointers are used. A failed ASSERT ends the walk at that step, while a failed EXPECT lets
 * it go on.
 */
#include "AccountJourneyWalk.h"

#include "../ClientAppTestKit.h"

#include "AccountSignIn.h"
#include "fakes/Screenshot.h"
#include "fakes/ShownWidgets.h"
#include "fakes/SpaceScreenRows.h"
#include "network/PPT/TunnelEngineApi.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/devices/BindedDeviceCell.h"
#include "ui/widgets/devices/DeviceListController.h"
#include "ui/widgets/devices/DeviceListScreen.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/home/HomeMenus.h"
#include "ui/widgets/settings/SettingAppAndSysScreen.h"
#include "ui/widgets/settings/SettingAppAndSysWindow.h"
#include "ui/widgets/settings/UserSettingScreens.h"
#include "ui/widgets/share/SettingShareFilesWindow.h"
#include "ui/widgets/share/SharedSpaceScreen.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <httplib.h>

namespace accountjourney {

namespace {

// Limit in milliseconds for a single wait, not for the whole walk.
constexpr int kWaitMs = 60000;

// The shown home window, or null.
HomeWindow *shownHome(ClientApp &client) {
  // A hidden home window counts as none, which lets the same helper prove both that home is shown
  // and that it has been left.
  auto *home = qobject_cast<HomeWindow *>(client.registry().controller(WindowSlot::Home));
  return home && home->isVisible() ? home : nullptr;
}

// The account menu of the home window, opened.
AccountMenuPopover *openAccountMenu(HomeController *controller) {
  // The click opens the menu and lastMenu() then gives it. The result is null if that is not an
  // account menu, so callers check it before use.
  controller->avatarButton()->click();
  return qobject_cast<AccountMenuPopover *>(controller->lastMenu());
}

// A GET of the account server as a browser sends it: (status, body).
std::pair<int, QByteArray> browse(quint16 port, const QString &pathAndQuery) {
  // Blocks the calling thread, with a read timeout of 30 seconds. A request that gets no response
  // comes back as status 0 with an empty body, so the callers' status checks fail instead of
  // reading a missing result.
  httplib::Client browser("127.0.0.1", port);
  browser.set_read_timeout(30);
  const auto res = browser.Get(pathAndQuery.toStdString());
  return res ? std::pair(res->status, QByteArray::fromStdString(res->body)) : std::pair(0, QByteArray());
}

}  // namespace

// Takes the options by value, so the hooks set here do not reach the caller's copy.
void walk(ClientApp::Options options, const AccountRoad &road) {
  options.tunnelEngine = TUNNEL_ENGINE_API_LINKED();
  QList<int> exits;
  // Records the exit status instead of ending the test process. The list is declared before
  // client, so it outlives the client whose hook refers to it.
  options.exit = [&exits](int status) { exits << status; };
  options.trayAvailable = [] { return false; };  // closing the last window would quit
  ClientApp client(options);
  ASSERT_NE(client.start(), nullptr);

  // The QR code confirms itself; the home window lists the device.
  HomeWindow *home = nullptr;
  HomeController *controller = nullptr;
  SpaceScreen *space = nullptr;
  // Looks everything up from the registry in each poll, because the windows appear during the
  // sign-in. Seeing the docs row, not just the window, shows that the device's listing has
  // arrived.
  const auto atHome = [&] {
    home = shownHome(client);
    controller = home ? home->findChild<HomeController *>() : nullptr;
    space =
        controller ? qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace)) : nullptr;
    return space && testkit::rowNamed(space, QStringLiteral("docs")) >= 0;
  };
  // A count of -1 in the message means that the caller gave no counter.
  ASSERT_TRUE(testkit::waitUntil(atHome, kWaitMs))
      << "signed in with the account: " << (road.confirmedCodes ? road.confirmedCodes() : -1)
      << " code(s) confirmed";
  EXPECT_TRUE(exits.isEmpty()) << "the sign-in window's close on the way home quits nothing";
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->loginMode(), 1) << "an account sign-in, not local mode";
  if (!road.token.isEmpty()) {
    EXPECT_EQ(record->access_token(), road.token);
  }

  // The account's names: the menu names the user, and the device's
  // permission request has a user name to ask about.
  AccountMenuPopover *menu = openAccountMenu(controller);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(testkit::waitUntil([&] { return menu->userNameLabel()->text() == QStringLiteral("演示用户"); },
                                 kWaitMs))
      << "the account menu's name: " << menu->userNameLabel()->text().toStdString();
  testkit::saveScreenshot(menu, road.screenshotPrefix + QStringLiteral("-account-menu"));
  menu->close();
  EXPECT_FALSE(DRVGlobalInfo::getGlobalUserInfo()->userName().value_or(QString()).isEmpty());

  // 分享 a file: a link on the account server.
  space->viewModel()->enterFolderWithFileInfo(
      *space->viewModel()->rows().fileInfo(testkit::rowNamed(space, QStringLiteral("docs"))));
  ASSERT_TRUE(testkit::waitForRow(space, QStringLiteral("readme.txt"), kWaitMs));
  // Clears the selection first, so that the share covers readme.txt alone.
  space->viewModel()->clearSelection();
  space->viewModel()->selectRow(testkit::rowNamed(space, QStringLiteral("readme.txt")));
  space->viewModel()->contextMenuShowShareView();
  auto *window =
      testkit::waitForShown<SettingShareFilesWindow>([](SettingShareFilesWindow *) { return true; }, kWaitMs);
  ASSERT_NE(window, nullptr) << "the share window, not the local-mode notice";
  window->shareInnerBtn()->click();
  // The link is filled in some time after the click, so the field is polled until it has text.
  ASSERT_TRUE(testkit::waitUntil([&] { return !window->linkResultField()->text().isEmpty(); }, kWaitMs));
  const QString linkText = window->linkResultField()->text();
  const QUrl page(linkText);
  // The code sits behind the "#": a link ending in /s/#/AB12 has the fragment "/AB12", and
  // dropping its first character leaves AB12. A browser does not send the fragment to the server,
  // so the page request further down uses the path alone.
  ASSERT_TRUE(page.fragment().startsWith(QLatin1Char('/'))) << linkText.toStdString();
  const QString code = page.fragment().mid(1);
  EXPECT_EQ(linkText, road.centerIp + QStringLiteral("/s/#/") + code);
  // The field shows the password behind a label, which is cut off to leave the bare value for the
  // requests.
  const QString password = window->linkCodeField()->text().remove(QStringLiteral("提取码："));
  ASSERT_FALSE(password.isEmpty()) << window->linkCodeField()->text().toStdString();
  EXPECT_EQ(window->shareInnerBtn()->text(), QStringLiteral("复制链接密码"));
  EXPECT_EQ(window->cancelShareInnerBtn()->text(), QStringLiteral("关闭"));
  testkit::saveScreenshot(window, road.screenshotPrefix + QStringLiteral("-share-link"));

  // The link opens in a browser: the page, the link's files for its
  // extraction code, and the file itself through the demo device.
  const auto [pageStatus, pageBody] = browse(road.accountPort, page.path());
  EXPECT_EQ(pageStatus, 200) << pageBody.toStdString();
  EXPECT_TRUE(pageBody.contains("提取码")) << pageBody.toStdString();
  // Both values are percent-encoded, so a character such as "&" in them cannot split the query.
  const QString query = QStringLiteral("code=%1&password=%2")
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(code)),
                                 QString::fromLatin1(QUrl::toPercentEncoding(password)));
  const auto [detailStatus, detail] =
      browse(road.accountPort, QStringLiteral("/drvserver/api/v2/share/file?") + query);
  EXPECT_EQ(detailStatus, 200);
  // Missing keys give empty objects in Qt's JSON classes, so an unexpected reply shows up as a
  // wrong title with the body printed, not as a crash.
  const QJsonObject share = QJsonDocument::fromJson(detail).object()["data"].toObject()["share"].toObject();
  EXPECT_EQ(share["title"].toString(), QStringLiteral("readme.txt")) << detail.toStdString();
  const QJsonObject file = share["files"].toArray().first().toObject();
  EXPECT_EQ(file["name"].toString(), QStringLiteral("readme.txt"));
  const QString fid = QString::number(file["fid"].toInteger());
  // The two-argument arg() fills both places in one pass. With chained calls, an encoded "%2F"
  // inside query could be taken for the place marker %2.
  const auto [fileStatus, fileBody] =
      browse(road.accountPort, QStringLiteral("/s/download?%1&fid=%2").arg(query, fid));
  EXPECT_EQ(fileStatus, 200) << fileBody.toStdString();
  EXPECT_EQ(fileBody, road.sharedFile);
  // Repeats the download with the same code and fid and changes just the password, so the refusal
  // can be put down to the password.
  const auto [wrongStatus, wrongBody] =
      browse(road.accountPort, QStringLiteral("/s/download?code=%1&password=wrong&fid=%2")
                                   .arg(QString::fromLatin1(QUrl::toPercentEncoding(code)), fid));
  EXPECT_EQ(wrongStatus, 403) << "only with the link's extraction code";
  EXPECT_NE(wrongBody, road.sharedFile);
  window->cancelShareInnerBtn()->click();

  // 我的分享: the device grants the signed-in user its shares; the links
  // made are listed.
  controller->viewModel().selectSideBarSpace(HomeChild::Shared);
  SharedSpaceScreen *shared = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        shared = qobject_cast<SharedSpaceScreen *>(controller->viewModel().child(HomeChild::Shared));
        return shared && shared->isVisible();
      },
      kWaitMs))
      << "我的分享 shown, not refused for want of a user name";
  // The segment in which the links made by this user are expected.
  shared->sharedModel()->setSegment(2);
  EXPECT_TRUE(testkit::waitForRow(shared, QStringLiteral("readme.txt"), kWaitMs)) << "the link is listed";
  testkit::saveScreenshot(home, road.screenshotPrefix + QStringLiteral("-shared"));

  // 共享管理: the account's users with the days they joined; an invitation
  // says what scans it.
  menu = openAccountMenu(controller);
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu->itemButton(AccountMenu::Settings), Qt::LeftButton);
  auto *settings =
      testkit::waitForShown<SettingAppAndSysWindow>([](SettingAppAndSysWindow *) { return true; }, kWaitMs);
  ASSERT_NE(settings, nullptr);
  auto *settingsScreen = settings->findChild<SettingAppAndSysScreen *>();
  ASSERT_NE(settingsScreen, nullptr);
  settingsScreen->viewModel().selectTab(1002);
  // The rows arrive after the tab is chosen. At least two are required, so the list must hold
  // someone besides the owner, whose row is checked as the first.
  ASSERT_TRUE(
      testkit::waitUntil([&] { return settingsScreen->viewModel().sharedRows().size() >= 2; }, kWaitMs));
  // 1970-01-01 is what a join time of zero seconds prints as in UTC, so it would mean that the
  // date was missing.
  for (const SharedUserRow &row : settingsScreen->viewModel().sharedRows())
    EXPECT_NE(row.date, QStringLiteral("1970-01-01")) << row.name.toStdString();
  // The expected day is formatted in local time from the constant of the account set-up, so the
  // check does not depend on a fixed time zone.
  EXPECT_EQ(settingsScreen->viewModel().sharedRows().first().date,
            QDateTime::fromSecsSinceEpoch(demoaccount::AccountSignIn::kOwnerJoined)
                .toString(QStringLiteral("yyyy-MM-dd")));
  // Lets the event loop run briefly so that pending layout and painting can happen before the
  // picture is taken.
  testkit::spin(50);
  testkit::saveScreenshot(settings, road.screenshotPrefix + QStringLiteral("-sharing"));
  settingsScreen->addSharedUserBtn->click();
  QRCreatorWindow *qr = nullptr;
  // A visible window is not enough: its code may still be empty at first, and the picture should
  // show a finished invitation.
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        qr = qobject_cast<QRCreatorWindow *>(client.registry().controller(WindowSlot::QRCreator));
        return qr && qr->isVisible() && !qr->code().isEmpty();
      },
      kWaitMs));
  EXPECT_EQ(qr->hintLabel->text(), QRCreatorWindow::kHint);
  EXPECT_TRUE(qr->hintLabel->isVisible());
  testkit::saveScreenshot(qr, road.screenshotPrefix + QStringLiteral("-invitation"));
  qr->close();
  settings->close();

  // 切换设备: the device list, where the demo device is online; choosing it
  // leads home again.
  menu = openAccountMenu(controller);
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu->itemButton(AccountMenu::ChangeDevice), Qt::LeftButton);
  DeviceListWindow *list = nullptr;
  DeviceListController *listController = nullptr;
  // Both pointers are set again in each poll and are used after the wait. The test returns early
  // while no list is visible, so the cells are read just from a live controller, and exactly one
  // card, online, is accepted.
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        list = qobject_cast<DeviceListWindow *>(client.registry().controller(WindowSlot::DeviceList));
        listController = list && list->isVisible() ? list->findChild<DeviceListController *>() : nullptr;
        if (!listController) return false;
        const auto &cells = listController->screen()->cells();
        return cells.size() == 1 && cells[0] && cells[0]->card().statusText == QStringLiteral("设备在线");
      },
      kWaitMs))
      << "the device list shows the demo device online";
  EXPECT_EQ(shownHome(client), nullptr);
  testkit::saveScreenshot(list, road.screenshotPrefix + QStringLiteral("-device-list"));
  // The point is in the cell's own coordinates, 200 pixels from its left edge and 70 from its top.
  QTest::mouseClick(listController->screen()->cells()[0].data(), Qt::LeftButton, {}, QPoint(200, 70));
  // Besides waiting, this sets controller again, which the log-out step below uses to open the
  // menu.
  ASSERT_TRUE(testkit::waitUntil(atHome, kWaitMs)) << "back at the demo device";
  EXPECT_FALSE(list->isVisible());
  EXPECT_TRUE(exits.isEmpty());

  // 退出登录 sticks: the new QR code waits, however long it is polled (the
  // server's first code was the run's one sign-in by itself).
  menu = openAccountMenu(controller);
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu->itemButton(AccountMenu::LogOut), Qt::LeftButton);
  // Matches the panel by its message, so another notice that happens to be shown is not confirmed
  // by mistake.
  auto *question = testkit::waitForShown<NotifyPanel>(
      [](NotifyPanel *p) { return p->messageLabel->text() == AccountMenu::kLogOutMessage; }, kWaitMs);
  ASSERT_NE(question, nullptr);
  question->okBtn->click();
  // Needs the sign-in window shown and the home window gone. It is used twice: to wait for the
  // sign-out, then to prove that it lasted through further polling.
  const auto atSignIn = [&] {
    auto *signIn = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn));
    return signIn && signIn->isVisible() && !shownHome(client);
  };
  ASSERT_TRUE(testkit::waitUntil(atSignIn, kWaitMs)) << "signed out";
  if (road.codePolls) {
    // Stepped: more polls than any code takes to confirm itself.
    const int before = road.codePolls();
    // The counter covers the whole run, so the wait is relative to its value after the sign-out:
    // if it stood at 4, the walk goes on once it reaches 14.
    ASSERT_TRUE(testkit::waitUntil([&] { return road.codePolls() >= before + 10; }, kWaitMs));
  } else {
    testkit::spin(10000);  // the run's client polls every second; its codes confirmed within six
  }
  EXPECT_TRUE(atSignIn()) << "still signed out";
  const auto signedOut = DRVGlobalInfo::getGlobalUserInfo();
  // Either there is no record left, or there is one whose access token is missing or empty.
  EXPECT_TRUE(!signedOut || signedOut->access_token().value_or(QString()).isEmpty())
      << "no account's token came back";

  // Signing in again as the README says: the user opens the server's "/scan".
  const auto [scanStatus, scanBody] = browse(road.accountPort, QStringLiteral("/scan"));
  EXPECT_EQ(scanStatus, 200) << scanBody.toStdString();
  // Opening the scan page has to let the waiting code through, so the client returns home without
  // a click in the sign-in window.
  ASSERT_TRUE(testkit::waitUntil(atHome, kWaitMs)) << "signed in again";
  EXPECT_TRUE(exits.isEmpty());
}

}  // namespace accountjourney
