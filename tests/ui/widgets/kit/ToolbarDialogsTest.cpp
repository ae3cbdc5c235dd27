// The file-operation dialogs on the shell's real sheets.
#include "ui/model/kit/ToolbarManager.h"
#include "ui/widgets/FieldPanel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/ShellDialogs.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Each test raises a dialog through a manager, finds it among the widgets, works its fields and
// buttons, and then answers the recorded request by hand. That makes the state between sending and
// answering testable.
class ToolbarDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global info outlives a single test, so it is reset on both sides: here against what ran
    // before, in TearDown for what runs next.
    DRVGlobalInfo::reset();
    home = new HomeWindow(&registry);
    // The dialogs are given the registry and not a window, so home comes to the front first; the
    // tests then look for the sheets among its children.
    home->bringToFront();
  }
  void TearDown() override {
    home->closeWindow();
    DRVGlobalInfo::reset();
  }
  // Returned by value, and the tests use it as a temporary that is gone once the alert is up. What
  // a dialog does later must therefore not need the manager, only the services and the delegate,
  // which live in the fixture.
  ToolbarManager manager() {
    return ToolbarManager(ToolbarServices{&requests, &dialogs, &toasts, nullptr, nullptr}, &delegate);
  }

  WindowRegistryCore registry;
  HomeWindow *home = nullptr;  // owned by the registry
  testkit::RecordingToasts toasts;
  // Built from registry and toasts, so both must stay declared above it: members are built in
  // order of declaration.
  ShellDialogs dialogs{registry, toasts};
  kitfakes::FakeToolbarRequests requests;
  kitfakes::RecordingToolbarDelegate delegate;
};

FileAttributeInfoPtr file(const QString &fullName) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fullName = fullName;
  // Takes the part after the last slash: "/home/u/a.txt" gives "a.txt". A path that ends in a
  // slash would give an empty name.
  f->fileName = fullName.section('/', -1);
  f->fileType = QStringLiteral("file");
  return f;
}

TEST_F(ToolbarDialogsTest, RenameOnTheInputSheetRefusesThenSendsAndCloses) {
  manager().showRenameAlert(file("/home/u/报告.docx"));
  // The sheet may be deleted once the rename succeeds. QPointer then turns null, which the check
  // after the answer accepts as closed.
  QPointer<FieldPanel> panel = home->findChild<FieldPanel *>();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->titleLabel->text(), QStringLiteral("文件重命名"));
  EXPECT_EQ(panel->inputField->text(), QStringLiteral("报告.docx"));
  EXPECT_EQ(panel->inputField->placeholderText(), QStringLiteral("禁止包含特殊字符"));
  testkit::saveScreenshot(panel, QStringLiteral("kit_rename_sheet"));

  panel->inputField->setText(QStringLiteral("报告:终稿.docx"));
  panel->okAction();
  ASSERT_FALSE(toasts.calls().isEmpty());
  EXPECT_TRUE(toasts.calls().last().endsWith(QStringLiteral("文件名禁止包含特殊字符")));
  EXPECT_TRUE(requests.calls.isEmpty());
  EXPECT_TRUE(panel->isVisible()) << "the sheet stays for another try";

  panel->inputField->setText(QStringLiteral("终稿.docx"));
  panel->okAction();
  ASSERT_EQ(requests.calls, QStringList{"rename /home/u/报告.docx [终稿.docx]"});
  requests.answer(true);
  EXPECT_TRUE(!panel || !panel->isVisible()) << "success closes the sheet";
  EXPECT_EQ(delegate.refreshes, 1);
}

TEST_F(ToolbarDialogsTest, ExtensionChangeAsksOnTopOfTheInputSheet) {
  manager().showRenameAlert(file("/home/u/a.txt"));
  QPointer<FieldPanel> panel = home->findChild<FieldPanel *>();
  ASSERT_TRUE(panel);
  panel->activateWindow();
  panel->inputField->setText(QStringLiteral("a.doc"));
  panel->okAction();
  // The question may be a window of its own or a child of home, so visible top-level windows are
  // searched first and home's children after.
  NotifyPanel *ask = nullptr;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *n = qobject_cast<NotifyPanel *>(w); n && n->isVisible()) ask = n;
  if (!ask) ask = home->findChild<NotifyPanel *>();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->titleLabel->text(), QStringLiteral("确认更改文件类型?"));
  testkit::saveScreenshot(ask, QStringLiteral("kit_extension_confirm"));
  ask->okBtn->click();
  // Exactly one request is expected, so the step through the question must not send the rename
  // twice.
  EXPECT_EQ(requests.calls, QStringList{"rename /home/u/a.txt [a.doc]"});
  requests.answer(false, QStringLiteral("重命名失败"));
  EXPECT_TRUE(panel && panel->isVisible()) << "a failed request keeps the sheet";
  panel->cancelAction();
}

TEST_F(ToolbarDialogsTest, DeleteConfirmationOnTheScreensWindow) {
  // The two files give the 2 in the message, and the flag true reaches the request as clean:1.
  manager().showDeleteAlert({file("/home/u/a"), file("/home/u/b")}, true);
  auto *ask = home->findChild<NotifyPanel *>();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->messageLabel->text(), QStringLiteral("确认删除这2个文件吗"));
  testkit::saveScreenshot(ask, QStringLiteral("kit_delete_confirm"));
  ask->okBtn->click();
  EXPECT_EQ(requests.calls, QStringList{"delete /home/u/a,/home/u/b clean:1"});
  requests.answer(true);
  EXPECT_EQ(delegate.refreshes, 1);
}

}  // namespace
