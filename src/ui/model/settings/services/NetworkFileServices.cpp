/*
 * Forwards the file-service pages' requests to the system manager, or to the others manager for
 * the safe box, and packs each pair of optional result and text into one ServiceReply. When the
 * needed manager is absent, refuse() runs the completion before the request returns, so a caller
 * must have its own state ready before it asks.
 */
#include "ui/model/settings/services/NetworkFileServices.h"

#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/system/PluginInfo.h"

#include <QJsonObject>

namespace {

const QString kNoReply = QStringLiteral("请求异常");

// A whole reply as one answer: its "data" travels on.
NetworkSystemManager::ReplyCompletion whole(IFileServiceDevice::Done done) {
  return [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
    ServiceReply r;
    r.ok = reply.has_value();
    // Success depends on the reply alone: one without "data" is still ok and leaves r.data at its
    // default.
    if (reply && reply->contains(QStringLiteral("data"))) r.data = reply->value(QStringLiteral("data"));
    r.text = text.value_or(QString());
    done(r);
  };
}

// For managers that hand over the bare data value instead of the whole reply. Completion is just
// the return type and can't be deduced from done, so the caller has to name it.
template <typename Completion>
Completion data(IFileServiceDevice::Done done) {
  return [done = std::move(done)](std::optional<QJsonValue> value, std::optional<QString> text) {
    ServiceReply r;
    r.ok = value.has_value();
    // A JSON null still counts as a success, but is not copied into the answer.
    if (value && !value->isNull()) r.data = *value;
    r.text = text.value_or(QString());
    done(r);
  };
}

void refuse(const IFileServiceDevice::Done &done) {
  done(ServiceReply{false, QJsonValue(QJsonValue::Undefined), kNoReply});
}

PluginInfo app(const QString &pack, const QString &stat = QString()) {
  PluginInfo info;
  info.pack = pack;
  // Tests for null, not for empty: the default argument is a null string, so a state read leaves
  // info.stat as PluginInfo made it.
  if (!stat.isNull()) info.stat = stat;
  return info;
}

}  // namespace

void NetworkFileServices::appStat(const QString &pack, Done done) {
  if (!m_system) return refuse(done);
  m_system->doGetAppStat(app(pack), data<NetworkSystemManager::DataCompletion>(std::move(done)));
}

void NetworkFileServices::switchApp(const QString &pack, const QString &stat, Done done) {
  if (!m_system) return refuse(done);
  m_system->doOperateApp(app(pack, stat), false, whole(std::move(done)));
}

void NetworkFileServices::sambaGuest(int option, Done done) {
  if (!m_system) return refuse(done);
  m_system->doOperateSambaOpt(option, whole(std::move(done)));
}

void NetworkFileServices::sambaScan(int option, Done done) {
  if (!m_system) return refuse(done);
  m_system->doOperateSambaCodeOpt(option, whole(std::move(done)));
}

void NetworkFileServices::readSambaFolders(Done done) {
  if (!m_system) return refuse(done);
  // The first argument tells a read from a write: false here, true in writeSambaFolders(). The
  // three flags are just fillers for a read.
  m_system->doOperateSambaAccessPath(false, false, false, false, whole(std::move(done)));
}

void NetworkFileServices::writeSambaFolders(bool offDownload, bool usb, bool appDownload, Done done) {
  if (!m_system) return refuse(done);
  m_system->doOperateSambaAccessPath(true, offDownload, usb, appDownload, whole(std::move(done)));
}

void NetworkFileServices::lanAccount(Done done) {
  if (!m_system) return refuse(done);
  // Reading the account and setting its password share one manager call; the null password makes
  // this the read, while setLanPassword() passes the new one.
  m_system->doChangeUserPassword(QString(), QString(), whole(std::move(done)));
}

void NetworkFileServices::setLanPassword(const QString &password, Done done) {
  if (!m_system) return refuse(done);
  m_system->doChangeUserPassword(QString(), password, whole(std::move(done)));
}

void NetworkFileServices::safeBoxStatus(Done done) {
  // Depends on the others manager alone, so a missing system manager does not refuse this request.
  if (!m_others) return refuse(done);
  m_others->doGetSafeBoxStatusWithCompletion(data<NetworkOthersManager::DataCompletion>(std::move(done)));
}
