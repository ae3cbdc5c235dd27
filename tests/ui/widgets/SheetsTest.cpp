// The confirmation and input sheets, and the sheet services made of them.
#include "ui/widgets/FieldPanel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/ShellDialogs.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace {

// Gives each test a registry with a home window in front, which carries the sheets and whose title
// buttons show whether a sheet is up.
class SheetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global info outlives a single test, so it is reset before and after: nothing left by an
    // earlier test reaches this one, and nothing from here reaches the next.
    DRVGlobalInfo::reset();
    home = new HomeWindow(&registry);
    home->bringToFront();
  }
  void TearDown() override { DRVGlobalInfo::reset(); }

  // A confirmation sheet on the home window; the return code lands in code.
  NotifyPanel *confirm(bool haveCancel, std::optional<int> *code) {
    auto *panel = new NotifyPanel(home, &registry);
    panel->loadWithTitle(QStringLiteral("提示"), QStringLiteral("确定删除这3个文件吗？"), haveCancel);
    // The code stays empty until the sheet ends, which keeps "not answered yet" apart from the 0
    // of a cancel. The variable behind the pointer must live as long as the sheet can answer.
    panel->beginSheet([code](int c) { *code = c; });
    return panel;
  }

  WindowRegistryCore registry;
  HomeWindow *home = nullptr;  // owned by the registry
  testkit::RecordingToasts toasts;
};

TEST_F(SheetsTest, ConfirmationEndsWithOneForOkAndZeroForCancel) {
  struct Case {
    const char *what;
    std::function<void(NotifyPanel *)> act;
    int code;
  };
  // Escape has to count as a cancel, so it shares the code 0 with the cancel button.
  const Case cases[] = {
      {"OK button", [](NotifyPanel *p) { p->okBtn->click(); }, 1},
      {"cancel button", [](NotifyPanel *p) { p->cancelBtn->click(); }, 0},
      {"Escape", [](NotifyPanel *p) { QTest::keyClick(p, Qt::Key_Escape); }, 0},
  };
  for (const Case &c : cases) {
    std::optional<int> code;
    // A QPointer, because the panel is deleted after it ends and a plain pointer would then
    // dangle.
    QPointer<NotifyPanel> panel = confirm(true, &code);
    EXPECT_TRUE(panel->isVisible()) << c.what;
    EXPECT_TRUE(panel->isModal());
    EXPECT_FALSE(home->titleButtonsShown()) << "hidden while the sheet is up";
    c.act(panel);
    // An empty optional is not equal to 0, so a sheet that never answered fails the cancel cases
    // too.
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_TRUE(home->titleButtonsShown()) << c.what;
    // The deletion comes later than the click, so the event loop has to run before the pointer
    // turns null.
    EXPECT_TRUE(testkit::waitUntil([&] { return panel.isNull(); })) << "each panel is used once";
  }
}

// A title naming a file of any length keeps to the sheet's header.
TEST_F(SheetsTest, ALongTitleEndsAtTheHeaderAndShowsWholeInItsTooltip) {
  // 10002 characters, far more than a 400 pixel header can hold in any readable font.
  const QString title = QStringLiteral("删除") + QString(10000, QLatin1Char('x'));
  auto *panel = new NotifyPanel(home, &registry);
  panel->loadWithTitle(title, QStringLiteral("确定删除吗？"), true);
  std::optional<int> code;
  panel->beginSheet([&code](int c) { code = c; });
  QCoreApplication::processEvents();
  EXPECT_EQ(panel->width(), 400);
  EXPECT_LE(panel->titleLabel->width(), 400);
  // The label may shorten what it draws, but the tooltip must keep the full title, since it is the
  // only place left to read it.
  EXPECT_EQ(panel->titleLabel->toolTip(), title);
  EXPECT_FALSE(panel->grab().isNull());
  testkit::saveScreenshot(panel, QStringLiteral("NotifyPanel-long-title"));
  panel->cancelBtn->click();
  EXPECT_EQ(code, 0);
}

TEST_F(SheetsTest, ConfirmationWithoutCancelShowsOkAloneAtTen) {
  std::optional<int> code;
  NotifyPanel *panel = confirm(false, &code);
  // isHidden tells whether the button itself was hidden, whatever the state of the sheet around
  // it.
  EXPECT_TRUE(panel->cancelBtn->isHidden());
  // With one button the OK button moves to its own fixed position instead of keeping the place it
  // has beside a cancel button.
  EXPECT_EQ(panel->okBtnX(), NotifyPanel::kSingleButtonOkX);
  testkit::saveScreenshot(panel, QStringLiteral("NotifyPanel-ok-only"));
  panel->okBtn->click();
  EXPECT_EQ(code, 1);
}

