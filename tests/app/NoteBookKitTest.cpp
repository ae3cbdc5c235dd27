// The notebook end to end in the home window on the demo device: a note is
// created, edited, found by a search and deleted; a note moves into the
// private area, is opened there with the safe-box password, edited and
// saved, and moves back out. No file under the client's folders ever holds
// a private note's text, and neither the password nor that text reaches the
// log.
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/LogCapture.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/apps/AppListScreen.h"
#include "ui/widgets/apps/AppListTipsScreen.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/notebook/NoteBookMainScreen.h"
#include "ui/widgets/notebook/NoteBookSafeSettingView.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

namespace NoteBookKitTestFile {  // own names in a unity batch

namespace {

// One upper bound for the waits of the journey, the sign-in included. A wait that runs out shows
// as a false result, which the ASSERT around it turns into the end of the test.
constexpr int kWaitMs = 30000;
const QString kPassword = QStringLiteral("box-pass-9");
// Kept free of line breaks, so a stored copy of the note that escapes its breaks, as JSON does,
// still holds these bytes in one piece.
const QByteArray kSecretLine = "the vault code is 7213";

// The notes of an area as the device holds them: title by nid.
QMap<QString, QString> deviceNotes(demotest::DemoDeviceHarness &demo, const QString &session, int area) {
  // Asks the device directly, past the client, so the answer does not depend on what the screen
  // shows. It asks once and does not wait: call it only after the client's own change has been
  // seen to finish.
  const QJsonObject reply =
      demo.call("/drvapi/v1/app/note", QStringLiteral("list"), {{QStringLiteral("area"), area}}, session);
  // Keyed by nid, so two notes with the same title stay two entries and a duplicate shows up in
  // values(). A reply without a data array gives an empty map.
  QMap<QString, QString> out;
  for (const QJsonValue &entry : reply.value(QStringLiteral("data")).toArray())
    out.insert(entry[QStringLiteral("nid")].toString(), entry[QStringLiteral("title")].toString());
  return out;
}

// Every file under root whose bytes hold needle.
QStringList filesHolding(const QString &root, const QByteArray &needle) {
  QStringList out;
  // Without the Hidden filter dot files would be passed over, and without Subdirectories only the
  // top folder would be looked at.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) out << file.fileName();
  }
  return out;
}

// Drives the notebook through its widgets and view model. Both pointers are borrowed, so it must
// not be used after the home window is gone. The window is needed besides the screen because
// confirmations are looked up among the window's children.
class NoteBookJourney {
 public:
  NoteBookJourney(HomeWindow *home, NoteBookMainScreen *screen) : m_home(home), m_screen(screen) {}

  NoteBookMainViewModel &vm() { return *m_screen->viewModel(); }
  bool settled() {
    return testkit::waitUntil([&] { return !m_screen->viewModel()->isChange(); }, kWaitMs);
  }
  // Waits for the screen to show a note with this title and its text.
  bool shows(const QString &title, const QString &text) {
    // The text box holds the text as soon as write() sets it, and an edit below the first line
    // leaves the title as it was. For a save from "Groceries\nmilk" to "Groceries\nmilk\nbread"
    // only selected().detail can still differ, so it is what ties the wait to the view model's
    // note.
    return testkit::waitUntil(
        [&] {
          return vm().titleText() == title && m_screen->detailText->toPlainText() == text &&
                 vm().selected().detail == text;
        },
        kWaitMs);
  }
  // Replaces the whole text, the title line included. The tests click saveBtn afterwards to save
  // it.
  void write(const QString &text) { m_screen->detailText->setPlainText(text); }
  // Answers the visible confirmation titled title.
  bool answer(const QString &title, bool ok) {
    NotifyPanel *panel = nullptr;
    // The result of the wait is not needed, since panel stays null when it runs out. Hidden panels
    // are skipped, as one from an earlier question may still be a child of the window.
    testkit::waitUntil(
        [&] {
          for (NotifyPanel *p : m_home->findChildren<NotifyPanel *>())
            if (p->isVisible() && p->titleLabel->text() == title) panel = p;
          return panel != nullptr;
        },
        kWaitMs);
    if (!panel) return false;
    (ok ? panel->okBtn : panel->cancelBtn)->click();
    // True means only that the button was clicked. What the answer sets off must be waited for
    // separately, for example with listed().
    return true;
  }
  // The row holds only for the list as it is now, so look it up right before clickRow(). The first
  // match wins, and -1 means the current tab or search does not list the title.
  int rowOf(const QString &title) {
    for (int row = 0; row < vm().notes().size(); ++row)
      if (vm().notes().at(row).title == title) return row;
    return -1;
  }
  bool listed(const QStringList &titles) {
    return testkit::waitUntil(
        [&] {
          // Both sides are sorted, so order does not matter but number does: Plans, Groceries
          // matches {"Groceries", "Plans"}, while Groceries twice does not match {"Groceries"}. A
          // note without a title counts as an empty string.
          QStringList seen;
          for (const NoteBookListModel &n : vm().notes()) seen << n.title.value_or(QString());
          seen.sort();
          QStringList want = titles;
          want.sort();
          return seen == want;
        },
        kWaitMs);
  }

