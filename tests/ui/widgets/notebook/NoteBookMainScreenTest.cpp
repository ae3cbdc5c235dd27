// The notebook screen offscreen with a recording note store and the real
// sheets: the empty notebook, a list with a selection and the styled
// editor, the save prompt, the unlock sheet and the private tab
// (screenshots of each), and the list cell's two looks.
#include "ui/widgets/notebook/NoteBookMainScreen.h"

#include "fakes/FakeNoteBookPorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/AppEvents.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/ShellDialogs.h"
#include "ui/widgets/notebook/NoteBookListCell.h"
#include "ui/widgets/notebook/NoteBookSafeSettingView.h"

#include "utils/TzGuard.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

using notebookfakes::FakeNoteBookService;

QJsonArray someNotes() {
  return QJsonArray{
      QJsonObject{{"nid", "n1"}, {"title", "购物清单"}, {"update_at", 1700000000}},
      QJsonObject{{"nid", "n2"}, {"title", "周末计划：爬山、看电影、整理照片"}, {"update_at", 1699000000}},
      QJsonObject{{"nid", "n3"}, {"title", "Meeting notes"}, {"update_at", 0}},
  };
}

class NoteBookMainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserInfo user;
    user.setUserName(QStringLiteral("alice"));
    user.setSn(QStringLiteral("SN1"));
    session.record = user;
    session.stored = user;
    window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("window"));
    window->resize(1000, 640);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new NoteBookMainScreen(
        NoteBookServices{&notes, &dialogs, &toasts, &events, &session, &settings, window.get()}, &registry,
        window.get());
    layout->addWidget(screen);
    window->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    window.reset();
    QApplication::processEvents();
  }
  void loadSome() {
    notes.expectAndAnswer(QStringLiteral("list 0 "), someNotes());
    notes.expectAndAnswer(QStringLiteral("content n1"),
                          QStringLiteral("购物清单\n牛奶两盒\n全麦面包\n鸡蛋一打"));
    QApplication::processEvents();
  }

  FakeNoteBookService notes;
  testkit::RecordingToasts toasts;
  WindowRegistryCore registry;
  ShellDialogs dialogs{registry, toasts};
  AppEvents events;
  sessionfakes::FakeSessionFacts session;
  sessionfakes::FakeSettingsStore settings;
  std::unique_ptr<QWidget> window;
  NoteBookMainScreen *screen = nullptr;
};

TEST_F(NoteBookMainScreenTest, TheEmptyNotebook) {
  notes.expectAndAnswer(QStringLiteral("list 0 "), QJsonArray());
  QApplication::processEvents();
  EXPECT_EQ(screen->timeLabel->text(), QStringLiteral("创建一条新笔记"));
  EXPECT_TRUE(screen->titleLabel->text().isEmpty());
  for (QPushButton *b : {screen->operatPrivacyBtn, screen->downBtn, screen->deleBtn, screen->cancelBtn})
    EXPECT_TRUE(b->isHidden()) << b->objectName().toStdString();
  EXPECT_FALSE(screen->saveBtn->isHidden());
  EXPECT_FALSE(screen->normalBottomView->isHidden());
  EXPECT_TRUE(screen->privacyBottomView->isHidden());
  testkit::shoot(window.get(), QStringLiteral("NoteBookMainVC_empty"));

  QTest::keyClicks(screen->detailText, "first note");
  screen->saveBtn->click();
  EXPECT_EQ(notes.next(), QStringLiteral("create 0 first note"));
}

TEST_F(NoteBookMainScreenTest, AListWithASelectionAndTheStyledEditor) {
  testkit::TzGuard zone("Asia/Shanghai");  // the times below as a machine there shows them
  loadSome();
  EXPECT_EQ(screen->tableView->model()->rowCount(), 3);
  EXPECT_EQ(screen->titleLabel->text(), QStringLiteral("购物清单"));
  EXPECT_EQ(screen->timeLabel->text(), QStringLiteral("上次修改时间: 2023年11月15日 06:13"));
  EXPECT_EQ(screen->detailText->toPlainText(), QStringLiteral("购物清单\n牛奶两盒\n全麦面包\n鸡蛋一打"));
  EXPECT_EQ(screen->operatPrivacyBtn->text(), QStringLiteral("移入保险箱"));
  // The first line is the larger heading, the rest body text.
  const QTextDocument *doc = screen->detailText->document();
  QTextCursor head(doc->firstBlock());
  head.movePosition(QTextCursor::Right);
  QTextCursor body(doc->lastBlock());
  body.movePosition(QTextCursor::Right);
  EXPECT_EQ(head.charFormat().fontPointSize(), 18.0);
  EXPECT_EQ(body.charFormat().fontPointSize(), 14.0);
  EXPECT_FALSE(screen->viewModel()->isChange()) << "styling is no edit";
  testkit::shoot(window.get(), QStringLiteral("NoteBookMainVC_list"));

  // A click on the second row shows it.
  const QModelIndex second = screen->tableView->model()->index(1, 0);
  QTest::mouseClick(screen->tableView->viewport(), Qt::LeftButton, {},
                    screen->tableView->visualRect(second).center());
  EXPECT_EQ(notes.next(), QStringLiteral("content n2"));
  EXPECT_EQ(screen->titleLabel->text(), QStringLiteral("周末计划：爬山、看电影、整理照片"));
  EXPECT_TRUE(screen->detailText->toPlainText().isEmpty());
}

