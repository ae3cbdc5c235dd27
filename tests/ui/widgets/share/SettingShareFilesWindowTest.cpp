// The share window offscreen in its three modes: the link choice, the member
// tiles (five a row, the area as high as the tiles placed, a tick by the
// tile or its box), the result with the link and its code; one window for
// every share command; a screenshot of each mode.
#include "ui/widgets/share/SettingShareFilesWindow.h"

#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/share/SharedUserCollectionCell.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>

namespace {

using sharefakes::user;

// Walks the share window through choosing a link, choosing members and showing the finished link,
// checking the widgets, the view model and the calls sent at each step. The fixture opens the
// window through the registry with a factory that wires the view model to the fakes and counts how
// often it runs. Replies are given by call index, so the order of clicks and answers matters: a
// later call exists once the earlier one is answered. Events are processed after most steps to let
// the widgets catch up.
FileAttributeInfoPtr file(const QString &path, qint64 size = 2048) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fullName = path;
  // Takes the text after the last slash, so /docs/a.txt gives a.txt.
  f->fileName = path.section(u'/', -1);
  f->fileType = "txt";
  f->fileLength = size;
  return f;
}

class SettingShareFilesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserInfo me;
    me.setUid(QStringLiteral("1000"));
    facts.record = me;
    facts.features = {};
  }
  // The window points to the fakes in this fixture, so it is deleted before they are. If no window
  // is in the slot, deleting null does nothing.
  void TearDown() override { delete registry.controller(WindowSlot::SettingShareFiles); }

  SettingShareFilesWindow *open(const FileRecords &files) {
    // The factory runs when the registry has no share window yet; otherwise the existing one takes
    // the new files.
    auto *window = SettingShareFilesWindow::showFiles(
        registry,
        [this] {
          SettingShareFilesViewModel::Services s;
          s.share = &share;
          s.users = &users;
          s.clipboard = &clipboard;
          s.appGate = &gate;
          s.facts = &facts;
          s.scheduler = &clock;
          // A fixed time keeps the share request comparable as text: 1700000000 appears in the
          // expected call below.
          s.now = [] { return qint64(1700000000); };
          ++made;
          return new SettingShareFilesWindow(std::make_unique<SettingShareFilesViewModel>(s), &toasts,
                                             &registry);
        },
        files);
    QApplication::processEvents();
    return window;
  }
  // Twelve members besides the signed-in one (three rows of tiles).
  static QList<Users> members() {
    // The signed-in user 1000 comes first so that the test can see it left out. The others get
    // 1001 to 1012 in the order of the names.
    QList<Users> list{user("1000", "我自己")};
    const QStringList names{"王小明", "李华", "Alice", "",     "张伟", "Bob",
                            "陈静",   "刘洋", "赵敏",  "孙悦", "周杰", "吴昊"};
    for (int i = 0; i < names.size(); ++i)
      list << user(QString::number(1001 + i), names[i], "file:///etc/passwd");
    return list;
  }

  sessionfakes::FakeSessionFacts facts;
  // Takes the address of facts, which is therefore declared before it and destroyed after it.
  WindowRegistryCore registry{&facts};
  sharefakes::RecordingShareService share;
  sharefakes::FakeAccountUsers users;
  sharefakes::RecordingClipboard clipboard;
  sharefakes::ScriptedAppGate gate;
  testkit::FakeScheduler clock;
  testkit::RecordingToasts toasts;
  int made = 0;
};

