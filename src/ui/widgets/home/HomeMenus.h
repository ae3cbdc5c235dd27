#pragma once
// The home window's pop-over menus: the frame they share and the account
// menu of the avatar button ("SettingMenu", over AccountMenu); the safe-box
// row's menu is in safebox/SafeBoxMenuPopover.h. Each is a transient pop-up
// that closes on any click outside it and when its model asks; it owns its
// model and draws it.
//
// Threading: GUI thread.

#include "ui/model/home/AccountMenu.h"
#include "ui/widgets/kit/ElidedText.h"
#include "ui/widgets/settings/SettingItemButton.h"

#include <QFrame>

#include <map>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

class HomeMenuPopover : public QFrame {
  Q_OBJECT
 public:
  explicit HomeMenuPopover(QWidget *parent);
  // Shows the pop-up under the anchor's bottom edge, right-aligned with it.
  void popUpAt(QWidget *anchor);

 protected:
  QPushButton *addItem(const QString &label, const QString &name);
};

// The account menu draws its four items as SettingItemButtons and is their
// delegate.
class AccountMenuPopover : public HomeMenuPopover, public SettingItemButtonDelegate {
  Q_OBJECT
 public:
  AccountMenuPopover(std::unique_ptr<AccountMenu> model, const QPixmap &avatar, QWidget *parent);

  AccountMenu &model() { return *m_model; }
  QLabel *deviceNameLabel() const { return m_deviceName; }
  QLabel *userNameLabel() const { return m_userName; }
  QLabel *diskUsageLabel() const { return m_usage; }
  QProgressBar *diskProgressIndicator() const { return m_progress; }
  SettingItemButton *itemButton(int tag) const;

  // SettingItemButtonDelegate
  void settingItemButtonClicked(SettingItemButton *button) override;

 private:
  void render();

  std::unique_ptr<AccountMenu> m_model;
  kit::ElidedLabel *m_deviceName;
  kit::ElidedLabel *m_userName;
  QLabel *m_usage;
  QProgressBar *m_progress;
  std::map<int, SettingItemButton *> m_items;
};
