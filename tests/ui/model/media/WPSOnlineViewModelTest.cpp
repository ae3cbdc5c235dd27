// The document window's logic over recorded device requests and downloads
// into a temporary folder, a hand-run executor, a tip sheet and an opener
// that record.
#include "fakes/FakeExecutor.h"
#include "fakes/FakeMediaPorts.h"
#include "fakes/MediaFixtures.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/media/WPSOnlineViewModel.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Runs a document window's logic through preview, opening on the desktop and online editing, with
// the device, desktop, tip sheet and threads replaced by fakes. Loading a file records a download
// that waits until a test answers it; the executor then runs the decoding, and the resulting
// signals are collected in m_shown as "html", "file" or "editor" entries. Online editing is a
// chain of two requests, first for the file's id and then for the editor's address, both answered
// by hand. Navigation calls made by the tests play the web view's progress, which drives the
// spinner and the error label in look().
FileAttributeInfoPtr document(const QString &name, const QString &folder = QStringLiteral("/docs")) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fileName = name;
  f->fullName = folder + QLatin1Char('/') + name;
  return f;
}

// Copies go to a "user" folder inside the temporary one, so a file that lands outside it shows up
// next to it.
class WPSOnlineViewModelTest : public ::testing::Test {
 protected:
  WPSOnlineViewModelTest() {
    QDir(m_dir.path()).mkpath(QStringLiteral("user"));
    m_documents.folder = m_dir.filePath(QStringLiteral("user"));
    // This name is what the recorded toasts carry as their target.
    m_window.setObjectName(QStringLiteral("window"));
    m_vm.setContainer(&m_window);
    // The three signals write to one list with a prefix, so a test can check what was shown, how,
    // and in which order.
    QObject::connect(&m_vm, &WPSOnlineViewModel::showHtml,
                     [this](const QString &html) { m_shown << "html " + html; });
    QObject::connect(&m_vm, &WPSOnlineViewModel::showLocalFile,
                     [this](const QString &path) { m_shown << "file " + path; });
    QObject::connect(&m_vm, &WPSOnlineViewModel::showEditor,
                     [this](const QUrl &url) { m_shown << "editor " + url.toString(); });
  }
  // Answers the download and runs the decoding.
  void answerDownload(std::optional<QByteArray> content) {
    // Passing nullopt plays a download that failed.
    ASSERT_TRUE(m_documents.answerDownload(std::move(content)));
    m_executor.runBackground();
    m_executor.runMain();
  }
  QString local(const QString &name) const { return m_documents.folder + QLatin1Char('/') + name; }
  // Undefined data plays a failed request and reaches the callback as nullopt; a JSON null would
  // be passed on as a real value.
  void answerDetails(const QJsonValue &data) {
    ASSERT_FALSE(m_documents.details.isEmpty());
    // Taken off the list before its callback runs, so a request made by the callback is not mixed
    // up with this one.
    auto request = m_documents.details.takeFirst();
    request.done(data.isUndefined() ? std::nullopt : std::optional<QJsonValue>(data), QStringLiteral("text"));
  }
  // Works like answerDetails, for the second request of the chain.
  void answerEditor(const QJsonValue &data) {
    ASSERT_FALSE(m_documents.editors.isEmpty());
    auto request = m_documents.editors.takeFirst();
    request.done(data.isUndefined() ? std::nullopt : std::optional<QJsonValue>(data), QStringLiteral("text"));
  }
  // Starts online editing with the tip ticked off.
  void editWithoutTip() {
    // The setting stays off for the rest of the test, so later taps skip the sheet as well.
    m_documents.tip = false;
    m_vm.tapOnlineEdit();
  }

  // Removes the folder with all copies in it when the test ends.
  QTemporaryDir m_dir;
  mediafakes::FakeMediaFiles m_files;
  mediafakes::FakeDocumentFiles m_documents;
  mediafakes::RecordingFileOpener m_opener;
  mediafakes::FakeTipSheet m_tips;
  testkit::FakeExecutor m_executor;
  testkit::RecordingToasts m_toasts;
  QObject m_window;
  // Built from the addresses of the fakes above, so it has to be declared after them.
  WPSOnlineViewModel m_vm{{&m_files, &m_documents, &m_opener, &m_tips, &m_executor, &m_toasts}};
  QStringList m_shown;
};