TEST_F(SettingShareFilesWindowTest, TheThreeModesWithTheirPanesAndTiles) {
  SettingShareFilesWindow *window = open({file("/docs/旅行计划.txt")});
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), QSize(SettingShareFilesWindow::kWidth, SettingShareFilesWindow::kHeight));
  ASSERT_EQ(users.requests.size(), 1);
  users.answer(0, members());
  QApplication::processEvents();

  // Link mode.
  EXPECT_TRUE(window->linkBtn()->isChecked());
  EXPECT_TRUE(window->friendBtn()->isVisible());
  EXPECT_EQ(window->shareInnerBtn()->text(), "创建链接");
  EXPECT_FALSE(window->userlistScrollView()->isVisible());
  EXPECT_TRUE(window->titleLabel()->text().contains("旅行计划.txt"));
  EXPECT_FALSE(testkit::saveScreenshot(window, "SettingShareFiles_link").isEmpty());

  // Users mode: the signed-in user is not among the tiles, five stand a row.
  QTest::mouseClick(window->friendBtn(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(window->shareInnerBtn()->text(), "分享");
  EXPECT_TRUE(window->userlistScrollView()->isVisible());
  const QList<SharedUserCollectionCell *> tiles = window->tiles();
  ASSERT_EQ(tiles.size(), 12);
  EXPECT_EQ(tiles[0]->userNameLabel()->text(), "王小明");
  EXPECT_EQ(tiles[3]->userNameLabel()->text(), "1004") << "an empty nickname shows the uid";
  EXPECT_EQ(tiles[0]->theTag(), 100);
  // With five tiles a row, index 6 is row 1, column 1 (6 = 1 * 5 + 1), which puts it 78 px across
  // and 78 px down.
  EXPECT_EQ(tiles[6]->pos(), QPoint(78, 78));
  const QWidget *area = window->userlistScrollView()->widget();
  // QRect::bottom() is the last row of pixels inside the tile, so the height needed is one more.
  EXPECT_GE(area->height(), tiles.last()->geometry().bottom() + 1) << "every row of tiles fits";
  // A click on the tile ticks it, a click on its box unticks it.
  QTest::mouseClick(tiles[1], Qt::LeftButton, {}, QPoint(30, 70));
  QTest::mouseClick(tiles[4], Qt::LeftButton, {}, QPoint(30, 70));
  QApplication::processEvents();
  // Asks the window for its tiles again instead of using the list from before the clicks, so the
  // check holds even if an update replaces them.
  EXPECT_TRUE(window->tiles()[1]->checkBox()->isChecked());
  window->tiles()[4]->checkBox()->click();
  QApplication::processEvents();
  // Checks the view model too: the share request is built from the members, not from the look of a
  // box.
  EXPECT_FALSE(window->viewModel()->members()[4].ticked);
  EXPECT_FALSE(testkit::saveScreenshot(window, "SettingShareFiles_users").isEmpty());
  window->shareInnerBtn()->click();
  // Tiles 1 and 4 are uids 1002 and 1005. The second was unticked again, so 1002 goes out alone.
  ASSERT_EQ(share.texts(), QStringList{"shareWithUsers [/docs/旅行计划.txt] 1700000000 [1002]"});

  // Result mode, once the link exists.
  QTest::mouseClick(window->linkBtn(), Qt::LeftButton);
  window->shareInnerBtn()->click();
  // Call 0 is the share with members above; call 1 creates the link.
  ASSERT_EQ(share.calls.size(), 2);
  // The id is 2 to the power of 40, which does not fit into 32 bits. This reply leads to call 2,
  // which fetches the code and password.
  share.answerJson(1, R"([{"id":1099511627776,"path":"/docs/旅行计划.txt"}])");
  share.answerJson(2, R"({"code":"Xy7Kq2","password":"8f3a"})");
  QApplication::processEvents();
  EXPECT_FALSE(window->headerView()->isVisible());
  EXPECT_EQ(window->linkResultField()->text(), "https://center.example/s/#/Xy7Kq2");
  EXPECT_EQ(window->linkCodeField()->text(), "提取码：8f3a");
  EXPECT_EQ(window->shareInnerBtn()->text(), "复制链接密码");
  // Link and code reach the clipboard when the reply arrives; the copy button has not been clicked
  // yet.
  EXPECT_EQ(clipboard.texts, QStringList{"链接：https://center.example/s/#/Xy7Kq2\n提取码：8f3a"});
  EXPECT_FALSE(testkit::saveScreenshot(window, "SettingShareFiles_result").isEmpty());

  // Sharing other files brings the same window forward in link mode.
  EXPECT_EQ(open({file("/docs/a.txt"), file("/docs/b.txt")}), window);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(window->viewModel()->mode(), ShareMode::Link);
  // The factory did not run again, but the member list is requested afresh for the new files.
  EXPECT_EQ(users.requests.size(), 2);
}

TEST_F(SettingShareFilesWindowTest, FilesOutsideTheUsersOwnSpaceOfferOnlyALinkAndNamesStayText) {
  // This path starts with public/ and not with a slash like /docs/ above, and that takes away the
  // choice of members.
  SettingShareFilesWindow *window = open({file("public/报告.pdf")});
  EXPECT_FALSE(window->friendBtn()->isVisible());
  users.answer(0, {user("1001", "<b>粗体</b>\n第二行")});
  QApplication::processEvents();
  const QList<SharedUserCollectionCell *> tiles = window->tiles();
  ASSERT_EQ(tiles.size(), 1);
  // A QLabel left on automatic format would render the tags as bold text; plain text shows them as
  // typed.
  EXPECT_EQ(tiles[0]->userNameLabel()->textFormat(), Qt::PlainText);
  EXPECT_FALSE(tiles[0]->userNameLabel()->text().contains('\n'));
}

}  // namespace
