#pragma once
// NoteBookMainViewModel: the notebook screen without its widgets. It holds
// the current area's notes (listArray, as an item model), the selected note
// (selectModel), the editor's text, and the states isNew (a note being
// composed, not stored yet), isChange (the editor differs from the stored
// text), isPrivacy (the private area is shown) and isPassInput (the
// safe-box password was given in this session).
//
// The widget forwards every input (a row click, the buttons, the search
// field's end of editing, each edit of the text, the unlock sheet's
// password) and draws what the signals announce. Sheets go through
// IDialogs (anchored to the view), toasts through IToasts (in the view; the
// unlock sheet's own checks in the sheet, its outcome in the home screen).
//
// The sound forms this screen keeps, beyond the plain flow:
// - a note's text lives in memory only; the only file is the user's export,
//   written into the download folder under a safe name, its write checked;
// - every content request carries its nid, and a reply for a note that is
//   no longer selected is dropped; showing another note first empties the
//   editor, so no note's text is ever shown (or saved) under another note;
// - a stored note is edited only once its own text has arrived: until then
//   the editor is read-only and nothing saves or exports it, and a text that
//   cannot be fetched, is not UTF-8 or is too large is told, so an empty
//   editor never replaces the stored note;
// - the area of a new note is fixed when composing starts; a tab switch
//   while composing asks, and saves into that area or drops the draft;
// - the add button asks before unsaved changes are dropped, and a
//   successful create ends the new-note state and selects the new note;
// - the given password counts only for the session it was given in, and is
//   forgotten when the safe box reports it is not open.
//
// Threading: GUI thread only. Completions are guarded: one that arrives
// after the view model is gone does nothing.

#include "ui/model/notebook/NoteBookListModel.h"
#include "ui/model/notebook/NoteBookPorts.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

// The note list as an item model: one row per note, the title as the
// display text (kUnknownTitle for a note without one), its list time and
// whether it is the selected note. A new list resets the model; a new
// selection announces the rows whose mark changed.
class NoteBookListRows : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { TimeRole = Qt::UserRole + 1, SelectedRole };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<NoteBookListModel> &notes() const { return m_notes; }
  void setNotes(QList<NoteBookListModel> notes);
  // Marks the rows whose nid equals nid (none for nothing); unmarks the rest.
  void markSelected(const std::optional<QString> &nid);
  // The first marked row, or -1.
  int selectedRow() const;

 private:
  QList<NoteBookListModel> m_notes;
};

class NoteBookMainViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kNewNoteTime = QStringLiteral("创建一条新笔记");
  static inline const QString kMoveIn = QStringLiteral("移入保险箱");
  static inline const QString kMoveOut = QStringLiteral("移出保险箱");
  // A note longer than the client reads into memory cannot be opened.
  static inline const QString kTooLarge = QStringLiteral("笔记内容过大，无法打开");
  // A note whose text could not be fetched or is not UTF-8.
  static inline const QString kNotOpened = QStringLiteral("无法打开此笔记");

  // Where the selected stored note's own text is.
  enum class NoteText {
    Loading,  // asked for, not arrived yet
    Shown,    // in the editor (also: a new note, nothing to wait for)
    Failed,   // could not be fetched, not UTF-8, or too large
  };

  explicit NoteBookMainViewModel(NoteBookServices services, QObject *parent = nullptr);

  // The screen's view: the anchor of its sheets and the container of its toasts.
  void setView(QObject *view) { m_view = view; }

  // ---- State ---------------------------------------------------------------
  NoteBookListRows *rows() { return &m_rows; }
  const QList<NoteBookListModel> &notes() const { return m_rows.notes(); }
  const NoteBookListModel &selected() const { return m_selected; }
  bool isNew() const { return m_isNew; }
  bool isChange() const { return m_isChange; }
  bool isPrivacy() const { return m_isPrivacy; }
  bool isPassInput() const { return m_isPassInput; }
  int area() const { return m_isPrivacy ? notebook::kPrivateArea : notebook::kNormalArea; }
  // The area a new note is saved into (the area shown when composing began).
  int composeArea() const { return m_composeArea; }
  QString pattern() const { return m_pattern; }
  QString editorText() const { return m_editorText; }
  QString titleText() const { return m_titleText; }
  QString timeText() const { return m_timeText; }
  // Move, download, delete and cancel are shown.
  bool noteButtonsShown() const { return m_noteButtons; }
  NoteText noteText() const { return m_noteText; }
  // The editor takes no input: the selected stored note's text is not there.
  bool isEditorReadOnly() const { return m_noteText != NoteText::Shown; }
  // "移入保险箱" in the normal area, "移出保险箱" in the private area.
  QString moveTitle() const { return m_isPrivacy ? kMoveOut : kMoveIn; }
  // "账号: " and the last signed-in user's name (the unlock sheet's title).
  QString accountText() const;

  // ---- Input ---------------------------------------------------------------
  void loadData();
  void clickRow(int row);
  void tapAdd();
  void tapCancel();
  void tapSave();
  void tapDelete();
  void tapDownload();
  void tapNormal();
  void tapPrivacy();
  void tapMove();
  // The search field ended editing with this text.
  void search(const QString &text);
  // The user changed the editor's text.
  void textEdited(const QString &text);
  // The unlock sheet's OK; sheet is where its refusals are toasted.
  void submitPassword(const QString &password, QObject *sheet);
  // The safe-box password counts no more (the session or device changed).
  void forgetPassword();

 signals:
  // The labels, the buttons or the state changed.
  void stateChanged();
  // The editor's text was replaced (a note shown, a new note, its content
  // arrived); the widget sets it without reporting it back as an edit.
  void editorTextReplaced(const QString &text);
  // Show the unlock sheet; its OK goes to submitPassword.
  void unlockSheetRequested();
  // The unlock succeeded: close the sheet.
  void unlockSheetDone();

 private:
  using Action = std::function<void()>;

  // Runs action, or, with unsaved changes, first asks: "保存" saves (and the
  // action is dropped), "不保存" runs it. Without a window nothing happens.
  void guardUnsaved(Action action);
  // A confirmation sheet; ok runs on return code 1.
  void confirm(const QString &title, const QString &message, const QString &cancelTitle,
               const QString &okTitle, Action ok);
  void toast(const QString &message, QObject *container = nullptr);

  // Fetches the list; the note prefer names is selected when listed, else the first.
  void reload(const std::optional<QString> &prefer);
  void showSelected();
  void showNew();
  void startComposing();
  void selectNote(const QString &nid);
  void applyList(const QList<NoteBookListModel> &notes, const std::optional<QString> &prefer);
  void fetchContent(const QString &nid);
  void normalBook();
  void privacyBook();
  void askSafeBox(std::function<void()> mounted, bool forMove);
  void moveTo(int area);
  void exportText();
  // False, after telling why, while the editor does not hold the selected
  // note's own text (nothing may then save or export it).
  bool editorHoldsTheNote();
  void setNoteText(NoteText state);
  void setEditor(const QString &text);
  QByteArray sessionKey() const;

  NoteBookServices m_services;
  QPointer<QObject> m_view;
  NoteBookListRows m_rows;
  NoteBookListModel m_selected;
  QString m_pattern;
  QString m_editorText;
  QString m_titleText;
  QString m_timeText;
  bool m_noteButtons = true;
  bool m_isPrivacy = false;
  bool m_isNew = false;
  bool m_isPassInput = false;
  bool m_isChange = false;
  NoteText m_noteText = NoteText::Shown;
  int m_composeArea = notebook::kNormalArea;
  // Which list request is the latest: an older reply is dropped.
  quint64 m_listTicket = 0;
  // Which content request is the latest.
  quint64 m_contentTicket = 0;
  bool m_unlocking = false;
  // The session the password was given in.
  QByteArray m_unlockedFor;
};