TEST_F(WPSOnlineViewModelTest, TextIsDownloadedDecodedAndShownAsEscapedHtml) {
  m_vm.loadFileWithFile(document(QStringLiteral("Notes.TXT")));
  EXPECT_EQ(m_vm.look().title, QStringLiteral("Notes.TXT"));
  EXPECT_EQ(m_vm.look().editTitle, QStringLiteral("在线编辑"));
  // The web view stays hidden until a navigation finishes.
  EXPECT_FALSE(m_vm.look().webShown);
  ASSERT_EQ(m_documents.downloads.size(), 1);
  EXPECT_EQ(
      m_documents.downloads.first().address,
      QStringLiteral(
          "http://device/drvapi/file/download?path=%2Fdocs%2FNotes.TXT&action=open&client=ios&session=S"));
  EXPECT_EQ(m_documents.downloads.first().localPath, local(QStringLiteral("Notes.TXT")));
  // The markup in the file must come out as visible text, so the page cannot run it.
  answerDownload(QByteArray("<script>document.title='ran'</script>\nsecond & last"));
  EXPECT_EQ(m_shown,
            QStringList{QStringLiteral(
                "html &lt;script&gt;document.title=&#39;ran&#39;&lt;/script&gt;<br/>second &amp; last")});
}

TEST_F(WPSOnlineViewModelTest, WhichNamesAreShownAsText) {
  // A page.html is handed over as a file; only names that count as text take the decoding path.
  const std::pair<const char *, bool> cases[] = {{"Notes.TXT", true},
                                                 {"server.log", true},
                                                 {"a.txt.bak", true},
                                                 {"report.pdf", false},
                                                 {"page.html", false}};
  for (const auto &[name, text] : cases) {
    // Emptied for each name, so exactly one entry must come from this file.
    m_shown.clear();
    m_vm.loadFileWithFile(document(QString::fromLatin1(name)));
    answerDownload(QByteArray("hello"));
    ASSERT_EQ(m_shown.size(), 1) << name;
    EXPECT_EQ(m_shown.first(), text ? QStringLiteral("html hello")
                                    : QStringLiteral("file ") + local(QString::fromLatin1(name)))
        << name;
  }
}

TEST_F(WPSOnlineViewModelTest, Gb18030TextIsDecodedAndUndecodableTextShowsTheFile) {
  testkit::MediaFixtures fixtures;
  // U+20000 has no GBK code, so only a GB18030 reading gives this text back.
  const QString text = QStringLiteral("第一行 %1\n第二行").arg(QString::fromUcs4(U"\U00020000"));
  const std::optional<QByteArray> gb18030 = fixtures.encode(text, QStringLiteral("GB18030"));
  ASSERT_TRUE(gb18030) << fixtures.error().toStdString();
  m_vm.loadFileWithFile(document(QStringLiteral("中文.txt")));
  answerDownload(*gb18030);
  EXPECT_EQ(m_shown.last(),
            QStringLiteral("html 第一行 %1<br/>第二行").arg(QString::fromUcs4(U"\U00020000")));

  m_vm.loadFileWithFile(document(QStringLiteral("binary.docx")));
  // The length is given because the data contains a zero byte, where the constructor would
  // otherwise stop. The name counts as text, but no encoding reads 0x80 0xFF, so the view falls
  // back to the file itself.
  answerDownload(QByteArray("PK\x03\x04\x80\xff\x00\x01", 8));
  EXPECT_EQ(m_shown.last(), QStringLiteral("file ") + local(QStringLiteral("binary.docx")));
}

TEST_F(WPSOnlineViewModelTest, NamesFromTheDeviceStayInTheTemporaryFolder) {
  for (const char *name : {"../x.txt", "a/b", "..", "/etc/x.txt"}) {
    m_vm.loadFileWithFile(document(QString::fromLatin1(name)));
    // The previous name's download has been answered by now, so the single entry belongs to this
    // name.
    ASSERT_EQ(m_documents.downloads.size(), 1) << name;
    const QString path = m_documents.downloads.first().localPath;
    EXPECT_EQ(QFileInfo(path).absolutePath(), m_documents.folder) << name;
    // Answering writes the copy to disk, which gives the checks below real files to look for.
    answerDownload(QByteArray("content"));
  }
  // Nothing was written beside the folder.
  EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("x.txt"))));
  // Lists everything next to the folder, so a stray file with another name would be caught too.
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"user"});
  EXPECT_TRUE(QFile::exists(local(QStringLiteral(".._x.txt"))));
  EXPECT_TRUE(QFile::exists(local(QStringLiteral("a_b"))));
}

