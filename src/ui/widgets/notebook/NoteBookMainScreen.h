#pragma once
// NoteBookMainScreen: the notebook screen ("NoteBookMainVC"), a thin widget
// over NoteBookMainViewModel. On the left the tabs of the normal and the
// private notes with their underline bars, the search field, the add button
// and the note list (NoteBookListCell rows); on the right the title, the
// last-change time, the buttons move, download and delete, the editor, and
// cancel and save. The unlock sheet (NoteBookSafeSettingView) opens when
// the view model asks for it.
//
// The editor is restyled after every change and when a note's text arrives:
// line spacing 5; with a line feed the first line at 18 px medium and the
// rest at 14 px regular, else the whole text at 18 px medium; the caret
// stays where it was.
//
// Threading: GUI thread. Ownership: the view model is the screen's child.

#include "ui/model/notebook/NoteBookMainViewModel.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTextEdit;
class NoteBookSafeSettingView;
class WindowRegistryCore;

class NoteBookMainScreen : public QWidget {
  Q_OBJECT
 public:
  NoteBookMainScreen(NoteBookServices services, WindowRegistryCore *registry, QWidget *parent = nullptr);

  NoteBookMainViewModel *viewModel() { return m_model; }
  // The unlock sheet while it is up.
  NoteBookSafeSettingView *unlockSheet() const;

  QListView *tableView = nullptr;
  QPushButton *normalBtn = nullptr;
  QPushButton *privacBtn = nullptr;
  QFrame *backSearchView = nullptr;
  QLineEdit *searchText = nullptr;
  QPushButton *addBtn = nullptr;
  QLabel *titleLabel = nullptr;
  QTextEdit *detailText = nullptr;
  QPushButton *operatPrivacyBtn = nullptr;
  QPushButton *downBtn = nullptr;
  QPushButton *deleBtn = nullptr;
  QPushButton *saveBtn = nullptr;
  QLabel *timeLabel = nullptr;
  QFrame *lineView = nullptr;
  QPushButton *cancelBtn = nullptr;
  QFrame *normalBottomView = nullptr;
  QFrame *privacyBottomView = nullptr;
  QFrame *textBackView = nullptr;

 private:
  void buildLeft(QWidget *left);
  void buildRight(QWidget *right);
  void refresh();
  void setEditorText(const QString &text);
  void onTextChanged();
  void restyle();
  void showUnlockSheet();

  NoteBookMainViewModel *m_model;
  QPointer<WindowRegistryCore> m_registry;
  QPointer<NoteBookSafeSettingView> m_sheet;
  bool m_quiet = false;  // the editor is being set or styled, not edited
};
