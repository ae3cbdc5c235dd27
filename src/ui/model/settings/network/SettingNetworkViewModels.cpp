/*
 * Runs the device requests behind the wired interfaces page, the create-bond dialog and the
 * network address page, and emits changed() when a view should read its model again. Each callback
 * holds a QPointer and stops when its view model is gone, since answers normally arrive after the
 * call returned. Replies are read by the records' fromData, and the models keep what the views
 * show.
 */
#include "ui/model/settings/network/SettingNetworkViewModels.h"

#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"

// ---- Wired interfaces ---------------------------------------------------------------------------

SettingAppNetWorkViewModel::SettingAppNetWorkViewModel(WireServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

void SettingAppNetWorkViewModel::loadInterfaces() {
  QPointer<SettingAppNetWorkViewModel> self(this);
  // The requests go out without waiting for each other. Each callback keeps its own i, so answers
  // may come in any order and still fill the right record; m_records needs one slot per name in
  // kInterfaces.
  for (int i = 0; i < kInterfaces.size(); ++i) {
    m_services.device->interfaceOf(kInterfaces[i], [self, i](const WireReply &reply) {
      if (!self) return;
      const auto record = reply.ok ? SettingNetworkModel::fromData(reply.data) : std::nullopt;
      if (record)
        self->m_records[i] = *record;
      else
        // An answer that fills no card failed all the same: its own text
        // would be the success text.
        self->m_services.toasts->makeToast(self->m_view, reply.ok ? kReadFailed : reply.text);
      emit self->changed();
    });
  }
}

// ---- Create-bond dialog -------------------------------------------------------------------------

SettingCreatNetworkViewModel::SettingCreatNetworkViewModel(WireServices services,
                                                           const SettingNetworkModel &bond0, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_bond0(bond0),
      m_mode(NetworkRules::preselectedMode(bond0.model)) {}

void SettingCreatNetworkViewModel::chooseMode(const QString &title) {
  // A title that is not in the table leaves the mode as it was.
  for (const auto &[code, name] : NetworkRules::bondModes())
    if (name == title) m_mode = code;
  emit changed();
}

void SettingCreatNetworkViewModel::enableLater() {
  QPointer<SettingCreatNetworkViewModel> self(this);
  // Until the delay is over the button stays disabled and confirm() returns at once; then the
  // toast goes and the button comes back together.
  m_services.scheduler->after(kRetryMs, this, [self] {
    if (!self) return;
    self->m_services.toasts->forceHide();
    self->m_sureEnabled = true;
    emit self->changed();
  });
}

void SettingCreatNetworkViewModel::confirm(const QString &mii, const QString &down, const QString &up) {
  // The button state doubles as the guard against a second request: it is cleared before the
  // fields are checked and set again on success or by enableLater(), so each path out of here must
  // lead to one of the two.
  if (!m_sureEnabled) return;
  m_sureEnabled = false;
  emit changed();
  const NetworkRules::BondEntry entry = NetworkRules::readBondEntry(mii, down, up);
  if (!entry.error.isEmpty()) {
    m_services.toasts->makeToast(m_view, entry.error);
    return enableLater();
  }
  QPointer<SettingCreatNetworkViewModel> self(this);
  m_services.device->setWire(NetworkRules::setwireParams(m_mode, entry), [self](const WireReply &reply) {
    if (!self) return;
    // A reply whose "result" is true took the bond, with or without data.
    if (reply.ok) {
      // The button state is settled before bonded(), which closes the dialog, and nothing touches
      // the model after that signal.
      self->m_sureEnabled = true;
      emit self->changed();
      return emit self->bonded();
    }
    self->m_services.toasts->makeToast(self->m_view, reply.text);
    self->enableLater();
  });
}

// ---- Network address ----------------------------------------------------------------------------

SettingNetworkViewModel::SettingNetworkViewModel(WireServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

void SettingNetworkViewModel::loadNetworkInfo() {
  QPointer<SettingNetworkViewModel> self(this);
  m_services.device->summary([self](const WireReply &reply) {
    if (!self) return;
    const auto summary = reply.ok ? SettingNetworkModel::fromData(reply.data) : std::nullopt;
    // When no summary could be read, the old rows stay in place until the configuration has
    // answered.
    if (summary) {
      self->m_rows = NetworkRules::addressRows(*summary);
      return emit self->changed();
    }
    // A refusal (or a summary that does not read) asks the configuration.
    if (reply.refused || reply.ok) self->loadConfiguration();
  });
}

void SettingNetworkViewModel::loadConfiguration() {
  QPointer<SettingNetworkViewModel> self(this);
  m_services.device->configuration([self](const WireReply &reply) {
    if (!self || !reply.ok) return;
    // The configuration arrives as the whole reply, so the addresses sit one level down under
    // "data". A reply that is not an object gives an undefined value here and leaves the rows
    // alone.
    const QJsonValue data = reply.data.toObject().value(QStringLiteral("data"));
    if (data.isObject())
      self->m_rows = NetworkRules::addressRows(IPAddrSettingModel::fromData(data.toObject()));
    emit self->changed();
  });
}