TEST_F(SheetsTest, NestedSheetsGiveTheButtonsBackWhenTheLastEnds) {
  std::optional<int> first;
  std::optional<int> second;
  NotifyPanel *a = confirm(true, &first);
  NotifyPanel *b = confirm(true, &second);
  testkit::saveScreenshot(b, QStringLiteral("NotifyPanel"));
  EXPECT_NE(a, b);
  b->okBtn->click();
  // The inner sheet has ended but the outer one is still up. A plain on/off switch would bring the
  // buttons back too early here.
  EXPECT_FALSE(home->titleButtonsShown());
  a->cancelBtn->click();
  EXPECT_TRUE(home->titleButtonsShown());
  // Each sheet answers its own callback: the outer was cancelled and the inner accepted, and
  // neither code reaches the other's variable.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(SheetsTest, ConfirmationWithoutAHomeWindowLeavesButtonsAlone) {
  // A second registry that holds only the sign-in window, so the fixture's home window cannot be
  // found through it.
  WindowRegistryCore empty;
  auto *signIn = new SignInWindow(&empty);
  signIn->bringToFront();
  std::optional<int> code;
  auto *panel = new NotifyPanel(signIn, &empty);
  panel->loadWithTitle(QStringLiteral("提示"), QStringLiteral("消息"));
  panel->beginSheet([&](int c) { code = c; });
  panel->okBtn->click();
  EXPECT_EQ(code, 1);
  // The title buttons are hidden only on a home window; ending a sheet elsewhere must leave this
  // window's buttons as they were.
  EXPECT_TRUE(signIn->titleButtonsShown());
}

class FieldPanelTest : public SheetsTest {
 protected:
  FieldPanel *open(bool secure, std::optional<QString> text = std::nullopt) {
    auto *panel = new FieldPanel(home, &registry, &toasts);
    panel->setIsSecurity(secure);
    // Both lists grow together, one entry for each accepted OK. The text is read inside the
    // callback, so it is the value at the moment of acceptance.
    panel->setCallback([this, panel](int code) {
      callbacks << code;
      accepted << panel->textValue();
    });
    panel->loadWithTitle(QStringLiteral("新建文件夹"), QStringLiteral("请输入文件夹名称"), text,
                         QStringLiteral("文件夹名称"));
    // This handler is separate from the callback above: after an accepted OK the tests still find
    // the sheet open, and they dismiss it themselves.
    panel->beginSheet([panel] { panel->dismiss(); });
    return panel;
  }
  QList<int> callbacks;
  QStringList accepted;
};

TEST_F(FieldPanelTest, TypingDropsATrailingSlashOrDot) {
  struct Case {
    const char *what;
    std::optional<QString> prefill;
    std::function<void(QLineEdit *)> act;
    QString result;
  };
  // The filter looks at the end of the text after each change, not at the whole text. Typing a.b
  // gives "a", then "a." cut back to "a", then "ab"; a dot or slash that arrives with more text
  // behind it stays.
  const Case cases[] = {
      {"typing a/", {}, [](QLineEdit *f) { QTest::keyClicks(f, QStringLiteral("a/")); }, QStringLiteral("a")},
      {"typing a.b key by key",
       {},
       [](QLineEdit *f) { QTest::keyClicks(f, QStringLiteral("a.b")); },
       QStringLiteral("ab")},
      {"deleting the b of a.b", QStringLiteral("a.b"),
       [](QLineEdit *f) {
         // Moves the cursor to the end without selecting, so Backspace removes just the b. That
         // leaves "a.", whose dot is now last and is dropped.
         f->end(false);
         QTest::keyClick(f, Qt::Key_Backspace);
       },
       QStringLiteral("a")},
      {"pasting a/b",
       {},
       [](QLineEdit *f) {
         // A paste is one change that ends in b, so the slash in the middle is never last and
         // survives.
         QApplication::clipboard()->setText(QStringLiteral("a/b"));
         QTest::keyClick(f, Qt::Key_V, Qt::ControlModifier);
       },
       QStringLiteral("a/b")},
  };
  for (const Case &c : cases) {
    FieldPanel *panel = open(false, c.prefill);
    c.act(panel->inputField);
    EXPECT_EQ(panel->textValue(), c.result) << c.what;
    // Closes this panel before the next case opens its own, and adds a cancel to those the final
    // check covers.
    panel->cancelAction();
  }
  EXPECT_TRUE(callbacks.isEmpty()) << "cancel never calls the callback";
}

