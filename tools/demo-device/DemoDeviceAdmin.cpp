/*
 * Answers a fixed set of administration requests with made-up but plausible data. call() matches
 * path and method and either builds the reply in place or hands over to stat(), smart() or
 * install(). Little is remembered between calls: a counter that varies the live figures and the
 * automatic upgrade switch, both touched only from call(). An install answers at once while a
 * worker thread sends its progress through the context; the mutex and condition variable exist to
 * let the destructor cut that thread's waiting short.
 */
#include "DemoDeviceAdmin.h"

#include "DemoStorage.h"
#include "DemoSystemApi.h"

#include <QJsonArray>

#include <algorithm>

namespace demo {

namespace {

QJsonObject upgradeEvent(const char *status, int percent) {
  return {{QStringLiteral("channel"), QStringLiteral("sys")},
          {QStringLiteral("action"), QStringLiteral("upgrade")},
          {QStringLiteral("content"), QJsonObject{{QStringLiteral("status"), QLatin1String(status)},
                                                  {QStringLiteral("percent"), percent}}}};
}

}  // namespace

// Only a reference is kept, and the worker thread uses it too, so the context must outlive this
// object.
DemoDeviceAdmin::DemoDeviceAdmin(const DemoContext &context) : m_context(context) {}

DemoDeviceAdmin::~DemoDeviceAdmin() {
  {
    // The flag is set under the mutex so that the worker cannot miss it between testing its
    // condition and going to sleep; otherwise the notification could be lost and the join would
    // last a whole step longer.
    std::lock_guard g(m_mutex);
    m_stopping = true;
  }
  m_cv.notify_all();
  // The thread uses members of this object, so it has to end before they are destroyed. It is not
  // joinable when no install ever started it.
  if (m_events.joinable()) m_events.join();
}

QJsonObject DemoDeviceAdmin::stat() {
  // Figures that move a little with every ask.
  const quint64 n = ++m_asks;
  // All figures derive from the ask counter, so a fresh device gives a repeatable sequence. The
  // first ask (n = 1) yields uptime 93787, CPU 15.5 percent, memory 34 percent, tx 3072 and rx
  // 1048576.
  const QJsonObject host{{QStringLiteral("uptime"), static_cast<qint64>(93784 + 3 * n)}};
  const QJsonObject cpu{{QStringLiteral("percent"), 8.5 + static_cast<double>((n * 7) % 23)},
                        {QStringLiteral("model_name"), QStringLiteral("Demo CPU 4核 2.0GHz")}};
  // The 4 is widened before multiplying because 4 GiB does not fit in a 32-bit int.
  const QJsonObject mem{{QStringLiteral("used_percent"), 31.0 + static_cast<double>((n * 3) % 9)},
                        {QStringLiteral("total"), static_cast<qint64>(4) * 1024 * 1024 * 1024}};
  const QJsonObject net{{QStringLiteral("tx"), static_cast<qint64>(1536 * ((n % 5) + 1))},
                        {QStringLiteral("rx"), static_cast<qint64>(524288 * ((n % 3) + 1))}};
  // The speed is sent as a string, and every fourth ask reports "0", so a client meets both
  // values.
  const QJsonObject fan{{QStringLiteral("speed"), n % 4 == 0 ? QStringLiteral("0") : QStringLiteral("1")}};
  QJsonObject data = DemoSystemApi::deviceFacts(m_context.config);
  data.insert(QStringLiteral("host"), host);
  data.insert(QStringLiteral("cpu"), cpu);
  data.insert(QStringLiteral("mem"), mem);
  data.insert(QStringLiteral("net"), net);
  data.insert(QStringLiteral("fan"), fan);
  return success(data);
}

QJsonObject DemoDeviceAdmin::smart() const {
  QJsonArray hds;
  const QList<int> bays = diskSlots(m_context);
  // smartEntry gets both the bay number and the position in the list, which differ when a bay
  // before it is empty.
  for (int n = 0; n < bays.size(); ++n) hds.append(smartEntry(bays[n], n));
  QJsonObject data = DemoSystemApi::diskStatus(m_context.root.path());
  data.insert(QStringLiteral("hds"), hds);
  return success(data);
}

QJsonObject DemoDeviceAdmin::install() {
  if (m_context.option(QStringLiteral("upgrade_events")) == QLatin1String("manual"))
    return success(QJsonObject());
  // Assigning to a std::thread that is still joinable ends the program, so the previous run is
  // joined first. A second install therefore waits until the earlier events are all out, and two
  // runs never mix.
  if (m_events.joinable()) m_events.join();
  m_events = std::thread([this] { pushUpgradeEvents(); });
  return success(QJsonObject());
}

void DemoDeviceAdmin::pushUpgradeEvents() {
  // A value that is not a number reads as 0, and the wait below raises negative ones to 0, so the
  // events then follow each other without a pause.
  const int step = m_context.option(QStringLiteral("upgrade_step_ms"), QStringLiteral("700")).toInt();
  const bool fail = m_context.optionOn(QStringLiteral("upgrade_fail"));
  const QList<QJsonObject> script =
      fail ? QList<QJsonObject>{upgradeEvent("download", 30), upgradeEvent("failed", 30)}
           : QList<QJsonObject>{upgradeEvent("download", 40), upgradeEvent("download", 100),
                                upgradeEvent("install", 50), upgradeEvent("complete", 100)};
  for (const QJsonObject &event : script) {
    std::unique_lock lock(m_mutex);
    // The wait comes before each event, so with the default step the first goes out after about
    // 700 ms and the fourth after about 2.8 s. A true result means the device is stopping, and the
    // remaining events are dropped.
    if (m_cv.wait_for(lock, std::chrono::milliseconds(std::max(step, 0)), [this] { return m_stopping; }))
      return;
    // Released before the push, so that a slow push does not keep the destructor from setting the
    // flag.
    lock.unlock();
    m_context.pushEvent(event);
  }
}

std::optional<QJsonObject> DemoDeviceAdmin::call(const QString &path, const QString &method,
                                                 const QJsonObject &params) {
  auto is = [&](const char *p, const char *m) {
    return path == QLatin1String(p) && method == QLatin1String(m);
  };
  if (is("/drvapi/v1/sys", "stat")) return stat();
  if (is("/drvapi/sys", "hdsmart")) return smart();
  if (is("/drvapi/v1/sys", "raidsync")) {
    const bool rebuilding = m_context.optionOn(QStringLiteral("raid_rebuilding"));
    return success(QJsonObject{
        {QStringLiteral("status"), rebuilding ? QStringLiteral("rebuilding") : QStringLiteral("idle")},
        {QStringLiteral("percent"), rebuilding ? 42 : 100}});
  }
  if (is("/drvapi/v1/sys", "switchAutoUpgrade")) {
    const QString cmd = params.value(QStringLiteral("cmd")).toString();
    // "on" and "off" store the new state, "state" only reads it, and a missing or different "cmd"
    // is refused with the switch unchanged. The reply carries the state after the change.
    if (cmd == QLatin1String("on") || cmd == QLatin1String("off"))
      m_autoUpgrade = cmd == QLatin1String("on");
    else if (cmd != QLatin1String("state"))
      return failure(code::kBadParams);
    return success(
        QJsonObject{{QStringLiteral("state"), m_autoUpgrade ? QStringLiteral("on") : QStringLiteral("off")}});
  }
  if (is("/drvapi/sys", "upgrade")) {
    // A newer firmware is offered only when asked for: a device that offers
    // one at every start makes the client ask at every start.
    if (!m_context.optionOn(QStringLiteral("upgrade_needup")))
      return success(QJsonObject{{QStringLiteral("needup"), false}});
    const QJsonObject version{
        {QStringLiteral("url"), m_context.baseUrl() + QStringLiteral("/firmware/demo-5.3.0.bin")},
        {QStringLiteral("ver"), QStringLiteral("5.3.0")},
        {QStringLiteral("size"), 268435456},
        {QStringLiteral("time"), QStringLiteral("2026-12-01")},
        {QStringLiteral("log"),
         QJsonArray{QStringLiteral("远程连接更稳定"), QStringLiteral("修复已知问题")}}};
    return success(QJsonObject{{QStringLiteral("needup"), true}, {QStringLiteral("version"), version}});
  }
  if (is("/drvapi/sys", "install")) return install();
  if (is("/drvapi/user", "reboot") || is("/drvapi/sys", "halt") || is("/drvapi/standby", "sleep")) {
    m_context.endSessions();
    return success(QJsonObject());
  }
  if (is("/drvapi/user", "delete")) {
    // Only the type is checked: a missing or non-string name is refused.
    if (!params.value(QStringLiteral("username")).isString()) return failure(code::kBadParams);
    return success(QJsonObject());
  }
  if (is("/drvapi/user", "clear")) return success(QJsonObject());
  if (is("/drvapi/v1/file/task", "todo"))
    return success(QJsonObject{{QStringLiteral("exist"), m_context.optionOn(QStringLiteral("transfers"))}});
  // Tells the caller that this family does not answer the request, which differs from a failure
  // envelope.
  return std::nullopt;
}

}  // namespace demo
