/*
 * Decides what each button of the security page opens. The LAN row is settled at once from the
 * session, while the two safe-box rows share askSafeBox(), which queries the device first and then
 * opens the sheet or shows a toast. m_round numbers these queries so that only the latest one may
 * act.
 */
#include "ui/model/settings/services/SettingSafeViewModel.h"

#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/services/SafeLANSettingModel.h"

#include <QJsonObject>

namespace {

// All rows carry the same AutoLogin kind, so the kind can't tell them apart; tapRow() goes by
// position instead.
SettingListModel safeRow(const char *title, const QString &detail, const char *right) {
  SettingListModel m(QString::fromUtf8(title), detail, SettingSwitchListItem::AutoLogin,
                     SettingCellType::Switch);
  m.setRightString(QString::fromUtf8(right));
  return m;
}

}  // namespace

SettingSafeViewModel::SettingSafeViewModel(FileServiceServices services, QObject *parent)
    : QObject(parent), m_services(services) {
  // The order must match Row, whose values are the indices tapRow() receives.
  m_rows = {safeRow("局域网访问账号设置", SafeLANSettingModel::kSharedBy, "设置"),
            safeRow("保险箱密码", QStringLiteral("点击可修改当前保险箱密码"), "修改"),
            safeRow("重置保险箱", QStringLiteral("点击可重置保险箱"), "重置")};
}

void SettingSafeViewModel::tapRow(int index) {
  switch (index) {
    case static_cast<int>(Row::LanAccount):
      emit openSheet(m_services.session->isLocalMode() ? Sheet::LocalModeNotice : Sheet::LanAccount);
      return;
    case static_cast<int>(Row::SafeBoxPassword):
      return askSafeBox(Sheet::SafeBoxPassword);
    case static_cast<int>(Row::SafeBoxReset):
      return askSafeBox(Sheet::SafeBoxReset);
    default:
      return;
  }
}

void SettingSafeViewModel::askSafeBox(Sheet sheet) {
  const quint64 round = ++m_round;
  QPointer<SettingSafeViewModel> self(this);
  m_services.device->safeBoxStatus([self, round, sheet](const ServiceReply &reply) {
    // Tapping password and then reset gives rounds 1 and 2. The answer to round 1 finds m_round at
    // 2 and is dropped, so two sheets don't open.
    if (!self || round != self->m_round) return;
    if (!reply.ok || !reply.data.isObject()) {
      self->m_services.toasts->makeToast(self->m_view, reply.text);
      return;
    }
    // A missing or non-text status becomes an empty string, which matches neither state below and
    // so opens the sheet.
    const QString status = reply.data.toObject().value(QStringLiteral("status")).toString();
    if (status == QLatin1String("uninited")) {
      self->m_services.toasts->makeToast(self->m_view, kUninited);
    } else if (status == QLatin1String("unmounted")) {
      self->m_services.toasts->makeToast(self->m_view, kUnmounted);
    } else {
      emit self->openSheet(sheet);
    }
  });
}