TEST_F(FieldPanelTest, ReturnIsOkAndAnEmptyFieldIsRefusedWithAToast) {
  FieldPanel *panel = open(false);
  QTest::keyClick(panel->inputField, Qt::Key_Return);
  EXPECT_TRUE(callbacks.isEmpty());
  // The recorded line holds the call, the view it was aimed at and the message, so a toast sent to
  // another view would fail here.
  EXPECT_EQ(toasts.calls(), QStringList{QStringLiteral("makeToast childContainerView 禁止为空")});
  panel->okBtn->click();
  EXPECT_EQ(toasts.calls().size(), 2) << "the button behaves the same";
  // The text is not trimmed before the empty check, so three spaces are accepted where no text was
  // refused.
  QTest::keyClicks(panel->inputField, QStringLiteral("   "));
  QTest::keyClick(panel->inputField, Qt::Key_Return);
  // Exactly one entry: the two refused attempts before it added none.
  EXPECT_EQ(callbacks, QList<int>{1}) << "spaces are characters";
  EXPECT_TRUE(panel->isVisible()) << "the sheet stays until the caller dismisses it";
  EXPECT_FALSE(home->titleButtonsShown());
  testkit::saveScreenshot(panel, QStringLiteral("FieldPanel"));
  // The title buttons return with the dismissal, not with the accepted OK.
  panel->dismiss();
  EXPECT_TRUE(home->titleButtonsShown());
}

TEST_F(FieldPanelTest, SecureModeReadsTheSecureFieldAndDoesNotFilterIt) {
  FieldPanel *panel = open(true);
  EXPECT_TRUE(panel->inputField->isHidden());
  EXPECT_FALSE(panel->securityInputField->isHidden());
  // The plain field would turn these keys into "pass", dropping the dot and the slash as each
  // becomes the last character. A password has to arrive unchanged.
  QTest::keyClicks(panel->securityInputField, QStringLiteral("pa.ss/"));
  EXPECT_EQ(panel->textValue(), QStringLiteral("pa.ss/"));
  QTest::keyClick(panel->securityInputField, Qt::Key_Return);
  EXPECT_EQ(accepted, QStringList{QStringLiteral("pa.ss/")});
  panel->dismiss();
}

TEST_F(FieldPanelTest, WithoutAHomeScreenTheEmptyToastShowsNowhere) {
  WindowRegistryCore empty;
  auto *signIn = new SignInWindow(&empty);
  signIn->bringToFront();
  auto *panel = new FieldPanel(signIn, &empty, &toasts);
  panel->setCallback([this](int c) { callbacks << c; });
  panel->loadWithTitle(QStringLiteral("t"), QStringLiteral("m"), std::nullopt, std::nullopt);
  panel->beginSheet([panel] { panel->dismiss(); });
  // The field is empty, so OK is refused as before. With no home screen to show it on, the toast
  // is left out, but the callback still must not run.
  panel->okAction();
  EXPECT_TRUE(toasts.calls().isEmpty());
  EXPECT_TRUE(callbacks.isEmpty());
  panel->dismiss();
}

