/*
 * Runs two self-renewing timer loops, one for the system state and one for the disks' SMART data,
 * and turns the answers into display texts. Each tick calls a fetch method, which skips itself
 * while its in-flight flag is set, and a good answer goes through applyState() or applySmart()
 * into m_figures, followed by changed(). The loops share m_generation: stop() raises it, and an
 * answer that carries an older number is dropped before it touches a flag or a figure.
 */
#include "ui/model/settings/device/QZSettingDeviceRunStateModel.h"

#include "ui/model/Scheduler.h"
#include "ui/model/settings/device/DeviceFigures.h"
#include "utils/FileUtils.h"

#include <QHash>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>

#include <cmath>

Q_LOGGING_CATEGORY(lcRunState, "drv.ui.settings.runstate")

QZSettingDeviceRunStateModel::QZSettingDeviceRunStateModel(Services services, QObject *parent)
    : QObject(parent), m_services(services) {}

void QZSettingDeviceRunStateModel::start() {
  // Ending a running poll first keeps a second start() from leaving two timer chains side by side.
  stop();
  m_polling = true;
  m_figures.memory = kPending;
  emit changed();
  pollState();
  pollSmart();
}

void QZSettingDeviceRunStateModel::stop() {
  ++m_generation;
  m_polling = false;
  // The flags have to be cleared here: an answer of the old generation returns before the line
  // that clears its flag, so a flag left set would block the fetches of the next poll.
  m_stateInFlight = m_smartInFlight = false;
  m_services.scheduler->cancel(m_stateTimer);
  m_services.scheduler->cancel(m_smartTimer);
  m_stateTimer = m_smartTimer = 0;
}

void QZSettingDeviceRunStateModel::pollState() {
  fetchState();
  // The next tick is set without waiting for the answer, so a failed or slow request does not end
  // the loop.
  m_stateTimer = m_services.scheduler->after(kStateIntervalMs, this, [this] { pollState(); });
}

void QZSettingDeviceRunStateModel::pollSmart() {
  fetchSmart();
  m_smartTimer = m_services.scheduler->after(kSmartIntervalMs, this, [this] { pollSmart(); });
}

void QZSettingDeviceRunStateModel::fetchState() {
  if (m_stateInFlight) return;
  m_stateInFlight = true;
  QPointer<QZSettingDeviceRunStateModel> self(this);
  const quint64 generation = m_generation;
  m_services.device->systemState([self, generation](std::optional<QJsonObject> reply, const QString &text) {
    if (!self || self->m_generation != generation) return;
    self->m_stateInFlight = false;
    if (!reply) {
      qCInfo(lcRunState) << text;
      return;
    }
    self->applyState(*reply);
  });
}

void QZSettingDeviceRunStateModel::fetchSmart() {
  if (m_smartInFlight) return;
  m_smartInFlight = true;
  QPointer<QZSettingDeviceRunStateModel> self(this);
  const quint64 generation = m_generation;
  m_services.device->smartInfo([self, generation](std::optional<QJsonValue> data, const QString &) {
    if (!self || self->m_generation != generation) return;
    self->m_smartInFlight = false;
    if (data) self->applySmart(*data);
  });
}

// Appends to a sliding window and returns its mean, cut to a whole percentage. With 10, 20, 30,
// 40, 50 stored and 60 added, 10 drops out and the mean is 200 / 5, shown as "40%"; samples 1 and
// 2 alone give 1.5, shown as "1%".
QString QZSettingDeviceRunStateModel::addSample(QList<double> &samples, double value) {
  while (samples.size() >= kSamples) samples.removeFirst();
  // A sample is the reply's number as a 32-bit float, widened.
  samples.append(static_cast<double>(static_cast<float>(value)));
  double sum = 0;
  for (double sample : samples) sum += sample;
  return QString::number(static_cast<qint64>(std::trunc(sum / samples.size()))) + QLatin1Char('%');
}

