// The users page, the detail panel, the terminal panel, the invitation sheet
// and the QR window offscreen over their view models with recording fakes:
// what each shows per role and reply, that clicks reach the view models, and
// a screenshot of each.
#include "ui/widgets/settings/UserSettingScreens.h"

#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/FakeUserSettingsPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/WindowRegistryCore.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

namespace {

using Detail = UserAccountDetailModel;
using testkit::shoot;

// Shows the user settings screens over recording fakes and checks both directions: replies must
// reach the labels and buttons, and clicks must reach the fakes as exact request strings. The two
// builders at the top make the member records and permission replies that the tests feed in. A
// test creates a page or panel under the fixture's window, answers its pending reads, clicks,
// compares the recorded calls and deletes the widget before the next one. Where a screen depends
// on the role or on guest access, the same steps run once for each value.
Users user(const QString &uid, const QString &nickname, bool admin = false, const QString &alias = {}) {
  QJsonObject entry{{"uid", uid},     {"username", uid},         {"nickname", nickname},
                    {"admin", admin}, {"create_at", 1700000000}, {"login_at", 1765000000}};
  // Without an alias the key is left out altogether, so the record reads as a member who has no
  // remark name.
  if (!alias.isEmpty()) entry.insert("alias_name", alias);
  return Users::initUserWithDictionary(entry);
}

// Share and usbdisk carry a level string in perm, while private carries a boolean in has_perm. The
// panel test uses "r" for read and "-" for no access.
QJsonObject perms(const QString &name, const char *share, const char *usb, bool privateSpace) {
  return {
      {"result", true},
      {"data",
       QJsonArray{QJsonObject{{"username", name}, {"perm_name", "share"}, {"perm", share}},
                  QJsonObject{{"username", name}, {"perm_name", "usbdisk"}, {"perm", usb}},
                  QJsonObject{{"username", name}, {"perm_name", "private"}, {"has_perm", privateSpace}}}}};
}

class UserWidgetsTest : public userfakes::UserPagesFixture {
 protected:
  UserWidgetsTest() {
    m_session.features = {38};
    m_window.resize(900, 640);
  }
  // Hides the two-argument signIn of the base class, so tests here pass the admin flag and the
  // second value stays 0.
  void signIn(int admin) { UserPagesFixture::signIn(admin, 0); }
  QList<Users> members() {
    // The four rows differ on purpose: an administrator, a member with a remark name, one without,
    // and one whose nickname is empty.
    return {user("1000", "张三", true), user("1001", "王小明", false, "小明"), user("1002", "李华"),
            user("1003", "", false)};
  }
  // Parent of the pages and panels below. As a member of the derived class it is destroyed before
  // the fakes in the base fixture.
  QWidget m_window;
};

TEST_F(UserWidgetsTest, UserListAsAdministratorAndAsUser) {
  for (int admin : {1, 0}) {
    signIn(admin);
    // Drops the requests of the previous pass, so that index 0 below is the one this page sends.
    m_members.requests.clear();
    auto *page = new SettingUserListPage(services(), std::make_unique<SettingUserListViewModel>(services()),
                                         &m_window);
    page->resize(m_window.size());
    m_window.show();
    page->show();
    ASSERT_EQ(m_members.requests.size(), 1) << "loads when shown";
    m_members.answer(0, members());
    EXPECT_EQ(page->tableView->model()->rowCount(), 4);
    EXPECT_EQ(page->invitationBtn->isVisible(), admin == 1);
    shoot(page, admin ? QStringLiteral("SettingUserList_admin") : QStringLiteral("SettingUserList_user"));

    // The remark button of the second row asks for a remark name.
    m_sheets.calls.clear();
    // The row is inset by 12 px at the sides and 6 px above and below before the cell places its
    // buttons in it; a row of 100 by 60 would leave 76 by 48. The clicks miss the buttons if this
    // inset differs from the one used for drawing.
    const QRect row =
        page->tableView->visualRect(page->tableView->model()->index(1, 0)).adjusted(12, 6, -12, -6);
    QTest::mouseClick(page->tableView->viewport(), Qt::LeftButton, {},
                      SettingUserCell::markRect(row).center());
    // The placeholder is the nickname 王小明, not the remark name 小明 that this row already has, and
    // both roles may ask for it.
    EXPECT_EQ(m_sheets.calls, QStringList{"input 修改用户备注 请输入备注名 placeholder:王小明"});
    // The edit button opens the detail panel for an administrator only.
    QTest::mouseClick(page->tableView->viewport(), Qt::LeftButton, {},
                      SettingUserCell::editRect(row).center());
    EXPECT_EQ(page->openSheet() != nullptr, admin == 1);
    // An ordinary user gets no sheet, so the pointer is null in the second pass.
    if (page->openSheet()) page->openSheet()->close();
    // The page is a child of m_window, which outlives the loop; left alone, it would lie under the
    // page of the next pass.
    delete page;
  }
}

TEST_F(UserWidgetsTest, DetailPanelNormalAndGuestLocked) {
  struct Case {
    const char *guest;
    QString shot;
    bool editable;
  };
  // The guest reply alone separates the two passes: "yes" locks the controls although the
  // permissions are the same.
  for (const Case &c :
       {Case{"no", "UserAccountDetailPanel", true}, Case{"yes", "UserAccountDetailPanel_guest", false}}) {
    // Replaces the fakes' state, dropping calls and waiting replies of the previous pass. This is
    // sound because that pass has already deleted its panel.
    m_device = {};
    m_account = {};
    m_window.show();
    auto *panel = new UserAccountDetailPanel(services(), user("1001", "王小明", false, "小明"), &m_window);
    panel->show();
    EXPECT_FALSE(panel->permView->isVisible()) << "collapsed until both reads end";
    // One reply sets three controls: share "r" gives the read level, usbdisk "-" gives no level,
    // and private true ticks its box.
    m_device.perms.answer(perms("1001", "r", "-", true), {});
    m_device.guests.answer(QJsonObject{{"data", QJsonObject{{"guest", c.guest}}}}, {});
    SpaceInfo space;
    space.usedSpace = QStringLiteral("1.50GB");
    m_device.spaces.answer(space);
    m_account.limits.answer(QJsonObject{{"installed", 2}, {"max", 5}}, {});
    EXPECT_TRUE(panel->permView->isVisible());
    // The frameless sheet draws its edge: it never runs into the page under it.
    const QImage drawn = panel->grab().toImage();
    // Samples the middle of the left edge and of the bottom edge, where the grey border has to
    // show rather than the panel's fill.
    EXPECT_EQ(drawn.pixelColor(0, drawn.height() / 2), QColor(204, 204, 204));
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() - 1), QColor(204, 204, 204));
    EXPECT_EQ(panel->nickLabel->text(), "王小明");
    EXPECT_EQ(panel->useSpaceLabel->text(), "1.50GB");
    // Installed comes before max: 2 of 5 devices reads 2/5.
    EXPECT_EQ(panel->terminalLabel->text(), "设备上限2/5");
    EXPECT_EQ(panel->publicPermLabel->text(), Detail::kReadLevel);
    EXPECT_EQ(panel->usbPermLabel->text(), Detail::kNoLevel);
    EXPECT_TRUE(panel->privateAllowBtn->isChecked());
    EXPECT_EQ(panel->publicBtn->isEnabled(), c.editable);
    EXPECT_EQ(panel->publicDetailLabel->isVisible(), !c.editable);

