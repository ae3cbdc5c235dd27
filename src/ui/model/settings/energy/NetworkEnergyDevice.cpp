/*
 * Passes each request of the energy page to the system manager and wraps the answer as an
 * EnergyReply. Without a manager, refuse() calls done before the request method returns, so
 * callers must have their state ready before they call. With one, done moves into the adapter made
 * by reply(), which the manager calls with its result.
 */
#include "ui/model/settings/energy/NetworkEnergyDevice.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/system/NetworkSystemManager.h"

namespace {

const QString kNoReply = QStringLiteral("请求异常");
const QString kClockPack = QStringLiteral("clock");
const QString kStandby = QStringLiteral("standby");

// Read anew for each request, so a changed user record takes effect at once. Without a user or a
// base address the text is empty and the request still goes to the manager.
QString baseUrl() {
  const auto user = DRVGlobalInfo::getGlobalUserInfo();
  return user ? user->baseUrl().value_or(QString()) : QString();
}

// The manager's (result, text) as one reply: a result is a success; JSON
// null stands for a success without data.
NetworkSystemManager::DataCompletion reply(IEnergyDevice::Done done) {
  return [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
    EnergyReply r;
    r.ok = data.has_value();
    // For JSON null, ok is true while data keeps its default; callers that need fields must test
    // isObject() as well as ok.
    if (data && !data->isNull()) r.data = *data;
    r.text = text.value_or(QString());
    done(r);
  };
}

void refuse(const IEnergyDevice::Done &done) {
  // Undefined data fails the loaders' isObject() test, and the text gives the switches something
  // to show.
  done(EnergyReply{false, QJsonValue(QJsonValue::Undefined), kNoReply});
}

}  // namespace

bool NetworkEnergyDevice::hasTimedPower() const {
  return DRVGlobalInfo::getP7() || DRVGlobalInfo::getM4Pro() || DRVGlobalInfo::getTestIsN6() ||
         DRVGlobalInfo::getM4();
}

void NetworkEnergyDevice::clockState(Done done) {
  // The test comes before std::move(done): once moved from, done could no longer be called to
  // refuse.
  if (!m_system) return refuse(done);
  m_system->doClockSettingMethod(QStringLiteral("stat"), kClockPack, reply(std::move(done)));
}

void NetworkEnergyDevice::clockSchedule(Done done) {
  if (!m_system) return refuse(done);
  m_system->getClockSettingWithCompletion(reply(std::move(done)));
}

void NetworkEnergyDevice::setClockSchedule(const QString &timeOn, const QString &timeOff, qint32 week,
                                           Done done) {
  if (!m_system) return refuse(done);
  m_system->setClockSettingTimeon(timeOn, timeOff, week, reply(std::move(done)));
}

void NetworkEnergyDevice::clockApp(const QString &method, Done done) {
  if (!m_system) return refuse(done);
  m_system->doClockSettingMethod(method, kClockPack, reply(std::move(done)));
}

void NetworkEnergyDevice::sleepStatus(Done done) {
  if (!m_system) return refuse(done);
  m_system->doSleepOpt(QStringLiteral("status"), baseUrl(), reply(std::move(done)));
}

void NetworkEnergyDevice::setSleep(const QString &start, const QString &end, const QList<int> &repeat,
                                   Done done) {
  if (!m_system) return refuse(done);
  m_system->doSetSleepTimeWithStartTime(start, end, repeat, reply(std::move(done)));
}

void NetworkEnergyDevice::unsetSleep(Done done) {
  if (!m_system) return refuse(done);
  m_system->doSleepOpt(QStringLiteral("unset"), baseUrl(), reply(std::move(done)));
}

void NetworkEnergyDevice::autoSleep(const QString &cmd, qint32 interval, Done done) {
  if (!m_system) return refuse(done);
  m_system->pushAppAutoSleepMethod(kStandby, cmd, interval, reply(std::move(done)));
}