 private:
  HomeWindow *m_home;
  NoteBookMainScreen *m_screen;
};

TEST(NoteBookKitTest, NotesAreWrittenFoundMovedThroughThePrivateAreaAndDeleted) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo(
      std::map<QString, QString>{{QStringLiteral("notes"), QStringLiteral("off")}});
  testkit::FakeHttpServer center;
  // Puts the downloads under the sandbox root, the tree that is searched for the private text at
  // the end.
  DRVUserDefault::setDownloadPathSetting(sandbox.root() + QStringLiteral("/downloads/"));
  // A fatal failure inside a helper only leaves the helper; this wrapper makes it end the test
  // too. The session read next depends on the sign-in.
  ASSERT_NO_FATAL_FAILURE(signInForHome(center, demo.device().baseUrl(), kWaitMs));
  const QString session = DRVGlobalInfo::getGlobalUserInfo()->session().value_or(QString());
  // The safe box set up and opened on the device.
  QJsonArray qna;
  for (const char *qid : {"1", "2", "3"})
    qna.append(QJsonObject{{QStringLiteral("qid"), qid}, {QStringLiteral("answer"), QStringLiteral("答案")}});
  ASSERT_TRUE(demo.call("/drvapi/v1/file", QStringLiteral("safebox"),
                        {{QStringLiteral("cmd"), QStringLiteral("setup")},
                         {QStringLiteral("passwd"), kPassword},
                         {QStringLiteral("qna"), qna}},
                        session)
                  .value(QStringLiteral("result"))
                  .toBool());
  testkit::LogCapture log;

