/*
 * Keeps display copies of the user's texts and of the storage gauge, and turns a pressed item's
 * tag into calls on the services. load() announces the texts at once and the gauge later, each
 * with changed(). choose() is the one way into the items' actions.
 */
#include "ui/model/home/AccountMenu.h"

#include <QCoreApplication>
#include <QTimer>

AccountMenu::AccountMenu(Services services, QUrl helpPage, QUrl accountPage, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_helpPage(std::move(helpPage)),
      m_accountPage(std::move(accountPage)) {}

QList<std::pair<int, QString>> AccountMenu::items() {
  return {{Help, kHelp},
          {AccountPage, kAccountPage},
          {Settings, kSettings},
          {ChangeDevice, kChangeDevice},
          {LogOut, kLogOut}};
}

void AccountMenu::load() {
  // Without a user the texts of an earlier load stay as they are.
  if (const std::optional<UserInfo> user = m_services.session->user()) {
    m_avatar = user->avatar().value_or(QString());
    m_deviceName = user->deviceName().value_or(QString());
    const QString nickname = user->nickname().value_or(QString());
    // An empty nickname counts as a missing one: nickname "" with user name "li" shows "li".
    m_userName = nickname.isEmpty() ? user->userName().value_or(QString()) : nickname;
  }
  emit changed();
  // The menu may be destroyed before the device answers; the guarded pointer then turns the answer
  // into a no-op.
  QPointer<AccountMenu> self(this);
  m_services.device->totalSpace([self](std::optional<QList<SpaceInfo>> spaces) {
    if (!self) return;
    // A failed request also replaces the old gauge, but gaugeFetched is kept for real figures, so
    // its listeners are not handed the result of a failure.
    self->m_gauge = HomeDeviceStatus::gaugeOf(spaces);
    if (spaces) emit self->gaugeFetched(self->m_gauge);
    emit self->changed();
  });
}

void AccountMenu::choose(int tag) {
  emit closeRequested();
  switch (tag) {
    case Help:
      m_services.exits->openUrl(m_helpPage);
      break;
    case AccountPage:
      m_services.exits->openUrl(m_accountPage);
      break;
    case Settings:
      if (m_services.events) emit m_services.events->openSettingsWindow();
      break;
    case ChangeDevice:
      changeDevice();
      break;
    case LogOut:
      logOut();
      break;
    default:
      break;
  }
}

void AccountMenu::changeDevice() {
  const std::optional<UserInfo> user = m_services.session->user();
  // With no user at all the local-mode test fails, and the device is left as in an online sign-in.
  if (user && user->loginMode() == 1) {
    m_services.dialogs->confirm(m_anchor, {kUnavailableTitle, kUnavailable, false}, [](int) {});
    return;
  }
  m_services.exits->leaveDevice();
}

void AccountMenu::logOut() {
  // The lambdas capture this pointer instead of the menu, which may be gone by the time the sheet
  // is answered.
  IAccountExits *exits = m_services.exits;
  m_services.dialogs->confirm(m_anchor, {kLogOutTitle, kLogOutMessage, true}, [exits](int code) {
    if (code != IDialogs::kOk) return;
    exits->deleteCookies();
    // After the sheet's own ending: the windows it sits on close next.
    QTimer::singleShot(0, QCoreApplication::instance(), [exits] { exits->signOut(); });
  });
}
