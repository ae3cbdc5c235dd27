/*
 * Drives the window that offers a new version, either as a link to the client download page or as
 * a firmware installation on the device. upgradeIt() chooses the path and for firmware hands the
 * address to m_upgrade, whose signals, connected once in the constructor, then move the layout,
 * the status text and the percentage. The view hears of this through changed() and reads the state
 * back from the getters. The layout returns to the offer only after a failure, by way of a delayed
 * call.
 */
#include "ui/model/settings/device/UpgradeViewModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/home/AccountExits.h"
#include "ui/model/session/SessionPorts.h"

namespace {
const QString kUpgradeNotice = QStringLiteral("提示");
const QString kUpgradeGotIt = QStringLiteral("知道了");
}  // namespace

UpgradeViewModel::UpgradeViewModel(VersionServices services, Offer offer, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_offer(std::move(offer)),
      m_upgrade({services.device, services.events, services.scheduler, services.exits}) {
  // An offer without a version takes the one from the signed-in user's record, because the
  // question in upgradeIt() and the operation log both use this string; without a user it stays
  // empty.
  if (m_offer.sysVersion.isEmpty()) {
    const auto user = m_services.session->user();
    m_offer.sysVersion = user ? user->sysVersion().value_or(QString()) : QString();
  }
  connectUpgrade();
}

UpgradeViewModel::Look UpgradeViewModel::look() const {
  // The values are positional and follow the field order of Look, so reordering its fields would
  // silently change what is shown.
  if (m_layout == Layout::Upgrading) return {true, false, true, true, false, false};
  return {m_offer.isFirmwareType, !m_offer.isFirmwareType, false, false, true, true};
}

QUrl UpgradeViewModel::clientPage() const {
  return QUrl(m_services.settings->deploymentText(kClientPageKey, kClientPageDefault));
}

void UpgradeViewModel::setLayout(Layout layout) {
  m_layout = layout;
  // Without this reset the next attempt would begin with the failure text of the last one.
  if (layout == Layout::Offer) m_status = kUpgrading;
  emit changed();
}

void UpgradeViewModel::upgradeIt() {
  if (!m_offer.isFirmwareType) return m_services.exits->openUrl(clientPage());
  if (!m_services.session->isAdmin()) {
    m_services.dialogs->confirm(m_view, {kUpgradeNotice, kNotAdmin, false, kUpgradeGotIt}, [](int) {});
    return;
  }
  if (m_offer.isForceUpgrade) return m_upgrade.install(m_offer.upgradeURL);
  // The question may be answered after this object is gone, hence the guarded pointer in the
  // callback.
  QPointer<UpgradeViewModel> self(this);
  const QString question =
      QStringLiteral("检测到新版本") + m_offer.sysVersion + QStringLiteral(",是否更新？");
  m_services.dialogs->confirm(m_view, {kConfirmTitle, question}, [self](int code) {
    if (self && code == IDialogs::kOk) self->m_upgrade.install(self->m_offer.upgradeURL);
  });
}

void UpgradeViewModel::connectUpgrade() {
  connect(&m_upgrade, &FirmwareUpgrade::refused, this,
          [this](const QString &text) { m_services.toasts->makeToast(m_view, text); });
  connect(&m_upgrade, &FirmwareUpgrade::accepted, this, [this] { setLayout(Layout::Upgrading); });
  connect(&m_upgrade, &FirmwareUpgrade::rebootRefused, this,
          [this](const QString &text) { m_services.toasts->makeToast(m_view, text); });
  connect(&m_upgrade, &FirmwareUpgrade::progressed, this, [this](FirmwareUpgrade::Stage stage, int percent) {
    // Text and percentage are set before setLayout(), because that emits changed() and the view
    // then reads both.
    m_status = stage == FirmwareUpgrade::Stage::Download ? kDownloading : kInstalling;
    m_progress = percent;
    setLayout(Layout::Upgrading);
  });
  connect(&m_upgrade, &FirmwareUpgrade::completed, this, [this](int percent) {
    m_progress = percent;
    m_status = kRebooting;
    emit changed();
    const auto user = m_services.session->user();
    // The token is empty when there is no user, so the test below also keeps user->sysVersion()
    // from dereferencing null.
    const QString token = user ? user->access_token().value_or(QString()) : QString();
    // A local-mode sign-in has no account to log to.
    if (!token.isEmpty())
      m_services.account->logOperation(token, kLogAction, user->sysVersion().value_or(QString()),
                                       m_offer.sysVersion);
  });
  connect(&m_upgrade, &FirmwareUpgrade::failed, this, [this](int percent) {
    m_progress = percent;
    QPointer<UpgradeViewModel> self(this);
    m_services.toasts->hide([self] {
      if (!self) return;
      self->m_status = kFailed;
      emit self->changed();
      self->m_services.dialogs->confirm(self->m_view, {kUpgradeNotice, kFailedAlert, false, kUpgradeGotIt},
                                        [](int) {});
      // The delay does not depend on the alert's answer. The guard is tested again because the
      // object may be destroyed during the wait.
      self->m_services.scheduler->after(kOfferAgainMs, self, [self] {
        if (self) self->setLayout(Layout::Offer);
      });
    });
  });
}
