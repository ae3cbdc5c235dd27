#pragma once
// The local-mode sign-in sheet: the device address (host or host:port), the
// device's user name and password, the login button whose title shows
// progress, a search button that opens the LAN search list and a cancel
// button. It draws LocalModeLoginViewModel and forwards input; it closes
// itself (and is deleted) when the view model asks.
//
// Threading: GUI thread only.

#include <QDialog>

#include <functional>

class LanDiscovery;
class LocalModeLoginViewModel;
class LocalModeSearchListSheet;
class IToasts;
class QFrame;
class QLineEdit;
class QPushButton;

class LocalModeLoginSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kSearchWidth = 370;
  static constexpr int kSearchHeight = 455;

  // The view model is owned by the sheet; discovery and toasts outlive it.
  LocalModeLoginSheet(LocalModeLoginViewModel *model, LanDiscovery *discovery, IToasts *toasts,
                      QWidget *parent);
  LocalModeLoginViewModel *model() const { return m_model; }

  // Opens the LAN search list as a sheet of this one; its choice fills the
  // address field. Null without a discovery service.
  LocalModeSearchListSheet *tapSearchBtn();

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
  QFrame *fieldFrame(const QString &name, const QString &caption, QLineEdit **field);
  void showForm();

  LocalModeLoginViewModel *m_model;
  LanDiscovery *m_discovery;
  IToasts *m_toasts;
};