TEST_F(WPSOnlineViewModelTest, TheOldCopyGoesFirstAndALinkIsNotFollowed) {
  const QString outside = m_dir.filePath(QStringLiteral("keep.txt"));
  ASSERT_TRUE(testkit::MediaFixtures::writeFile(outside, "precious"));
  // The link sits at the very path the copy will use and points to a file outside the folder.
  ASSERT_TRUE(QFile::link(outside, local(QStringLiteral("linked.txt"))));
  ASSERT_TRUE(testkit::MediaFixtures::writeFile(local(QStringLiteral("old.txt")), "old"));
  m_vm.loadFileWithFile(document(QStringLiteral("old.txt")));
  // Gone while the download is still pending, so a failed download cannot leave an old copy to be
  // taken for the new one.
  EXPECT_FALSE(QFile::exists(local(QStringLiteral("old.txt"))));
  answerDownload(std::nullopt);
  m_vm.loadFileWithFile(document(QStringLiteral("linked.txt")));
  // The link itself is removed, not its target; otherwise the download would write through it into
  // keep.txt.
  EXPECT_FALSE(QFileInfo(local(QStringLiteral("linked.txt"))).isSymLink());
  QFile kept(outside);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("precious"));
}

TEST_F(WPSOnlineViewModelTest, AFailedDownloadIsToasted) {
  m_vm.loadFileWithFile(document(QStringLiteral("a.txt")));
  EXPECT_TRUE(m_vm.look().loading);
  answerDownload(std::nullopt);
  EXPECT_FALSE(m_vm.look().loading) << "the spinner stops";
  EXPECT_EQ(m_toasts.calls(), QStringList{QStringLiteral("makeToast window 打开失败, 请使用本地应用打开。")});
  // After a failure nothing is shown, not even an empty page.
  EXPECT_TRUE(m_shown.isEmpty());
}

TEST_F(WPSOnlineViewModelTest, OpenHandsTheFreshCopyToTheDesktop) {
  m_vm.loadFileWithFile(document(QStringLiteral("slides.pptx")));
  // Finishes the preview's own download first; tapOpen then starts another for the same file.
  answerDownload(QByteArray("x"));
  m_vm.tapOpen();
  answerDownload(QByteArray("x"));
  // The opener gets the path only once the second download has arrived.
  EXPECT_EQ(m_opener.opened, QStringList{local(QStringLiteral("slides.pptx"))});
  // Nothing arrived: nothing opens and nothing is said.
  m_vm.tapOpen();
  answerDownload(std::nullopt);
  // Still the one opening from the first tap.
  EXPECT_EQ(m_opener.opened.size(), 1);
  EXPECT_TRUE(m_toasts.calls().isEmpty());
  // A copy the desktop refuses (it could run code) is told.
  m_opener.accept = false;
  m_vm.tapOpen();
  // The refusal comes from the fake's accept flag; the content only illustrates the case.
  answerDownload(QByteArray("#!/bin/sh"));
  EXPECT_EQ(m_toasts.calls(), QStringList{QStringLiteral("makeToast window 打开失败, 请使用本地应用打开。")});
}

TEST_F(WPSOnlineViewModelTest, OnlineEditingAsksForTheIdThenTheEditorAndKeepsTheToken) {
  m_vm.loadFileWithFile(document(QStringLiteral("plan.docx")));
  m_vm.tapOnlineEdit();
  EXPECT_EQ(m_tips.shown, 1);
  // While the sheet is open nothing has been asked of the device.
  EXPECT_TRUE(m_documents.details.isEmpty());
  m_tips.confirm();
  // The edit state and the button change on confirming, before any reply has come.
  EXPECT_TRUE(m_vm.isEdit());
  EXPECT_EQ(m_vm.look().editTitle, QStringLiteral("退出编辑"));
  ASSERT_EQ(m_documents.details.size(), 1);
  // The first request takes the file's full path, and the id in its reply is the argument of the
  // second.
  EXPECT_EQ(m_documents.details.first().argument.toString(), QStringLiteral("/docs/plan.docx"));
  answerDetails(QJsonArray{QJsonObject{{"id", 7}, {"name", "plan.docx"}}});
  ASSERT_EQ(m_documents.editors.size(), 1);
  EXPECT_EQ(m_documents.editors.first().argument.toInteger(), 7);
  answerEditor(QJsonObject{{"url", "https://docs.example/edit/7"}, {"token", "T0KEN"}});
  EXPECT_EQ(m_shown.last(), QStringLiteral("editor https://docs.example/edit/7"));
  // The token must not reach what is shown, neither in the address nor in another entry.
  EXPECT_FALSE(m_shown.join(',').contains(QStringLiteral("T0KEN")));

  // Pressing again leaves the editor: a fresh download and the preview.
  m_documents.downloads.clear();
  m_vm.tapOnlineEdit();
  EXPECT_FALSE(m_vm.isEdit());
  EXPECT_EQ(m_vm.look().editTitle, QStringLiteral("在线编辑"));
  // The list was emptied just before, so this entry is the download started by leaving the editor.
  EXPECT_EQ(m_documents.downloads.size(), 1);
}

