// The notebook's view model with a recording note store and sheets: the
// list and the new-note state, the editor's change state and the save
// prompt, saving (update, create), delete, export, the content replies, the
// tabs, the private gate with its unlock and the moves between the areas.
#include "ui/model/notebook/NoteBookMainViewModel.h"

#include "fakes/FakeNoteBookPorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/JsonText.h"
#include "fakes/LogCapture.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/AppEvents.h"
#include "ui/model/settings/DownloadFolderText.h"

#include "utils/TzGuard.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

using notebook::ContentStatus;
using notebookfakes::FakeNoteBookService;
using Service = FakeNoteBookService;

// The fake writes a sheet as title, message, cancel button and confirm button with bars between
// them. Answering 0 stands for the third part and 1 for the fourth. Sheets recorded with two empty
// parts at the end name no button texts.
const QString kPrompt = QStringLiteral("修改未保存|是否保存修改?|不保存|保存");

// Builds a signed-in user in which only the serial number varies. Two calls with different numbers
// therefore stand for two devices with the same account and session text.
UserInfo deviceUser(const QString &sn) {
  UserInfo user;
  user.setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
  user.setSn(sn);
  user.setUserName(QStringLiteral("alice"));
  user.setSession(QStringLiteral("s-1"));
  return user;
}