  ClientApp::Options options = sandboxOptions(sandbox);
  {
    // The block destroys the client before the closing checks, so what it writes or logs while
    // shutting down is covered as well.
    ClientApp client(options);
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    controller->viewModel().showApps();
    // The notebook is a tool of the apps page.
    auto *page = qobject_cast<AppListTipsScreen *>(controller->viewModel().child(HomeChild::AppList));
    ASSERT_NE(page, nullptr);
    // Picked by type rather than by place or caption. If no section has the tool, nothing is
    // tapped and the wait below fails.
    for (const AppListSection &section : page->toolsList()->viewModel()->sections())
      for (const AppListRecord &tool : section)
        if (tool->type == AppToolKind::Notebook) page->toolsList()->viewModel()->tapTool(tool);
    NoteBookMainScreen *screen = nullptr;
    // The lambda stores the screen it finds, which is how the pointer outlives the wait.
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return (screen = home->findChild<NoteBookMainScreen *>()) && screen->isVisible(); }, kWaitMs))
        << "the apps mode shows the notebook";
    NoteBookJourney j(home, screen);
    ASSERT_TRUE(testkit::waitUntil([&] { return j.vm().isNew(); }, kWaitMs)) << "an empty store: a new note";
    testkit::shoot(home, QStringLiteral("HomeWindow_notebookEmpty"));

    // Create, then edit.
    j.write(QStringLiteral("Groceries\nmilk"));
    screen->saveBtn->click();
    ASSERT_TRUE(j.shows(QStringLiteral("Groceries"), QStringLiteral("Groceries\nmilk")));
    EXPECT_FALSE(j.vm().isNew()) << "the create ended the new-note state";
    j.write(QStringLiteral("Groceries\nmilk\nbread"));
    screen->saveBtn->click();
    ASSERT_TRUE(j.shows(QStringLiteral("Groceries"), QStringLiteral("Groceries\nmilk\nbread")));
    // Area 0 holds the ordinary notes and area 4, asked further down, the private ones. A save
    // that created a note would give Groceries twice here.
    ASSERT_EQ(deviceNotes(demo, session, 0).values(), QStringList{"Groceries"})
        << "an update, no second note";

    // A second note, then a search that finds one.
    screen->addBtn->click();
    j.write(QStringLiteral("Plans\nhike on Saturday"));
    screen->saveBtn->click();
    ASSERT_TRUE(j.shows(QStringLiteral("Plans"), QStringLiteral("Plans\nhike on Saturday")));
    ASSERT_TRUE(j.listed({"Groceries", "Plans"}));
    // The word stands only in the body of Groceries, so a search over titles alone would find
    // nothing.
    screen->searchText->setText(QStringLiteral("bread"));
    QTest::keyClick(screen->searchText, Qt::Key_Return);
    ASSERT_TRUE(j.listed({"Groceries"}));
    // The empty search brings back the full list, which rowOf() needs to find its rows.
    screen->searchText->setText(QString());
    QTest::keyClick(screen->searchText, Qt::Key_Return);
    ASSERT_TRUE(j.listed({"Groceries", "Plans"}));

    // Groceries into the private area: the status, then the confirmation.
    j.vm().clickRow(j.rowOf(QStringLiteral("Groceries")));
    ASSERT_TRUE(j.shows(QStringLiteral("Groceries"), QStringLiteral("Groceries\nmilk\nbread")));
    // The same button moves a note either way; the title of the confirmation tells which move is
    // being asked about.
    screen->operatPrivacyBtn->click();
    ASSERT_TRUE(j.answer(QStringLiteral("移入保险箱"), true));
    ASSERT_TRUE(j.listed({"Plans"}));
    EXPECT_EQ(deviceNotes(demo, session, 4).values(), QStringList{"Groceries"});

    // The private tab asks for the password once, then lists the note.
    screen->privacBtn->click();
    ASSERT_TRUE(testkit::waitUntil([&] { return screen->unlockSheet() != nullptr; }, kWaitMs));
    QTest::keyClicks(screen->unlockSheet()->inputField, kPassword);
    screen->unlockSheet()->okBtn->click();
    // No row is clicked here: after the unlock the tab is expected to open its only note by
    // itself.
    ASSERT_TRUE(j.shows(QStringLiteral("Groceries"), QStringLiteral("Groceries\nmilk\nbread")));
    EXPECT_TRUE(j.vm().isPrivacy());
    EXPECT_TRUE(testkit::waitUntil([&] { return screen->unlockSheet() == nullptr; }, kWaitMs));
    // The secret line first enters the note here, inside the private area, so no earlier save of
    // the ordinary note can have left it on disk.
    const QString privateText = QStringLiteral("Groceries\nmilk\nbread\n") + QString::fromUtf8(kSecretLine);
    j.write(privateText);
    screen->saveBtn->click();
    ASSERT_TRUE(j.shows(QStringLiteral("Groceries"), privateText));
    testkit::shoot(home, QStringLiteral("HomeWindow_notebookPrivate"));

    // And back out.
    screen->operatPrivacyBtn->click();
    ASSERT_TRUE(j.answer(QStringLiteral("移出保险箱"), true));
    // With its only note gone, the private tab falls back to the new-note state, as the empty
    // store did at the start.
    ASSERT_TRUE(testkit::waitUntil([&] { return j.vm().isNew() && j.vm().notes().isEmpty(); }, kWaitMs));
    // listed() reads the tab being shown, so the switch has to come before the check.
    screen->normalBtn->click();
    ASSERT_TRUE(j.listed({"Groceries", "Plans"}));
    EXPECT_TRUE(deviceNotes(demo, session, 4).isEmpty());

    // Delete Plans.
    j.vm().clickRow(j.rowOf(QStringLiteral("Plans")));
    ASSERT_TRUE(j.shows(QStringLiteral("Plans"), QStringLiteral("Plans\nhike on Saturday")));
    screen->deleBtn->click();
    ASSERT_TRUE(j.answer(QStringLiteral("删除笔记"), true));
    ASSERT_TRUE(j.listed({"Groceries"}));
    EXPECT_EQ(deviceNotes(demo, session, 0).values(), QStringList{"Groceries"});
  }
  // The search starts at the sandbox root, so it takes in the downloads folder as well.
  EXPECT_EQ(filesHolding(sandbox.root(), kSecretLine), QStringList()) << "a private note's text on disk";
  EXPECT_FALSE(log.all().contains(kPassword)) << "the password in the log";
  EXPECT_FALSE(log.all().contains(QString::fromUtf8(kSecretLine))) << "a private note in the log";
}

}  // namespace

}  // namespace NoteBookKitTestFile
