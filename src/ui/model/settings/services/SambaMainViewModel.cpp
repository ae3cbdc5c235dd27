/*
 * Runs the Samba page's switches and row taps against the device. Switch states in m_rows change
 * only when a read answers: switchFlag() sends a change and, on success, has readFlag() fetch the
 * result. When a switch is refused or fails, changed() is emitted with the model untouched, so the
 * view can redraw the old state. The service state and m_isNoName gate what the other rows may do.
 */
#include "ui/model/settings/services/SambaMainViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/session/SessionPorts.h"

#include <QJsonObject>

namespace {
// A row's kind is also its index in m_rows, as loadSambaArray() numbers rows by position.
constexpr int kRow(SambaListModelItem item) {
  return static_cast<int>(item);
}
}  // namespace

SambaMainViewModel::SambaMainViewModel(FileServiceServices services, QObject *parent)
    : FileServicePageModel(services, QStringLiteral("samba"), kRow(SambaListModelItem::Service),
                           kRow(SambaListModelItem::Account), parent) {
  m_rows = SambaListViewModel::loadSambaArray(storedName());
}

void SambaMainViewModel::load() {
  readAccount();
  readService();
  readFlag(Flag::Guest);
  readFlag(Flag::Scan);
}

void SambaMainViewModel::readFlag(Flag flag) {
  QPointer<SambaMainViewModel> self(this);
  auto done = [self, flag](const ServiceReply &reply) {
    if (!self) return;
    if (!reply.ok) return logNoReply(flag);
    // A successful reply without an object tells nothing about the flag, so the switch keeps its
    // last known state.
    if (!reply.data.isObject()) return;
    const QString key = flag == Flag::Guest ? QStringLiteral("guest") : QStringLiteral("nmbd");
    // Only the text "yes" counts as on; a missing key or another type reads as off.
    const bool on = reply.data.toObject().value(key).toString() == QLatin1String("yes");
    if (flag == Flag::Guest) {
      self->m_rows[kRow(SambaListModelItem::Guest)].switchStatus = on;
      // Kept beside the switch because tapRow() and guestOn() rely on it. After a change it is
      // updated by the read-back, not when the request is sent.
      self->m_isNoName = on;
    } else {
      self->m_rows[kRow(SambaListModelItem::Scan)].switchStatus = on;
    }
    emit self->changed();
  };
  if (flag == Flag::Guest)
    m_services.device->sambaGuest(-1, done);
  else
    m_services.device->sambaScan(-1, done);
}

void SambaMainViewModel::logNoReply(Flag flag) {
  printLog(flag == Flag::Guest ? kGuestReadFailed : kScanReadFailed);
}

void SambaMainViewModel::switchRow(int index) {
  // The enum has a fixed int type, so casting any index is well defined, and values without a case
  // fall to default.
  switch (static_cast<SambaListModelItem>(index)) {
    case SambaListModelItem::Service:
      return switchService();
    case SambaListModelItem::Guest:
      return switchFlag(Flag::Guest);
    case SambaListModelItem::Scan:
      return switchFlag(Flag::Scan);
    default:
      return;
  }
}

void SambaMainViewModel::switchFlag(Flag flag) {
  if (!m_isOpenSamba) {
    toast(kServiceOff);
    emit changed();
    return;
  }
  if (flag == Flag::Guest) {
    const auto user = m_services.session->user();
    // The limit itself is refused: 5010300 is too old, 5010301 passes. Having no signed-in user
    // counts as refused too, and neither case shows a toast.
    if (!user || user->sysVerno() <= kGuestAfterVerno) {
      emit changed();
      return;
    }
  }
  const int row = kRow(flag == Flag::Guest ? SambaListModelItem::Guest : SambaListModelItem::Scan);
  // The new state is the opposite of the model's, not taken from the view: a row held as on sends
  // 0, off sends 1. The -1 in readFlag() asks without changing.
  const int option = m_rows[row].switchStatus ? 0 : 1;
  QPointer<SambaMainViewModel> self(this);
  auto done = [self, flag](const ServiceReply &reply) {
    if (!self) return;
    if (reply.ok) return self->readFlag(flag);
    logNoReply(flag);
    emit self->changed();
  };
  if (flag == Flag::Guest)
    m_services.device->sambaGuest(option, done);
  else
    m_services.device->sambaScan(option, done);
}

void SambaMainViewModel::tapRow(int index) {
  const auto item = sambaListModelItemOf(index);
  if (!item) return;
  if (*item == SambaListModelItem::Password) {
    if (!m_isOpenSamba) return toast(kServiceOff);
    if (m_isNoName) return toast(kGuestOn);
    return openPassword();
  }
  // Guest access does not block this row, unlike the password row; kinds not handled here ignore
  // the tap.
  if (*item == SambaListModelItem::Folders) {
    if (!m_isOpenSamba) return toast(kServiceOff);
    emit openSheet(Sheet::Folders);
  }
}
