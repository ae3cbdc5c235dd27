/*
 * Finds bindable devices on the LAN and binds the one the user checks. refresh starts a scan,
 * onScan takes its reply, checkNext asks about the records one after another, and checksDone turns
 * the unbound ones into rows in the same order, which lets bindChecked use a row's index on
 * m_devices. Scan and check callbacks carry the m_generation they started with and do nothing once
 * it has moved on. A bind is tracked by m_binding alone and ends in onBound, whatever the scan is
 * doing.
 */
#include "ui/model/devices/UnboundDeviceListViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/local/LocalSearchListModel.h"

namespace {

const QString kNotice = QStringLiteral("提示");
const QString kGotIt = QStringLiteral("知道了");

// A missing value and one that is not a text both give an empty string; numbers are not converted.
QString unboundTextOf(const QVariantMap &record, const char *key) {
  const QVariant value = record.value(QLatin1String(key));
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

UnboundDeviceListViewModel::UnboundDeviceListViewModel(Services services, std::function<bool()> everBound,
                                                       QObject *parent)
    : QObject(parent), m_s(services), m_everBound(std::move(everBound)) {}

UnboundDeviceListViewModel::~UnboundDeviceListViewModel() = default;

void UnboundDeviceListViewModel::setContainers(QObject *scanPanel, QObject *view, QObject *window) {
  m_scanPanel = scanPanel;
  m_view = view;
  m_window = window;
}

QString UnboundDeviceListViewModel::rowName(const QVariantMap &record) {
  // The row names the device by its MAC address alone, even when the device
  // answered with a name of its own.
  LocalSearchListModel device;
  device.mac = unboundTextOf(record, "mac");
  return device.displayName();
}

void UnboundDeviceListViewModel::setPanel(DevicePanel panel) {
  m_panel = panel;
  emit panelChanged(panel);
}

void UnboundDeviceListViewModel::refresh() {
  // Raised before anything else, so callbacks of an earlier scan no longer match. m_checking is
  // reset here because a chain dropped that way never reaches checksDone.
  const quint64 generation = ++m_generation;
  m_checking = false;
  setPanel(DevicePanel::Scanning);
  if (m_scanPanel) m_s.toasts->showProgress(m_scanPanel, kScanning);
  QPointer<UnboundDeviceListViewModel> self(this);
  m_s.discovery->startScanDeviceByUdp(
      [self, generation](std::optional<LanReply::Records> records, std::optional<QString> error) {
        if (self) self->onScan(generation, records, error);
      });
}

void UnboundDeviceListViewModel::onScan(quint64 generation, const std::optional<QList<QVariantMap>> &records,
                                        const std::optional<QString> &error) {
  // A late reply leaves before it touches the overlay or panel, which may already belong to a
  // newer scan.
  if (generation != m_generation) return;
  QPointer<QObject> view = m_view;
  if (error) {
    printLog(*error);
    setPanel(DevicePanel::None);
    m_s.toasts->hide([this, view] {
      if (view) m_s.toasts->makeToast(view, kScanFailed);
    });
    return;
  }
  if (!records || records->isEmpty()) {
    setPanel(DevicePanel::NothingFound);
    // An empty list gets the toast as well as the panel; a reply with neither records nor an error
    // gets the panel only.
    const bool empty = records.has_value();
    m_s.toasts->hide([this, view, empty] {
      if (empty && view) m_s.toasts->makeToast(view, kNothingFound);
    });
    return;
  }
  m_devices.clear();
  m_checking = true;
  checkNext(generation, *records);
}

// One bind-information request at a time, in the order found; the next one
// starts only when the previous one answered.
void UnboundDeviceListViewModel::checkNext(quint64 generation, QList<QVariantMap> pending) {
  if (pending.isEmpty()) {
    checksDone();
    return;
  }
  const QVariantMap record = pending.takeFirst();
  QPointer<UnboundDeviceListViewModel> self(this);
  // The callback owns the rest of the list and is mutable so that it can move it on to the next
  // step. With records A, B and C, of which B is bound, three requests go out in turn and
  // m_devices ends as A, C.
  m_s.binding->isBound(m_s.account->accessToken(), unboundTextOf(record, "sn"),
                       [self, generation, record, pending = std::move(pending)](bool bound) mutable {
                         // Returning here ends the whole chain: no further request is sent, and
                         // m_devices is left to the newer scan.
                         if (!self || generation != self->m_generation) return;
                         // Bound to any account, this one included: not offered.
                         if (!bound) self->m_devices.append(record);
                         self->checkNext(generation, std::move(pending));
                       });
}

void UnboundDeviceListViewModel::checksDone() {
  m_checking = false;
  m_s.toasts->hide({});
  // Devices did answer the scan, but all turned out to be bound. The panel is the same as for an
  // empty scan, without its toast.
  if (m_devices.isEmpty()) {
    setPanel(DevicePanel::NothingFound);
    return;
  }
  m_rows.clear();
  for (const QVariantMap &record : std::as_const(m_devices))
    m_rows.append({rowName(record), unboundTextOf(record, "ip"), false});
  // The rows are complete before either signal goes out, so a slot of panelChanged already reads
  // the new ones.
  setPanel(DevicePanel::Unbound);
  emit rowsChanged();
}

void UnboundDeviceListViewModel::selectRow(int index) {
  // The range test must come before the read of checked. Choosing the checked row again emits
  // nothing.
  if (index < 0 || index >= m_rows.size() || m_rows.at(index).checked) return;
  for (int i = 0; i < m_rows.size(); ++i) m_rows[i].checked = i == index;
  emit checkChanged();
}

void UnboundDeviceListViewModel::bindChecked() {
  if (m_binding) return;
  int index = -1;
  for (int i = 0; i < m_rows.size() && index < 0; ++i)
    if (m_rows.at(i).checked) index = i;
  if (index < 0 || index >= m_devices.size()) return;
  const QVariantMap &record = m_devices.at(index);
  const QString sn = unboundTextOf(record, "sn");
  const QVariant mac = record.value(QStringLiteral("mac"));
  if (sn.isEmpty() || mac.typeId() != QMetaType::QString) return;
  // Set only after the last early return, because onBound alone clears it; set sooner, a refused
  // call would block later binds.
  m_binding = true;
  if (m_window) m_s.toasts->showProgress(m_window, kBinding);
  QPointer<UnboundDeviceListViewModel> self(this);
  // The generation is not captured: a bind already sent is reported even if the panels were left
  // or a new scan began meanwhile.
  m_s.binding->bind(sn, mac.toString(), m_s.account->accessToken(), [self](const QString &message) {
    if (self) self->onBound(message);
  });
}

void UnboundDeviceListViewModel::onBound(const QString &message) {
  m_binding = false;
  m_s.toasts->hide({});
  // The reply text alone tells success from failure; any text other than kBoundText is shown
  // behind kBindFailed.
  const bool ok = message == IDeviceBinding::kBoundText;
  const QString text = ok ? message : kBindFailed + message;
  QPointer<UnboundDeviceListViewModel> self(this);
  // The result of confirm picks one of two routes: with the alert up, the log and deviceBound wait
  // until it closes; otherwise the lines below do both at once.
  const bool shown = m_s.dialogs->confirm(m_view, {kNotice, text, false, kGotIt, {}}, [self, ok, text](int) {
    printLog(ok ? kBoundLog : text);
    if (ok && self) emit self->deviceBound();
  });
  if (shown) return;
  // Without a window for the sheet the bind still counts.
  printLog(ok ? kBoundLog : text);
  if (ok) emit deviceBound();
}

void UnboundDeviceListViewModel::leavePanels() {
  ++m_generation;
  m_checking = false;
  // An empty m_everBound counts as never bound; calling it untested would throw
  // std::bad_function_call.
  const bool bound = m_everBound && m_everBound();
  setPanel(bound ? DevicePanel::Bound : DevicePanel::None);
}

void UnboundDeviceListViewModel::stopRefresh() {
  leavePanels();
  m_s.toasts->hide({});
}

void UnboundDeviceListViewModel::returnBack() {
  leavePanels();
}