// Drives the view model with fakes that hold each request until the test answers it, oldest first.
// That lets a test place a click, an edit or a second request between a request and its reply.
// Requests, sheets and toasts are recorded as text lines, so a whole exchange is compared as
// strings such as "list 0 milk" or "update n1 0 edited".
class NoteBookMainViewModelTest : public ::testing::Test {
 protected:
  // The object names end up in the recorded toasts, as in "makeToast home ...", so a test also
  // checks on which of the three objects a message is shown.
  void SetUp() override {
    view.setObjectName(QStringLiteral("view"));
    home.setObjectName(QStringLiteral("home"));
    sheet.setObjectName(QStringLiteral("sheet"));
    session.record = deviceUser(QStringLiteral("SN1"));
    session.stored = session.record;
    // The model gets plain pointers to the fixture's fakes, so these have to stay alive as long as
    // it does.
    model = std::make_unique<NoteBookMainViewModel>(
        NoteBookServices{&notes, &dialogs, &toasts, &events, &session, &settings, &home});
    model->setView(&view);
    // Watches the rows for the whole test and aborts on a breach of Qt's item model rules, for
    // example a row count that changes without its signals.
    tester = std::make_unique<QAbstractItemModelTester>(
        model->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  // A new screen with fresh fakes (for a table's next case).
  void fresh() {
    // The tester goes first because it watches the model's rows, and the model goes before the
    // fakes it points to are replaced. SetUp then builds both again. The events and settings
    // objects are not reset, so a table that uses settings has to store its value for each case.
    tester.reset();
    model.reset();
    notes = FakeNoteBookService();
    dialogs = notebookfakes::RecordingNoteBookDialogs();
    toasts.clear();
    SetUp();
  }
  // Loads the normal area with count notes; the first is shown with text.
  void loadWith(int count, const QString &text = QStringLiteral("stored")) {
    // An empty list selects no note and sends no content request, so with a count of 0 the screen
    // is left in the new-note state. Otherwise nothing is waiting on return and the text is in the
    // editor.
    model->loadData();
    notes.expectAndAnswer(QStringLiteral("list 0 "), Service::notes(count));
    if (count > 0) notes.expectAndAnswer(QStringLiteral("content n1"), text);
  }
  // Opens the private area with the password, listing count notes from n7 on.
  void unlockWith(int count) {
    // Walks the whole way in: status, password sheet, open, then the list of area 4. The nids
    // start at n7 so that private notes cannot be mistaken for the normal area's, which start at
    // n1. The ASSERT returns from this helper only, not from the calling test.
    QSignalSpy asked(model.get(), &NoteBookMainViewModel::unlockSheetRequested);
    model->tapPrivacy();
    notes.expectAndAnswer(QStringLiteral("status"), QJsonObject{{"status", "mounted"}});
    ASSERT_EQ(asked.count(), 1);
    model->submitPassword(QStringLiteral("123456"), &sheet);
    notes.expectAndAnswer(QStringLiteral("open 123456"));
    notes.expectAndAnswer(QStringLiteral("list 4 "), Service::notes(count, 7));
    if (count > 0) notes.expectAndAnswer(QStringLiteral("content n7"), QStringLiteral("private"));
  }
  QStringList toastLines() const { return toasts.calls(); }

  // The order matters: members are destroyed in reverse, so the tester goes first, then the model,
  // and the objects the model points to go last.
  QObject view, home, sheet;
  FakeNoteBookService notes;
  notebookfakes::RecordingNoteBookDialogs dialogs;
  testkit::RecordingToasts toasts;
  AppEvents events;
  sessionfakes::FakeSessionFacts session;
  sessionfakes::FakeSettingsStore settings;
  std::unique_ptr<NoteBookMainViewModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

// ---- The list and the new-note state -------------------------------------------------------

TEST_F(NoteBookMainViewModelTest, AnEmptyAreaGivesTheNewNoteState) {
  // An empty list is a valid reply and leads straight to composing a note, without a tap on add.
  // The buttons that act on a stored note are hidden, as there is none.
  loadWith(0);
  EXPECT_TRUE(model->isNew());
  EXPECT_EQ(model->timeText(), QStringLiteral("创建一条新笔记"));
  EXPECT_EQ(model->titleText(), QString());
  EXPECT_EQ(model->editorText(), QString());
  EXPECT_FALSE(model->noteButtonsShown());
  // A save there creates a note in the area.
  model->textEdited(QStringLiteral("first"));
  model->tapSave();
  EXPECT_EQ(notes.next(), QStringLiteral("create 0 first"));
}

TEST_F(NoteBookMainViewModelTest, AListSelectsAndShowsItsFirstNote) {
  testkit::TzGuard zone("Asia/Shanghai");  // the times below as a machine there shows them
  // The reply selects the first row by itself, and that selection sends the content request which
  // the helper answers.
  loadWith(3, QStringLiteral("body of one"));
  EXPECT_FALSE(model->isNew());
  EXPECT_EQ(model->selected().nid, QStringLiteral("n1"));
  EXPECT_EQ(model->rows()->selectedRow(), 0);
  EXPECT_EQ(model->titleText(), QStringLiteral("t1"));
  EXPECT_EQ(model->timeText(), QStringLiteral("上次修改时间: 2023年11月15日 06:13"));
  EXPECT_EQ(model->editorText(), QStringLiteral("body of one"));
  EXPECT_TRUE(model->noteButtonsShown());
  EXPECT_EQ(model->rows()->rowCount(), 3);
  EXPECT_EQ(model->rows()->index(1).data().toString(), QStringLiteral("t2"));
}

TEST_F(NoteBookMainViewModelTest, ListRepliesThatCarryNoListChangeNothing) {
  loadWith(2);
  // Each of these parses as JSON but is no array. Such a reply must not be taken for an empty
  // list, which would switch the screen to a new note and take the selection away.
  const char *bad[] = {"null", "{\"nid\":\"x\"}", "\"text\"", "7"};
  for (const char *data : bad) {
    SCOPED_TRACE(data);
    // Each pass sends a fresh search, because a reply counts only for the latest request.
    model->search(QStringLiteral("x"));
    notes.answer(testkit::jsonValue(data));
    EXPECT_EQ(model->notes().size(), 2);
    EXPECT_EQ(model->selected().nid, QStringLiteral("n1"));
  }
  // A timeout also leaves the notes and the selection as they were, and it stays silent.
  model->search(QStringLiteral("x"));
  notes.fail(QStringLiteral("请求超时"));
  EXPECT_EQ(model->notes().size(), 2);
  EXPECT_TRUE(toasts.calls().isEmpty());
}

TEST_F(NoteBookMainViewModelTest, SearchSendsThePatternAndAnEmptyFieldListsEverything) {
  loadWith(2);
  model->search(QStringLiteral("milk"));
  // A search without hits gives the new-note state, just like an empty area.
  notes.expectAndAnswer(QStringLiteral("list 0 milk"), QJsonArray());
  EXPECT_TRUE(model->isNew());
  model->search(QString());
  // The full list brings the selection back to the first note, whose text is requested anew.
  notes.expectAndAnswer(QStringLiteral("list 0 "), Service::notes(2));
  EXPECT_EQ(notes.next(), QStringLiteral("content n1"));
}

TEST_F(NoteBookMainViewModelTest, OnlyTheLatestListReplyCounts) {
  // Two list requests are out at once. The answer to the first, n5, is dropped although it is a
  // good list; only the answer to the search fills the rows.
  model->loadData();
  model->search(QStringLiteral("b"));
  notes.answer(Service::notes(1, 5));  // the first request's late reply
  EXPECT_TRUE(model->notes().isEmpty());
  notes.expectAndAnswer(QStringLiteral("list 0 b"), Service::notes(1, 2));
  EXPECT_EQ(model->selected().nid, QStringLiteral("n2"));
}

// ---- Editing, the prompt and saving ---------------------------------------------------------

TEST_F(NoteBookMainViewModelTest, AChangeAndItsUndoClearTheChangeState) {
  // The change state comes from comparing the editor with the stored text, not from the fact that
  // something was typed: abcd differs from abc, and going back to abc clears it again.
  loadWith(1, QStringLiteral("abc"));
  model->textEdited(QStringLiteral("abcd"));
  EXPECT_TRUE(model->isChange());
  model->textEdited(QStringLiteral("abc"));
  EXPECT_FALSE(model->isChange());
  model->clickRow(0);
  EXPECT_TRUE(dialogs.shown.isEmpty()) << "no prompt once the text is back";
}

TEST_F(NoteBookMainViewModelTest, AClickWithUnsavedChangesAsksFirst) {
  // The code is the button pressed in the prompt: 1 saves, 0 discards. The selection must move to
  // the clicked note only after a discard. After a save it stays, so the edited text goes to the
  // note it belongs to.
  struct Case {
    const char *name;
    int code;
    QStringList requests;  // what follows the answer
    QString shown;         // the note shown afterwards
  };
  const Case cases[] = {
      {"保存 saves the note shown before, not the clicked one",
       1,
       {QStringLiteral("update n1 0 edited")},
       QStringLiteral("n1")},
      {"不保存 shows the clicked note", 0, {QStringLiteral("content n2")}, QStringLiteral("n2")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    loadWith(2);
    model->textEdited(QStringLiteral("edited"));
    model->clickRow(1);
    EXPECT_EQ(dialogs.shown, QStringList{kPrompt});
    // Until the prompt is answered nothing is sent, neither the save nor the content request of
    // the clicked note.
    EXPECT_EQ(notes.waiting(), 0);
    dialogs.answer(c.code);
    QStringList sent;
    // Each request is failed after it is noted. A successful update would trigger a list request
    // and blur what the button itself caused; a failed one triggers nothing more, so the loop ends
    // with just the direct requests.
    while (notes.waiting()) {
      sent << notes.next();
      notes.fail();
    }
    EXPECT_EQ(sent, c.requests);
    EXPECT_EQ(model->selected().nid, c.shown);
    dialogs.shown.clear();
  }
}

TEST_F(NoteBookMainViewModelTest, ASavedUpdateReloadsAndAFailedOneKeepsTheEdit) {
  loadWith(2, QStringLiteral("old"));
  model->textEdited(QStringLiteral("new"));
  model->tapSave();
  // A null value still counts as success, as the request did not fail. The change state is cleared
  // at once, before the reload that follows has been answered.
  notes.expectAndAnswer(QStringLiteral("update n1 0 new"), QJsonValue());
  EXPECT_FALSE(model->isChange());
  EXPECT_EQ(notes.next(), QStringLiteral("list 0 "));
  // The failed reload leaves the list and the selected note alone, so the next save goes to n1
  // again.
  notes.fail();
  model->textEdited(QStringLiteral("newer"));
  model->tapSave();
  // After a failed save the text stays in the editor and still counts as changed, so it can be
  // saved again and leaving the note would prompt.
  notes.fail(QStringLiteral("x"));
  EXPECT_TRUE(model->isChange());
  EXPECT_EQ(model->editorText(), QStringLiteral("newer"));
  EXPECT_EQ(toastLines(), (QStringList{"makeToast view 保存成功!", "makeToast view 保存失败!"}));
}

TEST_F(NoteBookMainViewModelTest, AnEmptyTextIsNotSaved) {
  loadWith(0);
  // Nothing has been typed. The empty text is refused before a request is sent, with a hint to the
  // user.
  model->tapSave();
  EXPECT_EQ(notes.waiting(), 0);
  EXPECT_EQ(toastLines(), QStringList{"makeToast view 当前笔记内容为空，请输入文本。"});
  // Spaces are text.
  model->textEdited(QStringLiteral("   "));
  model->tapSave();
  // The text is not trimmed before the check or the request: one space after the 0 separates the
  // fields, the other three are the note.
  EXPECT_EQ(notes.next(), QStringLiteral("create 0    "));
}

TEST_F(NoteBookMainViewModelTest, ACreateEndsTheNewNoteStateAndSelectsTheNewNote) {
  loadWith(1);
  // With no unsaved change, add switches at once. No row stays selected, so the next save creates
  // a note and cannot overwrite n1.
  model->tapAdd();
  EXPECT_TRUE(model->isNew());
  EXPECT_EQ(model->rows()->selectedRow(), -1);
  model->textEdited(QStringLiteral("hello"));
  model->tapSave();
  // The nid in this reply ties the editor to the stored note. It is kept over the reload below,
  // which looks for n9 in the new list.
  notes.expectAndAnswer(QStringLiteral("create 0 hello"), QJsonObject{{"nid", "n9"}, {"title", "hello"}});
  EXPECT_FALSE(model->isNew());
  // The new note is put second on purpose. Selecting simply the first row of a reload, as after a
  // tab switch, would land on n1; the expected row 1 shows that the nid decides.
  QJsonArray listed = Service::notes(1);
  listed.append(Service::notes(1, 9).first());
  notes.expectAndAnswer(QStringLiteral("list 0 "), listed);
  EXPECT_EQ(model->selected().nid, QStringLiteral("n9"));
  EXPECT_EQ(model->rows()->selectedRow(), 1);
  notes.expectAndAnswer(QStringLiteral("content n9"), QStringLiteral("hello"));
  // A second save updates it: no duplicate.
  model->textEdited(QStringLiteral("hello again"));
  // The save must now be an update with n9. Were the new-note state still on, each further save
  // would leave another copy on the device.
  model->tapSave();
  EXPECT_EQ(notes.next(), QStringLiteral("update n9 0 hello again"));
}

TEST_F(NoteBookMainViewModelTest, AddWithUnsavedChangesPrompts) {
  loadWith(1);
  model->textEdited(QStringLiteral("draft"));
  // The draft is at stake, so add waits for the prompt: the new-note state is not entered before
  // the answer. The 0 below drops the draft and goes on to an empty editor.
  model->tapAdd();
  EXPECT_EQ(dialogs.shown, QStringList{kPrompt});
  EXPECT_FALSE(model->isNew());
  dialogs.answer(0);
  EXPECT_TRUE(model->isNew());
  EXPECT_EQ(model->editorText(), QString());
  EXPECT_FALSE(model->noteButtonsShown());

  // Without a window nothing happens and the draft stays.
  model->textEdited(QStringLiteral("second draft"));
  // Without a window the prompt cannot be put, so the action that needed it is given up. A tab
  // switch and a row click then send no request and keep the draft, since going on unasked would
  // lose it.
  dialogs.hasWindow = false;
  model->tapNormal();
  model->clickRow(0);
  EXPECT_EQ(notes.waiting(), 0);
  EXPECT_EQ(model->editorText(), QStringLiteral("second draft"));
}

TEST_F(NoteBookMainViewModelTest, CancelShowsTheStoredTextAgain) {
  loadWith(1, QStringLiteral("kept"));
  model->textEdited(QStringLiteral("thrown away"));
  // Cancel needs no prompt, as dropping the edit is its very purpose. The change state clears at
  // once, and the stored text is fetched again from the device.
  model->tapCancel();
  EXPECT_FALSE(model->isChange());
  notes.expectAndAnswer(QStringLiteral("content n1"), QStringLiteral("kept"));
  EXPECT_EQ(model->editorText(), QStringLiteral("kept"));
}

// ---- Content replies -------------------------------------------------------------------------

TEST_F(NoteBookMainViewModelTest, AStaleContentReplyIsDropped) {
  model->loadData();
  notes.expectAndAnswer(QStringLiteral("list 0 "), Service::notes(2));
  // The click comes while the text of n1 is still on its way. Two content requests are then open,
  // and the answer for n1 arrives with n2 already selected.
  model->clickRow(1);
  notes.expectAndAnswer(QStringLiteral("content n1"), QStringLiteral("text of one"));
  // The title comes from the list entry and is there at once; the editor stays empty until the
  // right text arrives.
  EXPECT_EQ(model->editorText(), QString()) << "note one's text under note two";
  EXPECT_EQ(model->titleText(), QStringLiteral("t2"));
  notes.expectAndAnswer(QStringLiteral("content n2"), QStringLiteral("text of two"));
  EXPECT_EQ(model->editorText(), QStringLiteral("text of two"));
}

TEST_F(NoteBookMainViewModelTest, ANoteWhoseTextCannotBeShownIsNeitherEditedNorSaved) {
  struct Case {
    const char *name;
    ContentStatus status;
    QByteArray bytes;
    QString toast;
  };
  // There are three ways to end without a text. The bytes ff and fe never occur in UTF-8, so that
  // content is fetched but cannot be shown; showing it with replacement characters and saving it
  // would destroy the note. Only the size limit has a message of its own.
  const Case cases[] = {
      {"not UTF-8", ContentStatus::Fetched, QByteArray("\xff\xfe\x80 broken", 10),
       "makeToast view 无法打开此笔记"},
      {"a failure", ContentStatus::Failed, {}, "makeToast view 无法打开此笔记"},
      {"over the read-back limit", ContentStatus::TooLarge, {}, "makeToast view 笔记内容过大，无法打开"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    model->loadData();
    notes.answer(Service::notes(2));
    // The editor is locked from the selection of the note until its text arrives, and stays locked
    // if it does not.
    EXPECT_TRUE(model->isEditorReadOnly()) << "no typing before the note's own text is there";
    notes.answerContent(c.status, c.bytes);
    EXPECT_EQ(model->editorText(), QString());
    EXPECT_EQ(model->titleText(), QStringLiteral("t1"));
    EXPECT_TRUE(model->isEditorReadOnly());
    EXPECT_EQ(toastLines(), QStringList{c.toast});
    // Typing, saving, the prompt's "保存" and the export replace nothing.
    model->textEdited(QStringLiteral("typed over the note"));
    // An edit to a locked editor is ignored, so there is no unsaved change. That is also why the
    // row click below brings up no prompt, whose save button could write over a note nobody has
    // read.
    EXPECT_FALSE(model->isChange());
    model->tapSave();
    model->tapDownload();
    model->clickRow(1);
    EXPECT_TRUE(dialogs.shown.isEmpty()) << "nothing unsaved to ask about";
    // The whole log is searched, not just the waiting requests, so an update sent at any point of
    // the case would be found.
    EXPECT_FALSE(notes.log.join(',').contains(QStringLiteral("update"))) << notes.log.join(',').toStdString();
    // One message from opening, one from save and one from export.
    EXPECT_EQ(toastLines().size(), 3) << "save and export refused with the same message";
    // The screen goes on: another note opens and is edited.
    notes.expectAndAnswer(QStringLiteral("content n2"), QStringLiteral("two"));
    EXPECT_EQ(model->editorText(), QStringLiteral("two"));
    EXPECT_FALSE(model->isEditorReadOnly());
    model->textEdited(QStringLiteral("two, edited"));
    model->tapSave();
    // The lock belongs to the note that failed to open and not to the screen: n2 is fetched,
    // edited and saved as usual.
    EXPECT_EQ(notes.next(), QStringLiteral("update n2 0 two, edited"));
  }
}

TEST_F(NoteBookMainViewModelTest, OnlyTheNewestContentRequestFillsTheEditor) {
  loadWith(1, QStringLiteral("stored"));
  // Two cancels ask for the same nid twice. Comparing the nid of a reply with the selected one
  // would accept both, so the model also has to know which request is the newest.
  model->tapCancel();
  model->tapCancel();
  notes.expectAndAnswer(QStringLiteral("content n1"), QStringLiteral("older answer"));
  // The first answer is dropped and the lock stays on, because the second is still out and will
  // fill the editor.
  EXPECT_EQ(model->editorText(), QString());
  EXPECT_TRUE(model->isEditorReadOnly());
  // Typed now, it would be overwritten by the answer still to come.
  model->textEdited(QStringLiteral("lost"));
  EXPECT_FALSE(model->isChange());
  // The newest answer ends the lock. From here on edits count and are compared with this text.
  notes.expectAndAnswer(QStringLiteral("content n1"), QStringLiteral("stored"));
  model->textEdited(QStringLiteral("stored, edited"));
  EXPECT_TRUE(model->isChange());
  EXPECT_EQ(model->editorText(), QStringLiteral("stored, edited"));
}

// ---- Delete and export -----------------------------------------------------------------------

TEST_F(NoteBookMainViewModelTest, DeleteAsksThenReloadsOrToastsTheFailure) {
  loadWith(2);
  model->tapDelete();
  EXPECT_EQ(dialogs.shown, QStringList{"删除笔记|彻底删除，不进入回收站？||"});
  // The cancel button sends nothing, so the same note can be deleted on the second try.
  dialogs.answer(0);
  EXPECT_EQ(notes.waiting(), 0);
  model->tapDelete();
  dialogs.answer(1);
  notes.expectAndAnswer(QStringLiteral("delete n1"));
  EXPECT_EQ(notes.next(), QStringLiteral("list 0 "));
  // The reload no longer holds n1. The selection falls to the first note left, n2, and its content
  // request is answered by the next line.
  notes.answer(Service::notes(1, 2));
  notes.answer(QStringLiteral("two"));
  model->tapDelete();
  dialogs.answer(1);
  // Capturing starts right before the failure, so a match can only come from this reply and not
  // from earlier output.
  const testkit::LogCapture log;
  notes.fail(QStringLiteral("device says no"));
  // A failed delete does not reload the list. The user sees a general message, and the device's
  // own words go to the log.
  EXPECT_EQ(notes.waiting(), 0);
  EXPECT_EQ(toastLines(), (QStringList{"makeToast view 删除成功!", "makeToast view 删除失败!"}));
  EXPECT_TRUE(log.all().contains(QStringLiteral("device says no"))) << "the device's message is logged";
}

TEST_F(NoteBookMainViewModelTest, ExportWritesTheEditorsTextOrToastsTheFailure) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A plain file stands where a folder is needed. Nothing can be created below it, even with full
  // rights, so the failure does not depend on who runs the test.
  QFile blocker(dir.filePath(QStringLiteral("a-file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  struct Case {
    const char *name;
    QString setting;
    QString toast;
  };
  // The setting is stored in encoded form. The first folder does not exist yet and has to be made
  // by the export; the last setting holds %zz, which is no valid percent escape, so no folder can
  // be read from it.
  const Case cases[] = {
      {"the download folder", DownloadFolderText::encode(dir.filePath(QStringLiteral("my downloads"))),
       QStringLiteral("下载成功")},
      {"a folder under a file", DownloadFolderText::encode(dir.filePath(QStringLiteral("a-file/sub"))),
       QStringLiteral("下载失败")},
      {"a setting that does not decode", QStringLiteral("/tmp/%zz/"), QStringLiteral("下载失败")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // Has to come after fresh(), which does not clear the settings; each case overwrites the value
    // of the one before.
    settings.values[Setting::DownloadFolder] = c.setting;
    loadWith(1, QStringLiteral("a/b: title\nbody"));
    // The edited text exists only in the editor. Finding it in the file afterwards shows that the
    // export takes the editor's text and not the stored one.
    model->textEdited(QStringLiteral("a/b: title\nbody, unsaved"));
    model->tapDownload();
    dialogs.answer(0);  // "不保存": the text as it stands
    EXPECT_EQ(toastLines(), QStringList{"makeToast view " + c.toast});
    // Writing the file needs no request, and the discard in the prompt has not saved the text on
    // the device either.
    EXPECT_EQ(notes.waiting(), 0);
  }
  // The file is named by the title rule: the first line "a/b: title" becomes "a#b# title" with
  // .txt added. The body holds the text unchanged, slash and colon included.
  QFile out(dir.filePath(QStringLiteral("my downloads/a#b# title.txt")));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), QByteArray("a/b: title\nbody, unsaved"));
}

TEST_F(NoteBookMainViewModelTest, NidsThatLookLikePathsBuildNoPath) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath(QStringLiteral("downloads"));
  settings.values[Setting::DownloadFolder] = DownloadFolderText::encode(folder);
  model->loadData();
  // The nids come from the device and could leave the folder if they were used in a file name. The
  // model lists and opens such notes like others, with the nid passed on as it is.
  notes.answer(
      QJsonArray{QJsonObject{{"nid", "../x"}, {"title", "x"}}, QJsonObject{{"nid", "a/b"}, {"title", "b"}}});
  notes.expectAndAnswer(QStringLiteral("content ../x"), QStringLiteral("../up\nbody"));
  // The text starts with "../up", which the title rule turns into "..#up". With the slash gone the
  // name can no longer point to the parent folder.
  model->tapDownload();
  model->clickRow(1);
  notes.expectAndAnswer(QStringLiteral("content a/b"), QStringLiteral("a/b"));
  // Here the nid and the text are both a/b, and the file is called a#b.txt.
  model->tapDownload();
  // Only the two exports, named by their text's title, inside the folder.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"..#up.txt", "a#b.txt"}));
  // The folder one level up holds nothing but downloads, so neither export got out of it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"downloads"});
}

TEST_F(NoteBookMainViewModelTest, DownloadWithUnsavedChangesAndSaveWritesNoFile) {
  QTemporaryDir dir;
  settings.values[Setting::DownloadFolder] = DownloadFolderText::encode(dir.path());
  loadWith(1, QStringLiteral("x"));
  model->textEdited(QStringLiteral("y"));
  model->tapDownload();
  // Choosing save in the prompt sends the update and ends there; the export is not carried on
  // afterwards. The user taps download again once the note is saved.
  dialogs.answer(1);
  EXPECT_EQ(notes.next(), QStringLiteral("update n1 0 y"));
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// ---- Tabs and the private gate -------------------------------------------------------------

TEST_F(NoteBookMainViewModelTest, ATabSwitchSelectsTheFirstNoteOfTheArea) {
  loadWith(1);
  // The helper leaves the private area open with n7 selected. The text there is unchanged, so the
  // switch back needs no prompt.
  unlockWith(2);
  EXPECT_TRUE(model->isPrivacy());
  EXPECT_EQ(model->moveTitle(), QStringLiteral("移出保险箱"));
  EXPECT_EQ(model->selected().nid, QStringLiteral("n7"));
  EXPECT_EQ(model->editorText(), QStringLiteral("private"));
  model->tapNormal();
  notes.expectAndAnswer(QStringLiteral("list 0 "), Service::notes(2, 3));
  // The selection changes with the list reply, before the text of n3 has arrived. The button's
  // text follows the area: out of the safe box in the private one, into it in the normal one.
  EXPECT_EQ(model->selected().nid, QStringLiteral("n3"));
  EXPECT_EQ(model->moveTitle(), QStringLiteral("移入保险箱"));
  EXPECT_EQ(notes.next(), QStringLiteral("content n3"));
}

TEST_F(NoteBookMainViewModelTest, TheSafeBoxStatusDecidesThePrivateTab) {
  // Each status leads to one of three results: a sheet that offers the safe box screen, the
  // password sheet, or nothing. Sheet and unlock never occur together.
  struct Case {
    const char *name;
    QJsonValue data;
    QString sheet;  // empty: none
    bool unlock;
  };
  // An uninited or unmounted box gets its own wording. A status that is unknown, absent, no text
  // or not inside an object does nothing at all, so an odd reply never opens the password sheet.
  const Case cases[] = {
      {"uninited", QJsonObject{{"status", "uninited"}},
       QStringLiteral("打开私密笔记失败|保险箱尚未开启，请开启后重新打开|暂不开启|开启保险箱"), false},
      {"unmounted", QJsonObject{{"status", "unmounted"}},
       QStringLiteral("打开私密笔记失败|保险箱尚未登录，请登录后重新打开|暂不登录|前往登录"), false},
      {"mounted", QJsonObject{{"status", "mounted"}}, QString(), true},
      {"another status", QJsonObject{{"status", "busy"}}, QString(), false},
      {"no status", QJsonObject{}, QString(), false},
      {"status not text", QJsonObject{{"status", 3}}, QString(), false},
      {"not an object", QJsonArray{"mounted"}, QString(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    QSignalSpy posted(&events, &AppEvents::notebookSafeBoxPrivacySetting);
    QSignalSpy asked(model.get(), &NoteBookMainViewModel::unlockSheetRequested);
    model->tapPrivacy();
    notes.expectAndAnswer(QStringLiteral("status"), c.data);
    EXPECT_EQ(dialogs.shown, c.sheet.isEmpty() ? QStringList() : QStringList{c.sheet});
    EXPECT_EQ(asked.count(), c.unlock ? 1 : 0);
    EXPECT_EQ(notes.waiting(), 0);
    if (!c.sheet.isEmpty()) {
      // The confirm button posts the event that asks for the safe box screen. The second round
      // answers 0 instead, and the count has to stay at 1.
      dialogs.answer(1);
      EXPECT_EQ(posted.count(), 1);
      model->tapPrivacy();
      notes.answer(c.data);
      dialogs.answer(0);
      EXPECT_EQ(posted.count(), 1) << "the cancel button posts nothing";
    }
    // Not even a mounted box opens the private area by itself; that takes an accepted password.
    EXPECT_FALSE(model->isPrivacy());
  }
}

TEST_F(NoteBookMainViewModelTest, ThePasswordIsCheckedInOrderBeforeOneOpenIsSent) {
  struct Case {
    const char *name;
    QString password;
    QString refusal;  // empty: sent
  };
  // The order of the checks shows in the messages. Three spaces are also too short, but the
  // complaint is about spaces; an empty password is also too short, but it is called empty. Both
  // ends of the 6 to 20 range are allowed, while 5 and 21 are refused.
  const Case cases[] = {
      {"spaces only", QStringLiteral("   "), QStringLiteral("密码不允许含空格!")},
      {"a space inside", QStringLiteral("abc def"), QStringLiteral("密码不允许含空格!")},
      {"empty", QString(), QStringLiteral("密码不允许为空!")},
      {"5 characters", QStringLiteral("12345"), QStringLiteral("旧密码长度应该为6-20位")},
      {"21 characters", QString(21, QLatin1Char('a')), QStringLiteral("旧密码长度应该为6-20位")},
      {"6 characters", QStringLiteral("123456"), QString()},
      {"20 characters", QString(20, QLatin1Char('a')), QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    model->submitPassword(c.password, &sheet);
    model->submitPassword(c.password, &sheet);  // a second OK while the first is out
    if (c.refusal.isEmpty()) {
      // The whole log holds one line, so the second OK sent nothing while the first was waiting.
      EXPECT_EQ(notes.log, QStringList{"open " + c.password});
      EXPECT_TRUE(toastLines().isEmpty());
    } else {
      EXPECT_EQ(notes.waiting(), 0);
      // A refused password leaves nothing waiting, so the second OK is checked anew and shows the
      // same message again, on the sheet itself.
      EXPECT_EQ(toastLines(), QStringList(2, "makeToast sheet " + c.refusal));
    }
  }
}

TEST_F(NoteBookMainViewModelTest, AnUnlockOpensThePrivateAreaOrLeavesTheSheetUp) {
  QSignalSpy done(model.get(), &NoteBookMainViewModel::unlockSheetDone);
  model->submitPassword(QStringLiteral("wrong-1"), &sheet);
  // The device's text is shown as it came, on home. The sheet is not told to close, so the user
  // can try again there.
  notes.fail(QStringLiteral("密码错误"));
  EXPECT_EQ(done.count(), 0);
  EXPECT_FALSE(model->isPassInput());
  model->submitPassword(QStringLiteral("right-1"), &sheet);
  // Success closes the sheet, marks the password as entered and switches to the private area,
  // whose list is requested right away.
  notes.expectAndAnswer(QStringLiteral("open right-1"));
  EXPECT_EQ(done.count(), 1);
  EXPECT_TRUE(model->isPassInput());
  EXPECT_TRUE(model->isPrivacy());
  EXPECT_EQ(notes.next(), QStringLiteral("list 4 "));
  EXPECT_EQ(toastLines(), (QStringList{"makeToast home 密码错误", "makeToast home 验证成功"}));
  EXPECT_EQ(model->accountText(), QStringLiteral("账号: alice"));
}

TEST_F(NoteBookMainViewModelTest, ThePasswordCountsOnlyInItsSessionWhileTheBoxIsOpen) {
  unlockWith(1);
  QSignalSpy asked(model.get(), &NoteBookMainViewModel::unlockSheetRequested);
  // Leaves for the normal area and comes back, answering the status request with the given text.
  // What follows depends on whether the password still counts.
  auto privateTab = [&](const char *status) {
    model->tapNormal();
    notes.expectAndAnswer(QStringLiteral("list 0 "), QJsonArray());
    model->tapPrivacy();
    notes.expectAndAnswer(QStringLiteral("status"), QJsonObject{{"status", status}});
  };
  // Again in the same session: straight to the private notes.
  privateTab("mounted");
  EXPECT_EQ(asked.count(), 0);
  EXPECT_EQ(notes.next(), QStringLiteral("list 4 "));
  notes.answer(QJsonArray());

  // Another device: asked again.
  session.record = deviceUser(QStringLiteral("SN2"));
  privateTab("mounted");
  EXPECT_EQ(asked.count(), 1);
  EXPECT_FALSE(model->isPassInput());

  // The box reports it is locked: the password is forgotten.
  model->submitPassword(QStringLiteral("123456"), &sheet);
  // Answers the open request; the next line answers the list of the private area.
  notes.answer();
  notes.answer(QJsonArray());
  EXPECT_TRUE(model->isPassInput());
  privateTab("unmounted");
  // A box that is no longer mounted voids the password even within the session. The sheet is
  // cancelled here, so the flag was cleared by the status and not by a button.
  dialogs.answer(0);
  EXPECT_FALSE(model->isPassInput());
}

TEST_F(NoteBookMainViewModelTest, TheAreaOfANewNoteIsFixedWhenComposingStarts) {
  struct Case {
    const char *name;
    int code;
    QString next;
  };
  const Case cases[] = {
      {"保存 saves into the private area", 1, QStringLiteral("create 4 secret")},
      {"不保存 drops the draft and switches", 0, QStringLiteral("list 0 ")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // The empty private area starts a new note by itself, and this is the moment that fixes area 4
    // for it.
    unlockWith(0);
    EXPECT_TRUE(model->isNew());
    EXPECT_EQ(model->composeArea(), notebook::kPrivateArea);
    model->textEdited(QStringLiteral("secret"));
    // The tap asks for the normal area while the draft belongs to the private one. With save, the
    // note has to be created in area 4; taking the area of the tapped tab would put a secret text
    // among the normal notes.
    model->tapNormal();
    EXPECT_EQ(dialogs.shown, QStringList{kPrompt});
    dialogs.answer(c.code);
    EXPECT_EQ(notes.next(), c.next);
    if (c.code == 0) {
      EXPECT_FALSE(model->isPrivacy());
      // The empty list starts composing once more, now for the normal area and with an empty
      // editor.
      notes.answer(QJsonArray());
      EXPECT_EQ(model->composeArea(), notebook::kNormalArea);
      EXPECT_EQ(model->editorText(), QString());
    }
  }
}

// ---- Moving between the areas -------------------------------------------------------------

TEST_F(NoteBookMainViewModelTest, NotesMoveIntoAndOutOfThePrivateArea) {
  loadWith(2);
  // In: the status first, then the confirmation; no password.
  model->tapMove();
  notes.expectAndAnswer(QStringLiteral("status"), QJsonObject{{"status", "mounted"}});
  EXPECT_EQ(dialogs.shown, QStringList{"移入保险箱|是否移入保险箱为私密笔记||"});
  dialogs.answer(1);
  notes.expectAndAnswer(QStringLiteral("move n1 4"));
  EXPECT_EQ(notes.next(), QStringLiteral("list 0 "));
  // The reload leaves n2 as the first note, so it is the one the next move takes.
  notes.answer(Service::notes(1, 2));
  notes.answer(QStringLiteral("two"));

  // Refused: the device's text, no reload.
  model->tapMove();
  notes.answer(QJsonObject{{"status", "mounted"}});
  dialogs.answer(1);
  EXPECT_EQ(notes.next(), QStringLiteral("move n2 4"));
  // The device's reason is shown word for word, unlike a failed delete, which shows a general
  // message.
  notes.fail(QStringLiteral("移动失败了"));
  EXPECT_EQ(notes.waiting(), 0);

  // Out: asks no status.
  unlockWith(1);
  dialogs.shown.clear();
  // Being in the private area already means that the box was open, so the sheet comes up without a
  // status request.
  model->tapMove();
  EXPECT_EQ(dialogs.shown, QStringList{"移出保险箱|是否移出保险箱为普通笔记||"});
  dialogs.answer(1);
  notes.expectAndAnswer(QStringLiteral("move n7 0"));
  // The reload is for the area on screen, the one the note has left, not the one it went to.
  EXPECT_EQ(notes.next(), QStringLiteral("list 4 "));
  EXPECT_EQ(toastLines(), (QStringList{"makeToast view 移动成功", "makeToast view 移动失败了",
                                       "makeToast home 验证成功", "makeToast view 移动成功"}));
}

TEST_F(NoteBookMainViewModelTest, MovingInNeedsAnOpenSafeBox) {
  loadWith(1);
  QSignalSpy posted(&events, &AppEvents::notebookSafeBoxPrivacySetting);
  // The refusal uses the same event as the private tab but its own texts, which speak of moving in
  // again instead of opening again.
  model->tapMove();
  notes.answerStatus(QStringLiteral("unmounted"));
  EXPECT_EQ(dialogs.shown, QStringList{"移入保险箱失败|保险箱尚未登录，请登录后重新移入|暂不登录|前往登录"});
  dialogs.answer(1);
  EXPECT_EQ(posted.count(), 1);
  model->tapMove();
  notes.answerStatus(QStringLiteral("uninited"));
  EXPECT_EQ(dialogs.shown.last(),
            QStringLiteral("移入保险箱失败|保险箱尚未开启，请开启后重新移入|暂不开启|开启保险箱"));
  dialogs.answer(0);
  EXPECT_EQ(posted.count(), 1);
  // Neither answer to the sheets leads to a move request; the user has to start again after
  // opening the box.
  EXPECT_EQ(notes.waiting(), 0);
}

// ---- Times -----------------------------------------------------------------------------------

TEST_F(NoteBookMainViewModelTest, TimeZeroShowsTheStartOf1970InTheMachinesZone) {
  // Fixes the zone, as the expected texts hold only for a machine 8 hours ahead of UTC.
  testkit::TzGuard zone("Asia/Shanghai");
  model->loadData();
  // The first note has the real time 0, the second a text where a number belongs, which the decode
  // reads as 0. Both show the start of 1970 and not an empty field.
  notes.answer(QJsonArray{QJsonObject{{"nid", "n1"}, {"update_at", 0}}, QJsonObject{{"update_at", "x"}}});
  EXPECT_EQ(model->rows()->index(0).data(NoteBookListRows::TimeRole).toString(),
            QStringLiteral("1970-01-01 08:00"));
  EXPECT_EQ(model->rows()->index(1).data(NoteBookListRows::TimeRole).toString(),
            QStringLiteral("1970-01-01 08:00"));
  // The entry has no title, so the fixed name stands in, even though the text of the note has not
  // arrived yet.
  EXPECT_EQ(model->titleText(), QStringLiteral("未知名称"));
  EXPECT_EQ(model->timeText(), QStringLiteral("上次修改时间: 1970年01月01日 08:00"));
}

}  // namespace
