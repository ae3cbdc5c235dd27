/*
 * Carries the behaviour the file-service pages share: the administrator check, one app's switch,
 * the LAN account's name and the password row. The subclass fills m_rows, and the service and
 * account rows must exist before a read or a switch starts, because the answers write to them by
 * index. After a successful switch the state comes from a new read, not from the request.
 */
#include "ui/model/settings/services/FileServicePageModel.h"

#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"

#include <QJsonObject>

FileServicePageModel::FileServicePageModel(FileServiceServices services, QString pack, int serviceRow,
                                           int accountRow, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_pack(std::move(pack)),
      m_serviceRow(serviceRow),
      m_accountRow(accountRow) {}

bool FileServicePageModel::isAdmin() const {
  return m_services.session->isAdmin();
}

QString FileServicePageModel::storedName() const {
  const auto stored = m_services.session->storedUser(false);
  // No stored user and a stored user without a name both end in the session's own name.
  const QString name = stored ? stored->userName().value_or(QString()) : QString();
  return name.isEmpty() ? m_services.session->userName() : name;
}

QString FileServicePageModel::deviceIP() const {
  const auto user = m_services.session->user();
  return user ? user->deviceIP().value_or(QString()) : QString();
}

void FileServicePageModel::toast(const QString &text) {
  m_services.toasts->makeToast(m_view, text);
}

void FileServicePageModel::tapSwitch(int index) {
  if (index < 0 || index >= m_rows.size() || !m_rows[index].isSwitch) return;
  if (!isAdmin()) {
    toast(kNotAdmin);
    emit changed();
    return;
  }
  switchRow(index);
}

void FileServicePageModel::readService() {
  // Each read takes a new number, and an answer counts only while its number is the latest. With
  // reads 1 and 2 under way, a late answer to 1 finds m_statRound at 2 and is dropped, so it can't
  // overwrite the newer state.
  const quint64 round = ++m_statRound;
  QPointer<FileServicePageModel> self(this);
  m_services.device->appStat(m_pack, [self, round](const ServiceReply &reply) {
    if (!self || round != self->m_statRound || !reply.ok) return;
    const QJsonValue stat = reply.data.toObject().value(QStringLiteral("stat"));
    if (!stat.isString()) return;
    // Any text other than "on" counts as off.
    const bool on = stat.toString() == QLatin1String("on");
    // The row is set before onService() so that an override sees the new state, and changed()
    // follows so that it covers what the override altered too.
    self->m_rows[self->m_serviceRow].switchStatus = on;
    self->onService(on);
    emit self->changed();
  });
}

void FileServicePageModel::readAccount() {
  QPointer<FileServicePageModel> self(this);
  m_services.device->lanAccount([self](const ServiceReply &reply) {
    if (!self || !reply.ok) return;
    self->m_rows[self->m_accountRow].rightT =
        lanAccountName(reply.data, self->m_services.session->userName());
    emit self->changed();
  });
}

void FileServicePageModel::switchService() {
  // The row itself is not touched here: it keeps the old state until readService() brings the new
  // one, which is why a failure needs no undo beyond changed().
  const QString stat = m_rows[m_serviceRow].switchStatus ? QStringLiteral("off") : QStringLiteral("on");
  QPointer<FileServicePageModel> self(this);
  m_services.device->switchApp(m_pack, stat, [self](const ServiceReply &reply) {
    if (!self) return;
    if (reply.ok)
      self->readService();
    else
      emit self->changed();
  });
}

void FileServicePageModel::openPassword() {
  emit openSheet(m_services.session->isLocalMode() ? Sheet::LocalModeNotice : Sheet::LanAccount);
}
