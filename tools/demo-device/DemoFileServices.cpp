/*
 * Answers two settings commands from memory: a yes/no flag, and a 0 or 1 for each key in kDirs.
 * The constructor fills both from the options, and call() reads or changes them and replies with
 * the state that results.
 */
#include "DemoFileServices.h"

namespace demo {

namespace {
const char *const kDirs[] = {"usbdisk", "download", "owapp"};
}  // namespace

DemoFileServices::DemoFileServices(const DemoContext &context)
    : m_nmbd(context.option(QStringLiteral("samba_nmbd")) != QLatin1String("off")) {
  const QString dirs = context.option(QStringLiteral("samba_dirs"), QStringLiteral("usbdisk,download,owapp"));
  // Names must match exactly, without spaces: "usbdisk, download" gives usbdisk 1 but leaves
  // download at 0.
  const QStringList on = dirs.split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (const char *key : kDirs) m_dirs.insert(QLatin1String(key), on.contains(QLatin1String(key)) ? 1 : 0);
}

std::optional<QJsonObject> DemoFileServices::call(const QString &path, const QString &method,
                                                  const QJsonObject &params) {
  if (path != QLatin1String("/drvapi/v1/app/samba") || method != QLatin1String("conf")) return std::nullopt;
  const QString cmd = params.value(QStringLiteral("cmd")).toString();
  if (cmd == QLatin1String("nmbd")) {
    const QString nmbd = params.value(QStringLiteral("nmbd")).toString();
    if (nmbd == QLatin1String("yes") || nmbd == QLatin1String("no")) m_nmbd = nmbd == QLatin1String("yes");
    return success(
        QJsonObject{{QStringLiteral("nmbd"), m_nmbd ? QStringLiteral("yes") : QStringLiteral("no")}});
  }
  if (cmd != QLatin1String("visiable")) return std::nullopt;
  if (params.contains(QStringLiteral("dirs"))) {
    const QJsonObject dirs = params.value(QStringLiteral("dirs")).toObject();
    // Changes go to a copy, so a bad value discards those already taken: usbdisk 0 with owapp 2
    // changes nothing.
    QHash<QString, int> next = m_dirs;
    for (const char *key : kDirs) {
      const QJsonValue v = dirs.value(QLatin1String(key));
      // An absent key keeps its value; a null is present, so it is refused below.
      if (v.isUndefined()) continue;
      if (!v.isDouble() || (v.toDouble() != 0 && v.toDouble() != 1)) return failure(code::kBadParams);
      next[QLatin1String(key)] = v.toInt();
    }
    m_dirs = next;
  }
  QJsonObject data;
  for (const char *key : kDirs) data.insert(QLatin1String(key), m_dirs.value(QLatin1String(key)));
  return success(data);
}

}  // namespace demo
