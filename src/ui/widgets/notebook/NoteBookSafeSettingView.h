#pragma once
// NoteBookSafeSettingView: the notebook's unlock sheet: the account
// ("账号: " and the user name), a line asking for the safe-box password, a
// password field in a rounded frame, "确定" and "取消" (and a close button
// that cancels). OK (or Return) hands the typed password to tapSureBlock's
// owner through okBlock; the sheet stays up until dismiss(). The home
// window's title buttons are hidden while it is up.
//
// Threading: GUI thread. Ownership: the sheet deletes itself when closed.

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;
class WindowRegistryCore;

class NoteBookSafeSettingView : public QDialog {
  Q_OBJECT
 public:
  NoteBookSafeSettingView(QWidget *parentWindow, WindowRegistryCore *registry);
  ~NoteBookSafeSettingView() override;

  // The sheet on the window of anchor (else the active window); nothing
  // when there is no window to carry it.
  static NoteBookSafeSettingView *Shared(QObject *anchor, WindowRegistryCore *registry);

  // Prepares the views and shows the account text.
  void load(const QString &account);
  // Shows the sheet on its parent window.
  void begin();
  // Closes the sheet (after a successful unlock).
  void dismiss();

  void okAction();
  void cancelAction();

  // Runs with the typed password on every OK.
  std::function<void(const QString &password)> okBlock;

  QLabel *titleLabel = nullptr;
  QPushButton *closeBtn = nullptr;
  QLabel *detailLabel = nullptr;
  QFrame *inputView = nullptr;
  QPushButton *okBtn = nullptr;
  QPushButton *cancelBtn = nullptr;
  QLineEdit *inputField = nullptr;

 protected:
  void reject() override;

 private:
  void setTitleButtonsShown(bool shown);

  QPointer<WindowRegistryCore> m_registry;
  bool m_began = false;
  bool m_ended = false;
};
