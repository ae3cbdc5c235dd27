/*
 * Keeps the power settings in memory and answers requests that read or change them. call() picks a
 * handler by path, and the handler then decides by method or, for automatic sleep, by the "cmd"
 * parameter. Handlers that take values check all of them with the small helpers at the top before
 * storing the first, so a refused request leaves the earlier settings whole. The constructor sets
 * the starting state from the options; nothing is written to disk, so a new object starts from
 * there again.
 */
#include "DemoEnergy.h"

namespace demo {

namespace {

// Accepts one or two hour digits but exactly two minute digits: "7:05" and "07:05" pass, while
// "7:5", "24:00" and ":30" do not. A value that is not a string reads as empty text and fails too.
bool isTime(const QJsonValue &value) {
  const QStringList pieces = value.toString().split(QLatin1Char(':'));
  // The count of pieces is tested before they are indexed, since text without a colon gives just
  // one.
  if (!value.isString() || pieces.size() != 2 || pieces[1].size() != 2 || pieces[0].size() > 2) return false;
  bool hourOk = false, minuteOk = false;
  const int hour = pieces[0].toInt(&hourOk);
  const int minute = pieces[1].toInt(&minuteOk);
  return hourOk && minuteOk && hour >= 0 && hour < 24 && minute >= 0 && minute < 60;
}

// Gives the number only when it is a JSON number without a fraction and within both bounds, which
// are included. For 1 to 127, 31 passes, but 31.5, 0 and the string "31" give no value.
std::optional<int> wholeIn(const QJsonValue &value, int low, int high) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (d != static_cast<int>(d) || d < low || d > high) return std::nullopt;
  return static_cast<int>(d);
}

// Takes one to seven entries; an empty list is refused, and duplicates count towards the seven.
bool isDayList(const QJsonValue &value) {
  if (!value.isArray() || value.toArray().isEmpty() || value.toArray().size() > 7) return false;
  // The test is whether a value came back, not whether it is non-zero, so day 0 is accepted.
  for (const QJsonValue &day : value.toArray())
    if (!wholeIn(day, 0, 6)) return false;
  return true;
}

QJsonObject badParams() {
  return failure(code::kBadParams);
}

}  // namespace

