// The wired interfaces page, the create-bond dialog and the network address
// page offscreen over their view models with the recording fake: the cards
// before and after the reads, the dialog's digits-only fields, its exact
// request and the reads after it (none after closing), and the address rows
// that cannot be edited; a screenshot of each.
#include "ui/widgets/settings/NetworkSettingScreens.h"

#include "fakes/FakeScheduler.h"
#include "fakes/FakeWirePorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace NetworkSettingWidgetsTestFile {  // own names in a unity batch

namespace {

using testkit::shoot;
using wirefakes::ok;
using wirefakes::refused;

// The reply mixes types as the page must accept them: speed and mode are strings, while the MTU
// and the three timings are numbers. Mode "4" is the one shown as 动态链接聚合.
const char *kBond0 =
    R"({"SPEED":"1000","Duplex":"Full","MTU":1500,"model":"4","RUNNING":"RUNNING","IP":"192.168.10.20",
        "MAC":"6c:1f:f7:00:12:34","NETMASK":"255.255.255.0","miimon":100,"downdelay":200,"updelay":200})";

class NetworkWidgetsTest : public ::testing::Test {
 protected:
  WireServices services() { return {&m_device, &m_toasts, &m_clock}; }
  // The view model and the page get separate copies of the services, but the pointers inside are
  // the same, so requests from either end up in one call list. Showing the page is what starts the
  // reads.
  void showWired() {
    m_wired = std::make_unique<SettingAppNetWorkPage>(
        std::make_unique<SettingAppNetWorkViewModel>(services()), services(), nullptr);
    m_wired->resize(760, 560);
    m_wired->show();
  }
  // Opens the dialog from the bond0 card.
  SettingCreatNetworkVC *openDialog() {
    // The list is emptied before the click, so later counts and indexes start with what the dialog
    // causes and leave out the page's first three reads.
    m_device.calls.clear();
    QTest::mouseClick(m_wired->bondCell()->aggreBtn, Qt::LeftButton);
    return m_wired->bondDialog();
  }

  wirefakes::FakeWireDevice m_device;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_clock;
  // Declared last and therefore destroyed first, while the fakes that the page and its view model
  // point to still exist.
  std::unique_ptr<SettingAppNetWorkPage> m_wired;
};

TEST_F(NetworkWidgetsTest, TheWiredPageShowsItsThreeCardsBeforeAndAfterTheReads) {
  showWired();
  EXPECT_EQ(m_device.calls, QStringList({"getwire bond0", "getwire enp2s0", "getwire enp3s0"}));
  // Before a reply the speed is empty and the MTU is 0, so the title starts with the blank in
  // front of "mbps". The duplex text falls back to half duplex here, whereas a port's line leaves
  // it out.
  EXPECT_EQ(m_wired->bondCell()->titleLabel->text(), " mbps半双工 0MTU") << "the first values before a reply";
  EXPECT_EQ(m_wired->bondCell()->modelLabel->text(), "适配器适应性负载均衡");
  EXPECT_EQ(m_wired->lanCell(1)->messageLabel->text(), " mbps 0MTU");

  // Replies are matched to requests in the order they were made: this one goes to bond0, the next
  // to enp2s0, which is the LAN1 card, and the last to enp3s0, which is LAN2.
  m_device.reads.answer(ok(kBond0));
  m_device.reads.answer(ok(R"({"SPEED":"1000","Duplex":"Full","MTU":1500,"RUNNING":"RUNNING"})"));
  // An empty duplex and an unknown array in the reply must not keep the other values from being
  // shown.
  m_device.reads.answer(ok(R"({"SPEED":"100","Duplex":"","MTU":1500,"RUNNING":"DOWN","extra":[1]})"));
  const SettingAppNetworkCell *bond = m_wired->bondCell();
  EXPECT_EQ(bond->titleLabel->text(), "1000 mbps全双工 1500MTU");
  EXPECT_EQ(bond->modelLabel->text(), "动态链接聚合");
  EXPECT_EQ(bond->ipv4Label->text(), "192.168.10.20");
  EXPECT_EQ(bond->macLabel->text(), "6c:1f:f7:00:12:34");
  EXPECT_EQ(bond->codeLabel->text(), "255.255.255.0");
  EXPECT_EQ(QStringList({bond->miiLabel->text(), bond->stopLabel->text(), bond->startLabel->text()}),
            QStringList({"100", "200", "200"}));
  EXPECT_EQ(m_wired->lanCell(0)->titleLabel->text(), "LAN1");
  EXPECT_EQ(m_wired->lanCell(0)->messageLabel->text(), "1000 mbps全双工 1500MTU");
  EXPECT_EQ(m_wired->lanCell(1)->titleLabel->text(), "LAN2");
  EXPECT_EQ(m_wired->lanCell(1)->messageLabel->text(), "100 mbps 1500MTU") << "no duplex text on a port";
  EXPECT_EQ(m_wired->lanCell(1)->connectLabel->text(), "DOWN");
  shoot(m_wired.get(), QStringLiteral("SettingAppNetWorkPage"));

  // Hiding and showing again raises a second show event. The count staying at 3 proves that the
  // reads are tied to the first one.
  m_wired->hide();
  m_wired->show();
  EXPECT_EQ(m_device.calls.size(), 3) << "read once, when first shown";
}