TEST_F(WPSOnlineViewModelTest, TheTipSheetComesFirstOnlyWhileTheSettingAsks) {
  m_vm.loadFileWithFile(document(QStringLiteral("plan.docx")));
  // Closed: editing does not start and the title stays.
  m_vm.tapOnlineEdit();
  m_tips.close();
  EXPECT_FALSE(m_vm.isEdit());
  EXPECT_EQ(m_vm.look().editTitle, QStringLiteral("在线编辑"));
  EXPECT_TRUE(m_documents.details.isEmpty());
  // No window to show it on: nothing at all.
  m_tips.hasWindow = false;
  m_vm.tapOnlineEdit();
  // When the sheet cannot be shown, that does not count as consent.
  EXPECT_FALSE(m_vm.isEdit());
  EXPECT_TRUE(m_documents.details.isEmpty());
  // Ticked off: straight to the editor.
  editWithoutTip();
  // Two showings were asked for, the one that was closed and the one without a window; the tap
  // with the setting off added none.
  EXPECT_EQ(m_tips.shown, 2);
  EXPECT_TRUE(m_vm.isEdit());
  EXPECT_EQ(m_documents.details.size(), 1);
}

TEST_F(WPSOnlineViewModelTest, EditorRepliesThatCannotBeUsed) {
  const QString failure = QStringLiteral("makeToast window 打开失败, 请使用本地应用打开。");
  // An entry list that does not hold exactly one entry ends quietly, while a failed request, a bad
  // id or an unusable address is toasted. Since undefined in the editor column already means "not
  // asked", a JSON null there means "asked, but failed".
  const struct {
    const char *what;
    QJsonValue details;
    QJsonValue editor;  // undefined: not asked
    bool toast;
  } cases[] = {
      {"no details", QJsonValue::Undefined, QJsonValue::Undefined, true},
      {"no entry", QJsonArray{}, QJsonValue::Undefined, false},
      {"two entries", QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}}}, QJsonValue::Undefined,
       false},
      {"id not a number", QJsonArray{QJsonObject{{"id", "7"}}}, QJsonValue::Undefined, true},
      {"id not whole", QJsonArray{QJsonObject{{"id", 7.5}}}, QJsonValue::Undefined, true},
      {"no editor", QJsonArray{QJsonObject{{"id", 7}}}, QJsonValue(QJsonValue::Null), true},
      {"file address", QJsonArray{QJsonObject{{"id", 7}}}, QJsonObject{{"url", "file:///etc/passwd"}}, true},
      {"script address", QJsonArray{QJsonObject{{"id", 7}}}, QJsonObject{{"url", "javascript:alert(1)"}},
       true},
      {"no url", QJsonArray{QJsonObject{{"id", 7}}}, QJsonObject{{"token", "T"}}, true},
  };
  for (const auto &c : cases) {
    m_toasts.clear();
    m_shown.clear();
    m_documents.details.clear();
    m_documents.editors.clear();
    // Loading again must also leave the edit state of the previous row, or the next tap would
    // close the editor instead of asking for details.
    m_vm.loadFileWithFile(document(QStringLiteral("plan.docx")));
    editWithoutTip();
    answerDetails(c.details);
    // Turns the table's null into the undefined that answerEditor reads as a failed request.
    if (!c.editor.isUndefined()) answerEditor(c.editor.isNull() ? QJsonValue::Undefined : c.editor);
    EXPECT_EQ(m_toasts.calls(), c.toast ? QStringList{failure} : QStringList{}) << c.what;
    EXPECT_TRUE(m_shown.isEmpty()) << c.what;
    // The button already says "退出编辑".
    EXPECT_EQ(m_vm.look().editTitle, QStringLiteral("退出编辑")) << c.what;
  }
}