// The context is read only here and not kept, so later changes to the options have no effect.
DemoEnergy::DemoEnergy(const DemoContext &context) {
  for (const char *pack : {"clock", "baidu", "download", "owapp"}) m_apps.insert(QLatin1String(pack), true);
  // The clock app alone starts stopped, whatever the options say.
  m_apps[QStringLiteral("clock")] = false;
  for (const QString &pack :
       context.option(QStringLiteral("apps_stopped")).split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (m_apps.contains(pack)) m_apps[pack] = false;
  m_autoSleep = context.optionOn(QStringLiteral("auto_sleep"));
  if (context.optionOn(QStringLiteral("sleep_schedule"))) {
    m_sleepSet = true;
    m_sleepStart = QStringLiteral("23:00");
    m_sleepEnd = QStringLiteral("07:00");
    m_sleepRepeat = QJsonArray{1, 2, 3, 4, 5, 6, 0};
  }
}

bool DemoEnergy::isOpen(const QString &path, const QString &method) const {
  return path == QLatin1String("/drvapi/standby") && method == QLatin1String("status");
}

QJsonArray DemoEnergy::features() const {
  return {featureEntry(QStringLiteral("auto_standby"))};
}

std::optional<QJsonObject> DemoEnergy::call(const QString &path, const QString &method,
                                            const QJsonObject &params) {
  if (path == QLatin1String("/drvapi/v1/app")) {
    const QJsonValue pack = params.value(QStringLiteral("pack"));
    // An unknown or missing pack is left unanswered by this family instead of being refused with
    // an error.
    if (!pack.isString() || !m_apps.contains(pack.toString())) return std::nullopt;
    return app(pack.toString(), method);
  }
  // Just these two methods are taken on this path; "off" for this app has to come through the
  // general app path.
  if (path == QLatin1String("/drvapi/v1/app/netdisk/baidu") &&
      (method == QLatin1String("stat") || method == QLatin1String("on")))
    return app(QStringLiteral("baidu"), method);
  if (path == QLatin1String("/drvapi/v1/app/clock")) return clockSetting(method, params);
  // "sleep" is left out because DemoDeviceAdmin answers it on the same path; standby() would
  // reject it as an unsupported method.
  if (path == QLatin1String("/drvapi/standby") && method != QLatin1String("sleep"))
    return standby(method, params);
  if (path == QLatin1String("/drvapi/v1/hd") && method == QLatin1String("standby")) return autoSleep(params);
  return std::nullopt;
}

// Expects a pack that is already in the hash, which call() ensures; storing the state of another
// name would add it.
std::optional<QJsonObject> DemoEnergy::app(const QString &pack, const QString &method) {
  if (method == QLatin1String("on") || method == QLatin1String("off")) {
    m_apps[pack] = method == QLatin1String("on");
    return success(QJsonObject{});
  }
  if (method != QLatin1String("stat")) return failure(code::kFailed, QStringLiteral("不支持的方法"));
  return success(QJsonObject{{QStringLiteral("stat"), m_apps.value(pack) ? "on" : "off"}});
}

QJsonObject DemoEnergy::clockSetting(const QString &method, const QJsonObject &params) {
  if (method == QLatin1String("getSetting"))
    return success(QJsonObject{{QStringLiteral("time_on"), m_timeOn},
                               {QStringLiteral("time_off"), m_timeOff},
                               {QStringLiteral("week"), m_week}});
  if (method != QLatin1String("setSetting")) return failure(code::kFailed, QStringLiteral("不支持的方法"));
  // The week is held as an optional and dereferenced only after the joint check below has shown
  // that it has a value.
  const auto week = wholeIn(params.value(QStringLiteral("week")), 1, 127);
  if (!isTime(params.value(QStringLiteral("time_on"))) || !isTime(params.value(QStringLiteral("time_off"))) ||
      !week)
    return badParams();
  m_timeOn = params.value(QStringLiteral("time_on")).toString();
  m_timeOff = params.value(QStringLiteral("time_off")).toString();
  m_week = *week;
  return success(QJsonObject{});
}

QJsonObject DemoEnergy::standby(const QString &method, const QJsonObject &params) {
  if (method == QLatin1String("status")) {
    QJsonObject data{
        {QStringLiteral("state"), 1}, {QStringLiteral("wake"), true}, {QStringLiteral("setted"), m_sleepSet}};
    // The range is sent only while a schedule is set, so a client never sees the empty times of a
    // fresh device or those left over after "unset".
    if (m_sleepSet)
      data.insert(QStringLiteral("range"), QJsonObject{{QStringLiteral("start"), m_sleepStart},
                                                       {QStringLiteral("end"), m_sleepEnd},
                                                       {QStringLiteral("repeat"), m_sleepRepeat}});
    return success(data);
  }
  if (method == QLatin1String("unset")) {
    m_sleepSet = false;
    return success(QJsonObject{});
  }
  if (method != QLatin1String("set")) return failure(code::kFailed, QStringLiteral("不支持的方法"));
  // Start and end are checked separately and not compared, so a range across midnight such as
  // 23:00 to 07:00 is valid.
  if (!isTime(params.value(QStringLiteral("start"))) || !isTime(params.value(QStringLiteral("end"))) ||
      !isDayList(params.value(QStringLiteral("repeat"))))
    return badParams();
  m_sleepSet = true;
  m_sleepStart = params.value(QStringLiteral("start")).toString();
  m_sleepEnd = params.value(QStringLiteral("end")).toString();
  m_sleepRepeat = params.value(QStringLiteral("repeat")).toArray();
  return success(QJsonObject{});
}

QJsonObject DemoEnergy::autoSleep(const QJsonObject &params) {
  const QString cmd = params.value(QStringLiteral("cmd")).toString();
  if (cmd == QLatin1String("stat"))
    return success(QJsonObject{{QStringLiteral("state"), m_autoSleep ? "on" : "off"},
                               {QStringLiteral("interval"), m_interval}});
  if (cmd == QLatin1String("off")) {
    // The interval stays stored: after "on" with 45 and then "off", "stat" reports "off" with 45.
    m_autoSleep = false;
    return success(QJsonObject{});
  }
  if (cmd != QLatin1String("on")) return badParams();
  // The upper bound is one day, 1440 minutes. Turning automatic sleep on needs an interval each
  // time; without a valid one the old state and interval remain.
  const auto interval = wholeIn(params.value(QStringLiteral("interval")), 1, 24 * 60);
  if (!interval) return badParams();
  m_autoSleep = true;
  m_interval = *interval;
  return success(QJsonObject{});
}

}  // namespace demo
