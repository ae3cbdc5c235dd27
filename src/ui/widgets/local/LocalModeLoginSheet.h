#pragma once
// The local-mode sign-in sheet: the device address (host or host:port), the
// device's user name and password, the login button whose title shows
// progress, a search button that opens the LAN search list and a cancel
// button. It draws LocalModeLoginViewModel and forwards input; it closes
// itself (and is deleted) when the view model asks.
//
// Threading: GUI thread only.

#include <QDialog>
#include <QMargins>

#include <functional>

class LanDiscovery;
class LocalModeLoginViewModel;
class LocalModeSearchListSheet;
class QFrame;
class QLineEdit;
class QPushButton;

class LocalModeLoginSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kSearchWidth = 370;
  static constexpr int kSearchHeight = 455;
  // The form's own size; the sheet itself covers the window it belongs to.
  static constexpr int kFormWidth = 400;
  static constexpr int kFormHeight = 350;

  // The view model is owned by the sheet; discovery outlives it.
  LocalModeLoginSheet(LocalModeLoginViewModel *model, LanDiscovery *discovery, QWidget *parent);
  LocalModeLoginViewModel *model() const { return m_model; }

  // Opens the LAN search list as a sheet of this one; its choice fills the
  // address field. Null without a discovery service.
  LocalModeSearchListSheet *tapSearchBtn();

  // Showing the sheet first lays it over the whole window it belongs to.
  void setVisible(bool visible) override;

  QFrame *ipView = nullptr;
  QFrame *nameView = nullptr;
  QFrame *passView = nullptr;
  QLineEdit *IPTextLabel = nullptr;
  QLineEdit *nameLabel = nullptr;
  QLineEdit *passLabel = nullptr;
  QPushButton *loginBtn = nullptr;
  QPushButton *searchBtn = nullptr;
  QPushButton *cancelBtn = nullptr;

 private:
  static constexpr QMargins kFormMargins{40, 24, 40, 16};

  void coverParentWindow();
  QFrame *fieldFrame(const QString &name, const QString &caption, QLineEdit **field);
  void showForm();

  LocalModeLoginViewModel *m_model;
  LanDiscovery *m_discovery;
};
