/*
 * Holds the folder choice for the Samba share from first read to confirmation. getPathInfo()
 * copies the device's answer into the rows, tapCheck() flips a box locally, and nothing reaches
 * the device until tapSure() sends the three states together. Rows are matched by item rather than
 * by index, since the first one may be missing. A successful write requests the close, while a
 * refusal leaves the rows as they were.
 */
#include "ui/model/settings/services/SambaPathSettingModel.h"

#include "ui/model/Toasts.h"

#include <QJsonObject>

QString SambaPathSettingListModel::deviceKey() const {
  switch (item) {
    case SambaPathItme::usbSpace:
      return QStringLiteral("usbdisk");
    case SambaPathItme::offlineDown:
      return QStringLiteral("download");
    case SambaPathItme::owaDown:
      return QStringLiteral("owapp");
    default:
      return QString();
  }
}

SambaPathSettingViewModel::SambaPathSettingViewModel(FileServiceServices services, bool isNoName,
                                                     QObject *parent)
    : QObject(parent), m_services(services) {
  const QList<SambaPathSettingListModel> all{
      {QStringLiteral("个人空间"), false, false, SambaPathItme::mySpace},
      {QStringLiteral("公共空间"), false, false, SambaPathItme::publicSpace},
      {QStringLiteral("外部存储"), true, false, SambaPathItme::usbSpace},
      {QStringLiteral("离线下载"), true, false, SambaPathItme::offlineDown},
      {QStringLiteral("doru"), true, false, SambaPathItme::owaDown},
  };
  // Dropping the personal space shifts the rest: with guest access on, index 0 is publicSpace and
  // usbSpace moves from 2 to 1. An index is therefore no SambaPathItme value.
  for (const auto &row : all)
    if (!(isNoName && row.item == SambaPathItme::mySpace)) m_rows << row;
}

void SambaPathSettingViewModel::getPathInfo() {
  QPointer<SambaPathSettingViewModel> self(this);
  m_services.device->readSambaFolders([self](const ServiceReply &reply) {
    // A failed read returns before touching the rows and without emitting changed().
    if (!self || !reply.ok || !reply.data.isObject()) return;
    const QJsonObject data = reply.data.toObject();
    for (auto &row : self->m_rows) {
      // Rows without a box have an empty deviceKey(), so they are skipped before the lookup.
      if (!row.isCheck) continue;
      const QJsonValue v = data.value(row.deviceKey());
      // Only the number 1 (or its text) ticks a box.
      row.checkStatus =
          (v.isDouble() && v.toDouble() == 1) || (v.isString() && v.toString() == QLatin1String("1"));
    }
    emit self->changed();
  });
}

void SambaPathSettingViewModel::tapCheck(int index) {
  // The two spaces have no box to flip, so clicks on them are ignored like an index out of range.
  if (index < 0 || index >= m_rows.size() || !m_rows[index].isCheck) return;
  m_rows[index].checkStatus = !m_rows[index].checkStatus;
  emit changed();
}

void SambaPathSettingViewModel::tapSure() {
  if (m_sending) return;
  // These defaults are always replaced below, as the constructor can leave out only mySpace.
  bool usb = true, offline = true, app = true;
  for (const auto &row : m_rows) {
    if (row.item == SambaPathItme::usbSpace) usb = row.checkStatus;
    if (row.item == SambaPathItme::offlineDown) offline = row.checkStatus;
    if (row.item == SambaPathItme::owaDown) app = row.checkStatus;
  }
  m_sending = true;
  QPointer<SambaPathSettingViewModel> self(this);
  // Three bools in the order download, usb, app, which differs from the row order; a swap would
  // still compile and switch the wrong folder.
  m_services.device->writeSambaFolders(offline, usb, app, [self](const ServiceReply &reply) {
    if (!self) return;
    // Released before the result is looked at, so a refused choice can be confirmed again.
    self->m_sending = false;
    if (reply.ok)
      emit self->closeRequested();
    else
      self->m_services.toasts->makeToast(self->m_view, reply.text);
  });
}