// A sheet is a frameless window that draws its own edge: a window manager's
// title bar would otherwise sit over the grey header and its title, and a
// white sheet without an edge melts into the white window behind it.
TEST_F(FieldPanelTest, SheetsHaveNoWindowFrameAndDrawTheirOwnEdge) {
  std::optional<int> code;
  NotifyPanel *notify = confirm(true, &code);
  FieldPanel *field = open(false);
  // Both sheet types are reduced to the same three pointers, so one loop holds them to the same
  // rules.
  const struct {
    QDialog *sheet;
    QFrame *header;
    QLabel *title;
  } sheets[] = {{notify, notify->headerView, notify->titleLabel},
                {field, field->headerView, field->titleLabel}};
  for (const auto &c : sheets) {
    SCOPED_TRACE(c.sheet->objectName().toStdString());
    ASSERT_TRUE(c.sheet->isVisible());
    EXPECT_TRUE(c.sheet->isWindow());
    EXPECT_TRUE(c.sheet->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The edge is one pixel wide, so the header starts at (1, 1) and not at the corner, where it
    // would paint over the edge.
    EXPECT_EQ(c.header->geometry().topLeft(), QPoint(1, 1)) << "the header sits inside the edge";
    EXPECT_TRUE(c.header->rect().contains(c.title->geometry()));
    // The visible region leaves out whatever a sibling covers, so it equals the full rectangle
    // only if nothing overlaps the title.
    EXPECT_EQ(c.title->visibleRegion(), QRegion(c.title->rect())) << "nothing covers the title";
    const QImage shot = c.sheet->grab().toImage();
    const QColor edge(204, 204, 204);
    // The middle of each of the four sides. Pixels count from 0, so the right and bottom edges are
    // at width - 1 and height - 1.
    for (const QPoint at : {QPoint(0, shot.height() / 2), QPoint(shot.width() - 1, shot.height() / 2),
                            QPoint(shot.width() / 2, 0), QPoint(shot.width() / 2, shot.height() - 1)})
      EXPECT_EQ(shot.pixelColor(at), edge) << at.x() << "," << at.y();
    // A few pixels above the bottom edge the sheet is white again, so the grey belongs to a thin
    // line and not to the background.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 4), QColor(Qt::white));
  }
  testkit::saveScreenshot(notify, QStringLiteral("NotifyPanel-edge"));
  testkit::saveScreenshot(field, QStringLiteral("FieldPanel-edge"));
  notify->okBtn->click();
  field->cancelBtn->click();
}

TEST_F(SheetsTest, ShellDialogsFindACarrierAndAnswerOnce) {
  ShellDialogs dialogs(registry, toasts);
  QList<int> codes;
  // No window is passed here; the result is true only when a window to carry the sheet was found.
  ASSERT_TRUE(dialogs.beginSheet(QStringLiteral("提示"), QStringLiteral("设备已休眠"), false,
                                 [&](int c) { codes << c; }));
  auto *panel = home->findChild<NotifyPanel *>();
  ASSERT_NE(panel, nullptr) << "the home window carries it when nothing is active";
  EXPECT_TRUE(panel->cancelBtn->isHidden());
  panel->okBtn->click();
  EXPECT_EQ(codes, QList<int>{1});

  QString seen;
  ASSERT_TRUE(dialogs.input(
      home->homeScreen(),
      InputRequest{QStringLiteral("重命名"), QString(), QStringLiteral("旧名"), std::nullopt, false},
      [&](InputSheet &sheet) {
        seen = sheet.textValue();
        // The handler receives the sheet itself and has to close it, after reading the text it
        // needs.
        sheet.dismiss();
      }));
  auto *field = home->findChild<FieldPanel *>();
  ASSERT_NE(field, nullptr);
  // The field is prefilled with the old name, so Return is accepted without any typing.
  QTest::keyClick(field->inputField, Qt::Key_Return);
  EXPECT_EQ(seen, QStringLiteral("旧名"));

  // An alert names its buttons.
  ASSERT_TRUE(
      dialogs.confirm(home->homeScreen(),
                      ConfirmRequest{QStringLiteral("提示"), QStringLiteral("登录失效，请退出重新登录"), true,
                                     QStringLiteral("重新登录"), QStringLiteral("稍后")},
                      [&](int c) { codes << c; }));
  const QList<NotifyPanel *> panels = home->findChildren<NotifyPanel *>();
  ASSERT_FALSE(panels.isEmpty());
  // The first panel may still be waiting for its deletion. New children are appended, so the last
  // one is the alert just opened.
  NotifyPanel *named = panels.last();
  EXPECT_EQ(named->okBtn->text(), QStringLiteral("重新登录"));
  EXPECT_EQ(named->cancelBtn->text(), QStringLiteral("稍后"));
  named->okBtn->click();
  // One entry from the first sheet and one from this alert: new button texts do not change the
  // codes.
  EXPECT_EQ(codes, (QList<int>{1, 1}));

  // With the home window closed and an empty registry, no window is left to carry a sheet.
  home->closeWindow();
  WindowRegistryCore none;
  ShellDialogs nowhere(none, toasts);
  // Another active window of the application could still carry the sheet, so the check runs only
  // without one. confirm must then return false and never call its handler.
  if (!QApplication::activeWindow())
    EXPECT_FALSE(nowhere.confirm(nullptr, ConfirmRequest{}, [](int) { ADD_FAILURE() << "never answers"; }));
}

}  // namespace