TEST_F(NetworkWidgetsTest, TheBondDialogTakesDigitsSendsTheBondAndThePageReadsAgain) {
  showWired();
  // All three reads are answered, so none is left waiting when the dialog later causes new ones.
  // The first reply fills the bond card, from which the dialog takes its starting values.
  for (int i = 0; i < 3; ++i) m_device.reads.answer(ok(i == 0 ? kBond0 : "{}"));
  SettingCreatNetworkVC *dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->selectBtn->currentText(), "动态链接聚合") << "the card's mode is preselected";
  EXPECT_EQ(dialog->miiTextField->text(), "100");
  EXPECT_EQ(dialog->stopTextField->text(), "200");
  shoot(dialog, QStringLiteral("SettingCreatNetworkVC"));

  dialog->startTextField->clear();
  // The keys are typed one by one so that the field's input filter applies: of "3a0-0" the letter
  // and the dash are dropped and 300 remains. Calling setText could bypass such a filter.
  QTest::keyClicks(dialog->startTextField, "3a0-0");
  EXPECT_EQ(dialog->startTextField->text(), "300") << "the fields take digits only";
  const int balance = dialog->selectBtn->findText(QStringLiteral("平衡策略"));
  dialog->selectBtn->setCurrentIndex(balance);
  // Qt sends activated only when a user picks an entry, not when the index is set from code, so
  // the test emits it itself to let the dialog learn of the choice.
  emit dialog->selectBtn->activated(balance);
  QTest::mouseClick(dialog->sureBtn, Qt::LeftButton);
  EXPECT_FALSE(dialog->sureBtn->isEnabled()) << "off until the device answers";
  ASSERT_EQ(m_device.calls.size(), 1);
  // The whole text is compared, so an added or missing key fails the test. The up delay is the 300
  // typed above, the down delay and the monitoring interval are the card's 200 and 100, and the
  // chosen 平衡策略 is sent as model "2". The ports are joined by a slash for the primary and by a
  // blank for the slaves.
  EXPECT_EQ(m_device.calls[0],
            R"(setwire {"bond-downdelay":200,"bond-miimon":100,"bond-primary":"enp2s0/enp3s0",)"
            R"("bond-slaves":"enp2s0 enp3s0","bond-updelay":300,"iface":"bond0","model":"2"})");
  // Closing may delete the dialog, so it is watched through a guarded pointer and the plain one
  // isn't used after this.
  QPointer<SettingCreatNetworkVC> watch = dialog;
  m_device.sets.answer(ok());
  QCoreApplication::processEvents();
  EXPECT_FALSE(watch && watch->isVisible()) << "the dialog closes after a bond";
  // Index 0 is the setwire request. After it the page reads all three interfaces again, in the
  // same order as at first.
  EXPECT_EQ(m_device.calls.mid(1), QStringList({"getwire bond0", "getwire enp2s0", "getwire enp3s0"}));
}