    // The USB radio pair shows the device's state and is locked like the
    // check boxes; a click sends its change and a refused one goes back.
    EXPECT_TRUE(panel->allowAccessBtn->isVisible());
    EXPECT_EQ(panel->allowAccessBtn->text(), "允许访问");
    EXPECT_EQ(panel->denAccessBtn->text(), "禁止访问");
    EXPECT_FALSE(panel->allowAccessBtn->isChecked());
    // The usbdisk level "-" selects the deny button of the pair.
    EXPECT_TRUE(panel->denAccessBtn->isChecked());
    EXPECT_EQ(panel->allowAccessBtn->isEnabled(), c.editable);
    EXPECT_EQ(panel->denAccessBtn->isEnabled(), c.editable);
    // Empties the log so that the comparisons below see just what the click sends.
    m_device.calls.clear();
    QTest::mouseClick(panel->allowAccessBtn, Qt::LeftButton);
    if (c.editable) {
      EXPECT_EQ(m_device.calls, QStringList{"perm grant 1001 usbdisk"});
      // The radio switches as soon as it is clicked, before the device has replied, and the USB
      // check box follows it.
      EXPECT_TRUE(panel->allowAccessBtn->isChecked());
      EXPECT_FALSE(panel->denAccessBtn->isChecked());
      EXPECT_TRUE(panel->usbBtn->isChecked());
      // No reply object plus an error text stands for a refusal, and the pair must return to deny.
      m_device.sets.answer(std::nullopt, QStringLiteral("refused"));
      EXPECT_FALSE(panel->allowAccessBtn->isChecked()) << "a refused grant goes back";
      EXPECT_TRUE(panel->denAccessBtn->isChecked());
      // The same grant again, now accepted, has to stay; this also shows that a refusal leaves the
      // button usable.
      QTest::mouseClick(panel->allowAccessBtn, Qt::LeftButton);
      m_device.sets.answer(QJsonObject{{"result", true}}, {});
      EXPECT_TRUE(panel->allowAccessBtn->isChecked());
      m_device.calls.clear();
      QTest::mouseClick(panel->denAccessBtn, Qt::LeftButton);
      EXPECT_EQ(m_device.calls, QStringList{"perm ban 1001 usbdisk"});
      EXPECT_TRUE(panel->denAccessBtn->isChecked());
      EXPECT_FALSE(panel->allowAccessBtn->isChecked());
      m_device.sets.answer(QJsonObject{{"result", true}}, {});
      EXPECT_TRUE(panel->denAccessBtn->isChecked());
    } else {
      // Deny is already selected here, so both buttons have been clicked by now and neither may
      // send a request.
      QTest::mouseClick(panel->denAccessBtn, Qt::LeftButton);
      EXPECT_TRUE(m_device.calls.isEmpty()) << "locked while guest access is on";
      EXPECT_TRUE(panel->denAccessBtn->isChecked());
    }

