// The settings window's copy buttons on a real X clipboard: what the serial
// number's copy button put there is what another program (xclip) reads,
// the whole number although the label shows its first 8 characters. Runs
// under xvfb-run.
#include "ui/widgets/settings/SettingAppAndSysScreen.h"

#include "fakes/EventLoop.h"
#include "fakes/FakeSettingsWindowPorts.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/share/DesktopClipboard.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

namespace {

class SettingsCopyXvfbTest : public windowfakes::SettingsWindowFixture {};

// What xclip reads from the clipboard selection; the GUI thread keeps
// serving the selection while it waits.
QString readClipboard() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  EXPECT_TRUE(testkit::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 30000));
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

TEST_F(SettingsCopyXvfbTest, XclipReadsTheWholeSerialNumberTheCopyButtonPutThere) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) << "xclip is missing";
  signIn(1, QStringLiteral("VQJ2024P7000012345"));
  DesktopClipboard desktop;
  SettingAppAndSysServices services = this->services();
  services.clipboard = &desktop;
  WindowRegistryCore registry;
  SettingAppAndSysScreen screen(std::make_unique<SettingAppAndSysViewModel>(services), &registry, nullptr);
  screen.resize(760, 480);
  screen.show();
  screen.appear();
  EXPECT_EQ(screen.snLabel->text(), QStringLiteral("VQJ2024P7000012345")) << "the whole number is shown";
  QTest::mouseClick(screen.copyBtns[0], Qt::LeftButton);
  EXPECT_EQ(readClipboard(), QStringLiteral("VQJ2024P7000012345"));
  QTest::mouseClick(screen.copyBtns[3], Qt::LeftButton);
  EXPECT_EQ(readClipboard(), QStringLiteral("02:00:00:00:00:01"));
}

}  // namespace