TEST_F(NoteBookMainScreenTest, TheSavePrompt) {
  loadSome();
  QTest::keyClicks(screen->detailText, "!");
  EXPECT_TRUE(screen->viewModel()->isChange());
  screen->addBtn->click();
  QApplication::processEvents();
  NotifyPanel *prompt = window->findChild<NotifyPanel *>();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->titleLabel->text(), QStringLiteral("修改未保存"));
  EXPECT_EQ(prompt->okBtn->text(), QStringLiteral("保存"));
  EXPECT_EQ(prompt->cancelBtn->text(), QStringLiteral("不保存"));
  testkit::shoot(prompt, QStringLiteral("NoteBookMainVC_savePrompt"));
  prompt->cancelBtn->click();
  QApplication::processEvents();
  EXPECT_TRUE(screen->viewModel()->isNew());
  EXPECT_TRUE(screen->detailText->toPlainText().isEmpty());
  EXPECT_EQ(notes.waiting(), 0);
}

TEST_F(NoteBookMainScreenTest, ANoteThatCannotBeOpenedTakesNoTyping) {
  notes.expectAndAnswer(QStringLiteral("list 0 "), someNotes());
  QApplication::processEvents();
  EXPECT_TRUE(screen->detailText->isReadOnly()) << "while the note's text is on its way";
  notes.fail();
  QApplication::processEvents();
  EXPECT_TRUE(screen->detailText->isReadOnly());
  EXPECT_EQ(screen->detailText->placeholderText(), QStringLiteral("无法打开此笔记"));
  QTest::keyClicks(screen->detailText, "typed over");
  EXPECT_TRUE(screen->detailText->toPlainText().isEmpty());
  screen->saveBtn->click();
  EXPECT_EQ(notes.waiting(), 0) << "nothing replaces the stored note";
  testkit::shoot(window.get(), QStringLiteral("NoteBookMainVC_notOpened"));
  // Cancel asks for the text again; once there it is edited as usual.
  screen->cancelBtn->click();
  notes.expectAndAnswer(QStringLiteral("content n1"), QStringLiteral("购物清单"));
  QApplication::processEvents();
  EXPECT_FALSE(screen->detailText->isReadOnly());
  screen->detailText->moveCursor(QTextCursor::End);
  QTest::keyClicks(screen->detailText, "!");
  EXPECT_EQ(screen->detailText->toPlainText(), QStringLiteral("购物清单!"));
}

TEST_F(NoteBookMainScreenTest, TheUnlockSheetAndThePrivateTab) {
  loadSome();
  screen->privacBtn->click();
  notes.expectAndAnswer(QStringLiteral("status"), QJsonObject{{"status", "mounted"}});
  QApplication::processEvents();
  NoteBookSafeSettingView *sheet = screen->unlockSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel->text(), QStringLiteral("账号: alice"));
  EXPECT_EQ(sheet->inputField->echoMode(), QLineEdit::Password);
  testkit::shoot(sheet, QStringLiteral("NoteBookSafeSettingView"));

  QTest::keyClicks(sheet->inputField, "12345");
  sheet->okBtn->click();
  EXPECT_EQ(toasts.calls(), QStringList{"makeToast NoteBookSafeSettingView 旧密码长度应该为6-20位"});
  EXPECT_EQ(notes.waiting(), 0);
  QTest::keyClicks(sheet->inputField, "6");
  QTest::keyClick(sheet->inputField, Qt::Key_Return);
  notes.expectAndAnswer(QStringLiteral("open 123456"));
  QApplication::processEvents();
  EXPECT_EQ(screen->unlockSheet(), nullptr);
  notes.expectAndAnswer(
      QStringLiteral("list 4 "),
      QJsonArray{QJsonObject{{"nid", "p1"}, {"title", "银行卡备忘"}, {"update_at", 1702000000}}});
  notes.expectAndAnswer(QStringLiteral("content p1"), QStringLiteral("银行卡备忘\n只记下后四位"));
  QApplication::processEvents();
  EXPECT_TRUE(screen->normalBottomView->isHidden());
  EXPECT_FALSE(screen->privacyBottomView->isHidden());
  EXPECT_EQ(screen->operatPrivacyBtn->text(), QStringLiteral("移出保险箱"));
  testkit::shoot(window.get(), QStringLiteral("NoteBookMainVC_private"));
}

TEST(NoteBookListCellTest, SelectedAndPlainLooks) {
  testkit::TzGuard zone("Asia/Shanghai");  // the times below as a machine there shows them
  NoteBookListCell cell;
  cell.resize(280, NoteBookListCell::kHeight);
  NoteBookListModel note;
  note.title = QStringLiteral("读书笔记");
  note.update_at = 0;
  cell.setModel(note);
  EXPECT_EQ(cell.timeLabel->text(), QStringLiteral("1970-01-01 08:00"));
  EXPECT_FALSE(cell.titleLabel->styleSheet().contains(QStringLiteral("219,186,146")));
  note.is_select = true;
  cell.setModel(note);
  EXPECT_TRUE(cell.titleLabel->styleSheet().contains(QStringLiteral("219,186,146")));
  EXPECT_TRUE(cell.backView->styleSheet().contains(QStringLiteral("243,243,243")));
  NoteBookListModel untitled;
  cell.setModel(untitled);
  EXPECT_EQ(cell.titleLabel->text(), QStringLiteral("未知名称"));
}

}  // namespace
