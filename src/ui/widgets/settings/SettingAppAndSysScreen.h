#pragma once
// The content of the separate settings window (SettingAppAndSysWindow): a
// header band, the tab strip of six SettingItemButtons on the left and one
// page on the right: basic (the two switches, clearing the cache, the
// device's identity with copy buttons), transfer (parallel transfers,
// overwrite), sharing (SharedUserListTableRowView rows and the invitation,
// shown in the one QRCreatorWindow), device manager (shutdown, restart,
// unbind), safe box (the four password pairs with their eye buttons) and, for
// an administrator of a P7, network.
//
// Threading: GUI thread.

#include "ui/model/settings/window/SettingAppAndSysViewModel.h"
#include "ui/widgets/settings/SettingItemButton.h"

#include <QFrame>
#include <QWidget>

#include <array>
#include <memory>

class AvatarLoader;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;
class WindowRegistryCore;

// The content of a shared-user row: avatar, name, role, creation date.
class SharedUserListCellView : public QWidget {
  Q_OBJECT
 public:
  SharedUserListCellView(const SharedUserRow &row, AvatarLoader *avatars, QWidget *parent);
  QLabel *thumbIconView, *userNameLabel, *isAdminLabel, *timeLabel;
};

// The cell that holds a row's content.
class SharedUserListBaseView : public QWidget {
  Q_OBJECT
 public:
  SharedUserListBaseView(const SharedUserRow &row, AvatarLoader *avatars, QWidget *parent);
  SharedUserListCellView *contentView;
};

// One row of the shared-user table, 40 high; rows are not selectable.
class SharedUserListTableRowView : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kHeight = 40;
  SharedUserListTableRowView(const SharedUserRow &row, AvatarLoader *avatars, QWidget *parent);
  SharedUserListBaseView *cell;
};

class SettingAppAndSysScreen : public QWidget, public SettingItemButtonDelegate {
  Q_OBJECT
 public:
  static inline const QColor kSelected{87, 153, 251};

  SettingAppAndSysScreen(std::unique_ptr<SettingAppAndSysViewModel> model, WindowRegistryCore *registry,
                         QWidget *parent);
  ~SettingAppAndSysScreen() override;
  SettingAppAndSysViewModel &viewModel() { return *m_model; }

  // The window came forward: the basic tab, the stored settings, empty safe-box fields.
  void appear();

  void settingItemButtonClicked(SettingItemButton *button) override;

  std::array<SettingItemButton *, 6> tabs;
  QStackedWidget *pages;
  // Basic.
  QCheckBox *isAutoLoginBtn, *isPrintLogBtn;
  QPushButton *clearCacheBtn;
  QLabel *snLabel, *uidLabel, *ipLabel, *macLabel;
  std::array<QPushButton *, 4> copyBtns;
  // Transfer.
  QComboBox *uploadCurrencyCountBtn, *downloadCurrencyCountBtn;
  QRadioButton *uploadOverrideBtn, *uploadNotOverrideBtn;
  // Sharing.
  QVBoxLayout *shareUserListTableView;
  QPushButton *addSharedUserBtn;
  QList<SharedUserListTableRowView *> sharedRows;
  // Device manager.
  QPushButton *shutdownBtn, *rebootBtn, *unbindBtn;
  // Safe box: per pair the hidden field, the plain twin and the eye.
  struct PasswordPair {
    QLineEdit *hidden;
    QLineEdit *plain;
    QPushButton *eye;
  };
  std::array<PasswordPair, 4> safeboxFields;
  QPushButton *modifySafeBoxBtn, *resetSafeBoxBtn;
  // Network: the wired interfaces page (null without its services).
  class SettingAppNetWorkPage *networkPageView = nullptr;

 private:
  QWidget *basicPage();
  QWidget *transferPage();
  QWidget *sharingPage();
  QWidget *devicePage();
  QWidget *safeBoxPage();
  QWidget *networkPage();
  void refresh();
  void refreshSafeBox();
  void rebuildShared();

  std::unique_ptr<SettingAppAndSysViewModel> m_model;
  WindowRegistryCore *m_registry;
  AvatarLoader *m_avatars;
  bool m_refreshing = false;
};