void QZSettingDeviceRunStateModel::applyState(const QJsonObject &reply) {
  const QJsonValue dataValue = reply.value(QStringLiteral("data"));
  if (!dataValue.isObject()) return;
  const QJsonObject data = dataValue.toObject();
  using devicefigures::at;
  using devicefigures::count;
  using devicefigures::percent;
  if (auto uptime = count(at(data, "host", "uptime"))) m_figures.uptime = FileUtils::getTimeDDHHMM(*uptime);
  if (auto cpu = percent(at(data, "cpu", "percent"))) m_figures.cpu = addSample(m_cpu, *cpu);
  if (auto memory = percent(at(data, "mem", "used_percent"))) m_figures.memory = addSample(m_memory, *memory);
  if (auto tx = count(at(data, "net", "tx")))
    m_figures.upload = FileUtils::getMemoySpaceFormat(*tx) + QStringLiteral("/S");
  if (auto rx = count(at(data, "net", "rx")))
    m_figures.download = FileUtils::getMemoySpaceFormat(*rx) + QStringLiteral("/S");
  const QJsonValue speed = at(data, "fan", "speed");
  // The speed is read as text: "0" means still and any other string turning, while a number or a
  // missing key leaves the fan as it was.
  if (speed.isString()) m_figures.fan = speed.toString() == QLatin1String("0") ? Fan::Still : Fan::Turning;
  emit changed();
}

void QZSettingDeviceRunStateModel::applySmart(const QJsonValue &dataValue) {
  if (!dataValue.isObject()) return;
  const QJsonValue hds = dataValue.toObject().value(QStringLiteral("hds"));
  // An empty array passes this test and makes the shown bays read as having no disk, whereas a
  // missing or non-array "hds" leaves the figures untouched.
  if (!hds.isArray()) return;
  // Slot number -> whole degrees; a later entry of a slot replaces an earlier one.
  QHash<qint64, qint64> temperatures;
  for (const QJsonValue &entry : hds.toArray()) {
    if (!entry.isObject()) continue;
    const auto slot = devicefigures::whole(entry.toObject().value(QStringLiteral("slot")));
    const auto degrees =
        devicefigures::whole(devicefigures::at(entry.toObject(), "smart", "Temperature_Celsius"));
    // An entry whose slot or temperature cannot be read is left out, so its bay reads as empty
    // unless another entry fills it.
    if (slot && degrees) temperatures.insert(*slot, *degrees);
  }
  auto temperature = [&temperatures](qint64 slot) {
    auto it = temperatures.constFind(slot);
    return it == temperatures.constEnd() ? kNoDisk : QString::number(*it) + QStringLiteral("°C");
  };

  const DeviceModelFacts facts = m_services.device->modelFacts();
  QStringList names;
  if (facts.leftRightBays)
    names = {QStringLiteral("左一"), QStringLiteral("左二")};
  else if (facts.fiveBays)
    names = {QStringLiteral("盘1"), QStringLiteral("盘2"), QStringLiteral("盘3"), QStringLiteral("盘4"),
             QStringLiteral("盘5")};
  else
    names = {QStringLiteral("硬盘A"), QStringLiteral("硬盘B")};

  // Rows are reset first because a two-bay model fills just two of the five; the rest must stay
  // invisible with height 0.
  for (DiskRow &row : m_figures.rows) row = {};
  m_figures.singleDisk = facts.singleDisk;
  if (facts.singleDisk) {
    m_figures.singleDiskTemperature = temperature(0);
  } else if (facts.fiveBays) {
    for (int i = 0; i < kBays; ++i)
      m_figures.rows[i] = {names.value(i), temperature(i + 1), true, kRowHeight};
  } else if (facts.leftRightBays) {
    // The disk in slot 1 is the left one, shown first (the storage page and
    // the health check name slot 1 "左一" too).
    m_figures.rows[0] = {names.value(0), temperature(1), true, kRowHeight};
    m_figures.rows[1] = {names.value(1), temperature(0), true, kRowHeight};
  } else {
    // Disk A is the disk in slot 0, as the storage page and the health check
    // name it: each disk shows the same temperature on every page.
    m_figures.rows[0] = {names.value(0), temperature(0), true, kRowHeight};
    m_figures.rows[1] = {names.value(1), temperature(1), true, kRowHeight};
  }
  emit changed();
}