    // The public space's level area opens the table; a level sends its request.
    QTest::mouseClick(panel->publicSelectBackView, Qt::LeftButton);
    EXPECT_EQ(panel->tableView->isVisible(), c.editable);
    if (c.editable) {
      shoot(panel, c.shot + QStringLiteral("_levels"));
      const auto rows = panel->tableView->findChildren<PublicSecectCell *>();
      // One cell for each level. The third is no access, so clicking it sends a ban for the share.
      ASSERT_EQ(rows.size(), 3);
      m_device.calls.clear();
      QTest::mouseClick(rows[2], Qt::LeftButton);
      EXPECT_EQ(m_device.calls, QStringList{"perm ban 1001 share"});
      m_device.sets.answer(QJsonObject{{"result", true}}, {});
      EXPECT_FALSE(panel->tableView->isVisible());
      // Another permission reply follows the accepted change, now with share at "-", and the label
      // must end at the matching level.
      m_device.perms.answer(perms("1001", "-", "-", true), {});
      EXPECT_EQ(panel->publicPermLabel->text(), Detail::kNoLevel);
    }
    shoot(panel, c.shot);
    // The panel goes before the next pass resets the fakes it points to.
    delete panel;
  }
}

TEST_F(UserWidgetsTest, TerminalPanelRowsAndRemoval) {
  m_window.show();
  auto *panel = new UserTerminalManagePanel(services(), user("1001", "王小明"), &m_window);
  panel->show();
  // The first entry has no id, unlike the other two. Its row is the one shown as this machine,
  // with the remove button disabled.
  m_account.lists.answer(
      QJsonArray{
          QJsonObject{{"client", "mac"}, {"name", "我的MacBook"}, {"create_date", "2026-12-01 10:20:30"}},
          QJsonObject{{"id", "t2"},
                      {"client", "android"},
                      {"name", "小米手机"},
                      {"create_date", "2026-11-30 08:00:00"}},
          QJsonObject{{"id", "t3"},
                      {"client", "win"},
                      {"name", "办公室电脑"},
                      {"create_date", "2026-11-02 18:45:00"}}},
      {});
  ASSERT_EQ(panel->rows().size(), 3);
  EXPECT_FALSE(panel->rows()[0]->deleBtn->isEnabled());
  EXPECT_EQ(panel->rows()[0]->deleBtn->text(), "本机");
  // The icon follows the client kind: android takes the phone icon and win the PC icon.
  EXPECT_EQ(panel->rows()[1]->titleBtn->property("iconName").toString(), "terminal_iphone");
  EXPECT_EQ(panel->rows()[2]->titleBtn->property("iconName").toString(), "terminal_pc");
  shoot(panel, QStringLiteral("UserTerminalManagePanel"));
  QTest::mouseClick(panel->rows()[1]->deleBtn, Qt::LeftButton);
  // The click gets no further than the question; the test leaves it unanswered, so no removal is
  // exercised.
  EXPECT_EQ(m_sheets.calls, QStringList{"confirm 提示 是否删除这个终端? cancel:1"});
  delete panel;
}

TEST_F(UserWidgetsTest, InvitationSheetAndQrWindow) {
  m_window.show();
  auto *panel = new SettingInvitationCodePanel(services(), &m_window);
  panel->show();
  // The test starts the load itself, so that a code request is waiting for the reply on the next
  // line.
  panel->viewModel().load();
  m_account.codes.answer(QJsonObject{{"code", "K7Q2M9"}}, {});
  ASSERT_NE(panel->codeImage->pixmap().toImage().size(), QSize());
  EXPECT_EQ(panel->codeImage->pixmap().size(), QSize(150, 150));
  shoot(panel, QStringLiteral("SettingInvitationCodePanel"));
  delete panel;

  WindowRegistryCore registry;
  QRCreatorWindow *window = QRCreatorWindow::open(registry, QStringLiteral("K7Q2M9"));
  ASSERT_NE(window, nullptr);
  // The registry keeps one QR window: a second open returns the same pointer and swaps the code
  // shown in it.
  EXPECT_EQ(QRCreatorWindow::open(registry, QStringLiteral("second-code")), window) << "reused";
  EXPECT_EQ(window->code(), "second-code");
  EXPECT_EQ(window->qrImageView->pixmap().width() % 20, 0);
  // Not a bare image: a line says what scans it, below it and in view.
  ASSERT_NE(window->findChild<QLabel *>(QStringLiteral("qrHintLabel")), nullptr);
  EXPECT_EQ(window->hintLabel->text(), QStringLiteral("请使用Marvek家庭存储APP扫描添加"));
  EXPECT_TRUE(window->hintLabel->isVisible());
  EXPECT_GE(window->hintLabel->geometry().top(), window->qrImageView->geometry().top());
  EXPECT_LE(window->hintLabel->geometry().bottom(), window->height());
  shoot(window, QStringLiteral("QRCreatorWindow"));
  window->close();
  registry.closeAllOtherWindows();
}

}  // namespace