TEST_F(NetworkWidgetsTest, ARefusedOrClosedDialogLeavesThePageUnread) {
  showWired();
  for (int i = 0; i < 3; ++i) m_device.reads.answer(ok(kBond0));
  SettingCreatNetworkVC *dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // A monitoring interval of 0 is turned down by the dialog itself with a toast.
  dialog->miiTextField->setText(QStringLiteral("0"));
  QTest::mouseClick(dialog->sureBtn, Qt::LeftButton);
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast backView 请输入正确的Mii检测频率"});
  // After a refused entry the button has to be usable again once kRetryMs has passed, or the
  // second click below would have no effect. The fake clock skips the wait.
  m_clock.advance(SettingCreatNetworkViewModel::kRetryMs);
  EXPECT_TRUE(dialog->sureBtn->isEnabled());
  dialog->miiTextField->setText(QStringLiteral("100"));
  QTest::mouseClick(dialog->sureBtn, Qt::LeftButton);
  // This time the request reaches the device and the device says no. The dialog stays open with
  // 100 still in the field, so the user can correct the entry and try again.
  m_device.sets.answer(refused(QStringLiteral("参数错误")));
  EXPECT_TRUE(dialog->isVisible()) << "a refusal keeps the dialog and its entries";
  EXPECT_EQ(dialog->miiTextField->text(), "100");

  QPointer<SettingCreatNetworkVC> watch = dialog;
  QTest::mouseClick(dialog->closeBtn, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(watch && watch->isVisible());
  // The call list was emptied when the dialog opened, so zero covers the whole time since then.
  // The setwire request isn't counted, because its text doesn't contain "getwire".
  EXPECT_EQ(m_device.calls.filter("getwire").size(), 0) << "no reads after a refusal or a close";
  EXPECT_EQ(m_wired->bondCell()->modelLabel->text(), "动态链接聚合");
}

TEST_F(NetworkWidgetsTest, TheAddressPageShowsSevenReadOnlyRows) {
  SettingNetworkPage page(std::make_unique<SettingNetworkViewModel>(services()), nullptr);
  page.resize(760, 560);
  EXPECT_TRUE(m_device.calls.isEmpty()) << "nothing is read before the page is shown";
  page.show();
  EXPECT_EQ(m_device.calls, QStringList{"infowire"});
  // The reply fills the first five rows. The last two, a dash and port 80, have no value in it and
  // show what the view model supplies.
  m_device.summaries.answer(
      ok(R"({"IPAddress":"192.168.10.20","NetMask":"255.255.255.0","DefaultGW":"192.168.10.1",
             "FstDNS":"192.168.10.1","SndDNS":"223.5.5.5"})"));
  ASSERT_EQ(page.rowViews().size(), 7);
  // Title and text are joined for each row, so one comparison checks the values and their order
  // together.
  QStringList shown;
  for (int i = 0; i < 7; ++i) {
    SettingTextFieldCell *row = page.rowAt<SettingTextFieldCell>(i);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->inputField->isReadOnly());
    shown << row->titleLabel->text() + "=" + row->inputField->text();
  }
  EXPECT_EQ(shown, QStringList({"IP地址=192.168.10.20", "子网掩码=255.255.255.0", "网关=192.168.10.1",
                                "DNS 1=192.168.10.1", "DNS 2=223.5.5.5", "域名/公网静态IP地址=-",
                                "外网访问端口=80"}));
  EXPECT_EQ(page.objectName(), "SettingNetworkViewController");
  shoot(&page, QStringLiteral("SettingNetworkPage"));
}

}  // namespace

}  // namespace NetworkSettingWidgetsTestFile
