#pragma once
// The device users' screens:
//
// SettingUserListPage        the users page ("用户管理", SettingUserListVC):
//                            its title, the invitation button and the member
//                            table, drawn row by row by SettingUserCell (one
//                            delegate, so a list of thousands stays light);
// UserAccountDetailPanel     one user's detail sheet: names, space, last
//                            login, terminals, the permission section with
//                            its level table (PublicSecectCell rows), delete;
// UserTerminalManagePanel    the user's terminals (TerminalListCell rows);
// SettingInvitationCodePanel the invitation sheet with its sepia QR image;
// QRCreatorWindow            the window that shows any code as a plain QR
//                            image with a line saying what scans it, one per
//                            process (registry slot QRCreator).
//
// Each sheet is a new window-modal dialog over the page's window per use,
// deleted when it closes.
//
// Threading: GUI thread.

#include "ui/model/settings/users/SettingInvitationCodeModel.h"
#include "ui/model/settings/users/SettingUserListViewModel.h"
#include "ui/model/settings/users/UserAccountDetailModel.h"
#include "ui/model/settings/users/UserTerminalManageModel.h"
#include "ui/widgets/ShellWindow.h"

#include <QDialog>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

// One member row: card, name and remark, creation time, administrator
// badge, the remark button and (when allowed) the edit button.
class SettingUserCell : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 76;
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

  // Where the two buttons of a row lie.
  static QRect editRect(const QRect &row);
  static QRect markRect(const QRect &row);

 signals:
  void tapEdit(int row);
  void tapNick(int row);
};

class PublicSecectCell : public QWidget {
  Q_OBJECT
 public:
  PublicSecectCell(const SettingListModel &model, QWidget *parent);
  QLabel *titleLabel, *detailLabel;

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
};

class UserAccountDetailPanel : public QDialog {
  Q_OBJECT
 public:
  UserAccountDetailPanel(UserSettingsServices services, const Users &user, QWidget *parent);
  UserAccountDetailModel &viewModel() { return *m_model; }

  // Runs after the user was deleted (the list loads again).
  std::function<void()> tapDeleUser;

  QLabel *nickLabel, *noteLabel, *useSpaceLabel, *loginLabel, *terminalLabel;
  QPushButton *loginTerminalBtn, *deleBtn, *closeBtn;
  QWidget *permView, *publicSelectBackView, *usbSelectBackView, *tableView;
  QCheckBox *publicBtn, *usbBtn;
  QLabel *publicPermLabel, *usbPermLabel, *publicDetailLabel, *usbDetailLabel, *privatePermLabel,
      *privateDetailLabel;
  QRadioButton *allowAccessBtn, *denAccessBtn;  // USB storage
  QRadioButton *privateAllowBtn, *privateDenAllowBtn;
  QWidget *privateRow;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void refresh();
  void openTerminals();
  void openDelete();

  UserSettingsServices m_services;
  std::unique_ptr<UserAccountDetailModel> m_model;
};

class TerminalListCell : public QWidget {
  Q_OBJECT
 public:
  TerminalListCell(const TerminalInfo &model, QWidget *parent);
  QToolButton *titleBtn;
  QLabel *detailLabel;
  QPushButton *deleBtn;
  QWidget *lineView;
};

class UserTerminalManagePanel : public QDialog {
  Q_OBJECT
 public:
  UserTerminalManagePanel(UserSettingsServices services, const Users &user, QWidget *parent);
  UserTerminalManageModel &viewModel() { return *m_model; }
  QList<TerminalListCell *> rows() const { return m_rows; }
  QPushButton *closeBtn;

 private:
  void rebuild();
  std::unique_ptr<UserTerminalManageModel> m_model;
  QVBoxLayout *m_list;
  QList<TerminalListCell *> m_rows;
};

class SettingInvitationCodePanel : public QDialog {
  Q_OBJECT
 public:
  SettingInvitationCodePanel(UserSettingsServices services, QWidget *parent);
  SettingInvitationCodeModel &viewModel() { return *m_model; }
  QLabel *codeImage;
  QPushButton *closeBtn;

 private:
  std::unique_ptr<SettingInvitationCodeModel> m_model;
};

class QRCreatorWindow : public ShellWindow {
  Q_OBJECT
 public:
  static inline const QString kAutosaveName = QStringLiteral("QRCreatorWindow");
  // Under the image: what scans it (the invitation sheet's own words).
  static inline const QString kHint = QStringLiteral("请使用Marvek家庭存储APP扫描添加");

  explicit QRCreatorWindow(WindowRegistryCore *registry);
  // Brings the registered window forward (or makes it) and shows the code.
  static QRCreatorWindow *open(WindowRegistryCore &registry, const QString &code);

  void showQRCodeWithString(const QString &code);
  QString code() const { return m_code; }
  QLabel *qrImageView;
  QLabel *hintLabel;
  QPushButton *closeBtn;

 private:
  QString m_code;
};

class SettingUserListPage : public QWidget {
  Q_OBJECT
 public:
  SettingUserListPage(UserSettingsServices services, std::unique_ptr<SettingUserListViewModel> model,
                      QWidget *parent);
  SettingUserListViewModel &viewModel() { return *m_model; }

  QLabel *titleLabel;
  QWidget *lineView;
  QPushButton *invitationBtn;
  QListView *tableView;
  SettingUserCell *cell;
  // The sheet open now, if any.
  QDialog *openSheet() const { return m_sheet; }

  void clickSwitch(int row);
  void tapInvitation();

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  void present(QDialog *sheet);

  UserSettingsServices m_services;
  std::unique_ptr<SettingUserListViewModel> m_model;
  QPointer<QDialog> m_sheet;
};
