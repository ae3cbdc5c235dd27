#pragma once
// The wired network pages:
//
// SettingAppNetworkCell     the bond0 card: speed, duplex and MTU, the
//                           bonding mode, link, address, MAC, netmask and the
//                           three bond values, and the bond button.
// SettingAppNetworkLANCell  the card of one port ("LAN1", "LAN2").
// SettingAppNetWorkPage     the wired interfaces page
//                           (SettingAppNetWorkViewController): the three
//                           cards, read when first shown and again after a
//                           bond was set.
// SettingCreatNetworkVC     the create-bond dialog (window-modal): the mode,
//                           the three fields (digits only), confirm and
//                           close.
// SettingTextFieldCell      one read-only row of the address page.
// SettingNetworkPage        the network address page ("网络设置",
//                           SettingNetworkViewController), read when first
//                           shown.
//
// The widgets only draw their models and forward input. Threading: GUI
// thread.

#include "ui/model/settings/network/SettingNetworkViewModels.h"
#include "ui/widgets/settings/SettingPage.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
namespace kit {
class FillView;
}

class SettingAppNetworkCell : public QWidget {
  Q_OBJECT
 public:
  explicit SettingAppNetworkCell(QWidget *parent = nullptr);
  void setModel(const SettingNetworkModel &model);

  // Run by the bond button.
  std::function<void()> tapAggreBtnBlock;

  QPushButton *aggreBtn;
  QWidget *backView;
  QLabel *titleLabel, *modelLabel, *linkLabel, *ipv4Label, *macLabel, *codeLabel, *miiLabel, *stopLabel,
      *startLabel;
};

class SettingAppNetworkLANCell : public QWidget {
  Q_OBJECT
 public:
  explicit SettingAppNetworkLANCell(QWidget *parent = nullptr);
  // Fills the card as the first port ("LAN1") or the second ("LAN2").
  void setOneModel(const SettingNetworkModel &model);
  void setTwoModel(const SettingNetworkModel &model);

  QWidget *backView;
  QLabel *titleLabel, *messageLabel, *connectLabel;

 private:
  void fill(const QString &title, const SettingNetworkModel &model);
};

class SettingCreatNetworkVC : public QDialog {
  Q_OBJECT
 public:
  SettingCreatNetworkVC(std::unique_ptr<SettingCreatNetworkViewModel> model, QWidget *parent);
  SettingCreatNetworkViewModel &viewModel() { return *m_model; }

  QWidget *backView;
  QComboBox *selectBtn;
  QLineEdit *miiTextField, *stopTextField, *startTextField;
  QPushButton *sureBtn, *closeBtn;

 protected:
  // Moved by dragging its background (it has no title bar).
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;

 private:
  void refresh();

  std::unique_ptr<SettingCreatNetworkViewModel> m_model;
  QPoint m_grab;
};

class SettingAppNetWorkPage : public QWidget {
  Q_OBJECT
 public:
  // The dialog is made from these services when asked for.
  SettingAppNetWorkPage(std::unique_ptr<SettingAppNetWorkViewModel> model, WireServices services,
                        QWidget *parent);
  SettingAppNetWorkViewModel &viewModel() { return *m_model; }

  SettingAppNetworkCell *bondCell() const { return m_bond; }
  SettingAppNetworkLANCell *lanCell(int port) const { return m_lans[port]; }
  // The open bond dialog, if any.
  SettingCreatNetworkVC *bondDialog() const { return m_dialog; }
  // Opens the bond dialog over the page's window.
  void openBondDialog();
  // The space left and right of the cards (24 by default; less inside a
  // page that has margins of its own).
  void setCardInset(int inset);

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  void refresh();

  std::unique_ptr<SettingAppNetWorkViewModel> m_model;
  WireServices m_services;
  SettingAppNetworkCell *m_bond;
  SettingAppNetworkLANCell *m_lans[2];
  QPointer<SettingCreatNetworkVC> m_dialog;
  bool m_loaded = false;
};

class SettingTextFieldCell : public QWidget {
  Q_OBJECT
 public:
  explicit SettingTextFieldCell(QWidget *parent = nullptr);
  void setModel(const SettingListModel &model);
  std::optional<SettingListModel> model() const { return m_model; }

  kit::FillView *lineView;
  QLabel *titleLabel;
  QWidget *inputView;
  QLineEdit *inputField;

 private:
  std::optional<SettingListModel> m_model;
};

class SettingNetworkPage : public SettingPage {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("网络设置");
  SettingNetworkPage(std::unique_ptr<SettingNetworkViewModel> model, QWidget *parent);
  SettingNetworkViewModel &viewModel() { return *m_model; }

 protected:
  QWidget *rowFor(const SettingListModel &record) override;
  void showEvent(QShowEvent *event) override;

 private:
  void refresh();

  std::unique_ptr<SettingNetworkViewModel> m_model;
  bool m_loaded = false;
};