TEST_F(WPSOnlineViewModelTest, AnEditorAnswerAfterLeavingTheEditorIsDropped) {
  m_vm.loadFileWithFile(document(QStringLiteral("plan.docx")));
  editWithoutTip();
  answerDetails(QJsonArray{QJsonObject{{"id", 7}}});
  m_vm.tapOnlineEdit();  // back to the preview
  // The request was sent while editing and its callback still runs, so the view model has to
  // notice on arrival that the editor was left.
  answerEditor(QJsonObject{{"url", "https://docs.example/edit/7"}});
  EXPECT_TRUE(m_shown.isEmpty());
}

// The window is never blank without a word: the spinner turns from the
// moment a file is asked for, through the copy and the web view's start,
// until the page shows or fails.
TEST_F(WPSOnlineViewModelTest, TheSpinnerTurnsFromTheFirstAskToThePage) {
  m_vm.loadFileWithFile(document(QStringLiteral("Notes.txt")));
  EXPECT_TRUE(m_vm.look().loading) << "while the copy downloads";
  answerDownload(QByteArray("text"));
  // The text has been handed over, but the spinner waits for the web view to report the page as
  // finished.
  EXPECT_TRUE(m_vm.look().loading) << "while the web view starts";
  m_vm.navigationStarted();
  m_vm.navigationFinished();
  EXPECT_FALSE(m_vm.look().loading);

  // Online editing: from the ask for the file's id to the editor's page;
  // an answer that opens nothing stops it.
  editWithoutTip();
  EXPECT_TRUE(m_vm.look().loading);
  // An empty list raises no toast, so stopping the spinner is the only sign that the attempt has
  // ended.
  answerDetails(QJsonArray{});
  EXPECT_FALSE(m_vm.look().loading);
  // The failed attempt left the edit state on, so this tap leaves it and starts a download.
  m_vm.tapOnlineEdit();  // back to the preview
  answerDownload(QByteArray("text"));
  m_vm.navigationFinished();
  editWithoutTip();
  answerDetails(QJsonArray{QJsonObject{{"id", 7}}});
  // A reply without an address opens no page, so no navigation will follow to stop the spinner.
  answerEditor(QJsonObject{{"token", "T"}});
  EXPECT_FALSE(m_vm.look().loading);
}

TEST_F(WPSOnlineViewModelTest, NavigationsShowTheViewOrTheErrorLabel) {
  // No file is needed here: the navigation calls alone change the look.
  m_vm.navigationStarted();
  EXPECT_TRUE(m_vm.look().loading);
  EXPECT_FALSE(m_vm.look().webShown);
  m_vm.navigationFinished();
  EXPECT_FALSE(m_vm.look().loading);
  EXPECT_TRUE(m_vm.look().webShown);
  m_vm.navigationStarted();
  m_vm.navigationFailed(true);  // "帧框加载已中断"
  EXPECT_TRUE(m_vm.look().errorShown);
  EXPECT_FALSE(m_vm.look().webShown);
  EXPECT_FALSE(m_vm.look().loading);
  // A page that finishes after a failure takes the error label away again.
  m_vm.navigationFinished();
  EXPECT_FALSE(m_vm.look().errorShown);
  // The flag decides whether the label shows; with false the failure passes without it.
  m_vm.navigationFailed(false);
  EXPECT_FALSE(m_vm.look().errorShown);
  // A new file hides the label.
  m_vm.navigationFailed(true);
  m_vm.loadFileWithFile(document(QStringLiteral("b.txt")));
  EXPECT_FALSE(m_vm.look().errorShown);
}

TEST_F(WPSOnlineViewModelTest, TheTipBoxStoresItsSettingAtOnce) {
  // Works on the same settings port as the view model, so its effect is read directly from the
  // fake.
  FileWPSPopModel tip(&m_documents);
  EXPECT_EQ(tip.tipImage(), QStringLiteral("icon_selct_date_n_s"));
  tip.tapTip();
  // The box is the reverse of the setting: ticking it stores false, which means the tip is no
  // longer asked for.
  EXPECT_FALSE(m_documents.tip);
  EXPECT_EQ(tip.tipImage(), QStringLiteral("icon_selct_date_s"));
  tip.tapTip();
  EXPECT_TRUE(m_documents.tip);
  // Each tap writes once, with no separate confirmation. The parentheses keep the list's comma out
  // of the macro's argument splitting.
  EXPECT_EQ(m_documents.tipWrites, (QList<bool>{false, true}));
}

}  // namespace
