#pragma once
// The home screen's controller: builds the mode bar, the space column (side
// bar and services list), the top bar (search field, storage gauge, device
// name, avatar) into the home window's HomeScreen frame, shows the view
// model's state in them and forwards input. It owns the view model and the
// child-screen factory; every port comes in the services (the application's
// home-screen ports, src/app/HomeScreenPorts.h).
//
// The view model loads when the controller is made; it appears and
// disappears with the home window.
//
// Threading: GUI thread only.

#include "ui/model/home/HomeViewModel.h"
#include "ui/widgets/kit/ElidedText.h"

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>

class AvatarLoader;
class HomeChildFactory;
class HomeScreen;
class HomeSideBar;
class HomeWindow;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

class HomeController : public QObject {
  Q_OBJECT
 public:
  // services: every port is required except children (null: the
  // controller's own factory) and settings. installChildren, when given,
  // registers screen makers with the controller's child factory before the
  // view model loads (and makes its first screen).
  HomeController(HomeWindow *window, HomeServices services,
                 const std::function<void(HomeChildFactory &)> &installChildren = {});
  ~HomeController() override;

  HomeViewModel &viewModel() { return *m_vm; }
  HomeChildFactory &children() { return *m_factory; }

  // The parts the tests look at.
  QToolButton *modeButton(HomeMode mode) const { return m_modeButtons[static_cast<size_t>(mode)]; }
  QWidget *transferDot() const { return m_dot; }
  QLineEdit *searchField() const { return m_search; }
  QProgressBar *gaugeBar() const { return m_gauge; }
  QLabel *gaugeLabel() const { return m_gaugeLabel; }
  QPushButton *deviceNameButton() const { return m_deviceName; }
  QLabel *deviceModelLabel() const { return m_deviceModel; }
  QToolButton *avatarButton() const { return m_avatar; }
  HomeSideBar *sideBar() const { return m_sideBar; }
  // The private space row's button that folds the media rows under it.
  QToolButton *mediaFoldButton() const { return m_mediaFold; }
  // The menu pop-over shown last (AccountMenuPopover or SafeBoxMenuPopover).
  QWidget *lastMenu() const { return m_menu; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void buildModeBar();
  void buildSpaceColumn();
  void buildTopBar();
  void render();
  void renderLeftColumn();
  void renderSideBar();
  void placeMediaFold();
  void renderContainers();
  void loadAvatar(const QString &url);
  void showMenu(HomeMenu menu, QObject *anchor);

  QPointer<HomeWindow> m_window;
  HomeScreen *m_screen;
  std::unique_ptr<HomeChildFactory> m_factory;
  std::unique_ptr<HomeViewModel> m_vm;
  std::array<QToolButton *, 4> m_modeButtons{};
  QWidget *m_dot = nullptr;
  QLineEdit *m_search = nullptr;
  QProgressBar *m_gauge = nullptr;
  QLabel *m_gaugeLabel = nullptr;
  QPushButton *m_deviceName = nullptr;
  kit::ElidedLabel *m_deviceModel = nullptr;
  QToolButton *m_avatar = nullptr;
  QString m_avatarUrl;
  AvatarLoader *m_avatars = nullptr;  // child
  QWidget *m_spacePage = nullptr;
  QWidget *m_transferPage = nullptr;
  QWidget *m_settingsPage = nullptr;
  HomeSideBar *m_sideBar = nullptr;
  QWidget *m_servicesHolder = nullptr;
  QPushButton *m_spaceFold = nullptr;
  QToolButton *m_mediaFold = nullptr;
  QPushButton *m_servicesForm = nullptr;
  QPointer<QWidget> m_menu;
  HomeServices m_services;
};
