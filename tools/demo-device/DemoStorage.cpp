/*
 * Makes up the disk, RAID, database and disk test reports from the demo's options, so that client
 * screens can be tried without real disks. diskSlots() decides which bays are filled and the other
 * reports build on it, which keeps their slots in step. The only state that changes is the
 * database fault, cleared by a rebuild, and the progress of the disk test, which moves on with
 * each read and not with time.
 */
#include "DemoStorage.h"

#include "DemoSystemApi.h"

#include <QJsonArray>

#include <algorithm>

namespace demo {

namespace {

const char *const kNoDisk = "NULL";

bool isP7(const DemoContext &context) {
  static const QStringList p7{QStringLiteral("K-RVQ840-00"), QStringLiteral("K-RVQ841-05"),
                              QStringLiteral("K-RVQ841-00"), QStringLiteral("K-RVQ841-07")};
  // Compares the reported model code, after a family name has been mapped: the option "P7" arrives
  // here as "K-RVQ840-00".
  return p7.contains(DemoSystemApi::deviceFacts(context.config).value(QStringLiteral("model")).toString());
}

QString raidMode(const DemoContext &context) {
  const QString mode = context.option(QStringLiteral("raid_mode"));
  return mode.isEmpty() ? QStringLiteral("raid1") : mode;
}

QString fifthBay(const DemoContext &context) {
  const QString role = context.option(QStringLiteral("bay5"));
  return role.isEmpty() ? QLatin1String(kNoDisk) : role;
}

}  // namespace

QList<int> diskSlots(const DemoContext &context) {
  const QString asked = context.option(QStringLiteral("bays"));
  // Text that is no number reads as 0 and is raised to 1, and 9 is cut to 5. So "3" gives bays 0,
  // 1, 2 and "4" gives bays 1 to 4.
  int count = std::clamp(asked.isEmpty() ? 2 : asked.toInt(), 1, 5);
  int first = count >= 4 ? 1 : 0;
  // An explicit "bays" wins over the P7 layout, and over "bay5" with it.
  if (asked.isEmpty() && isP7(context)) {
    count = fifthBay(context) == QLatin1String(kNoDisk) ? 4 : 5;
    first = 1;
  }
  QList<int> bays;
  for (int n = 0; n < count; ++n) bays << first + n;
  return bays;
}

// The slot makes the serial number, slot 3 giving "DEMO-HD0003", while the position n sets the
// temperature: 36 for the first disk, 38 for the second.
QJsonObject smartEntry(int slot, int n) {
  const QJsonObject smart{
      {QStringLiteral("Serial_Number"), QStringLiteral("DEMO-HD%1").arg(slot, 4, 10, QChar('0'))},
      {QStringLiteral("User_Capacity"), QStringLiteral("4.00 TB")},
      {QStringLiteral("Device_Model"), QStringLiteral("DEMO HD4000")},
      {QStringLiteral("Temperature_Celsius"), 36 + 2 * n}};
  return {{QStringLiteral("slot"), slot}, {QStringLiteral("smart"), smart}};
}

DemoStorage::DemoStorage(const DemoContext &context)
    : m_context(context), m_broken(context.optionOn(QStringLiteral("db_broken"))) {}

std::optional<QJsonObject> DemoStorage::call(const QString &path, const QString &method,
                                             const QJsonObject &params) {
  const QString cmd = params.value(QStringLiteral("cmd")).toString();
  if (path == QLatin1String("/drvapi/sys") && method == QLatin1String("mysql")) {
    if (cmd == QLatin1String("status"))
      return success(QJsonObject{{QStringLiteral("state"), m_broken ? 1 : 0}});
    if (cmd == QLatin1String("rebuild")) {
      m_broken = false;
      return success(QJsonObject{});
    }
    return failure(code::kBadParams);
  }
  if (path != QLatin1String("/drvapi/v1/sys")) return std::nullopt;
  if (method == QLatin1String("hdinfo")) return success(raidInfo());
  if (method == QLatin1String("hdgroup")) return success(diskGroup());
  if (method == QLatin1String("disktest")) return diskTest(cmd);
  return std::nullopt;
}

QJsonObject DemoStorage::raidInfo() const {
  QJsonObject info{{QStringLiteral("errno"), 0},
                   {QStringLiteral("count"), diskSlots(m_context).size()},
                   {QStringLiteral("mode"), raidMode(m_context)}};
  // The key is present only for a P7.
  if (isP7(m_context)) info.insert(QStringLiteral("multMode"), fifthBay(m_context));
  // The one entry describes the file system that holds the demo's root, so its sizes are real
  // ones.
  return {{QStringLiteral("info"), info},
          {QStringLiteral("disks"),
           QJsonArray{DemoSystemApi::diskStatus(m_context.root.path()).value(QStringLiteral("dev"))}}};
}

QJsonObject DemoStorage::diskGroup() const {
  const QString state = m_context.option(QStringLiteral("disk_group"));
  QJsonArray disks;
  if (state != QLatin1String("none")) {
    const QList<int> bays = diskSlots(m_context);
    for (int n = 0; n < bays.size(); ++n) {
      // The inner object is taken out and the slot put into it, as the group lists disks flat and
      // not as "slot" and "smart" pairs.
      QJsonObject disk = smartEntry(bays[n], n).value(QStringLiteral("smart")).toObject();
      disk.insert(QStringLiteral("slot"), bays[n]);
      disks.append(disk);
    }
  }
  // Fresh disks move from "disks" to "new_disks", and the group has no mode and is not active.
  // With two bays, "new_count" and "current_count" are both 2 and "disks" is empty.
  const bool fresh = state == QLatin1String("new");
  return {{QStringLiteral("mode"), fresh ? QString() : raidMode(m_context)},
          {QStringLiteral("active"), !fresh && !disks.isEmpty()},
          {QStringLiteral("current_count"), disks.size()},
          {QStringLiteral("group_status"), disks.isEmpty() ? QStringLiteral("none")
                                           : fresh         ? QStringLiteral("new")
                                                           : QStringLiteral("normal")},
          {QStringLiteral("new_disks"), fresh ? disks : QJsonArray()},
          {QStringLiteral("new_count"), fresh ? disks.size() : 0},
          {QStringLiteral("disks"), fresh ? QJsonArray() : disks},
          {QStringLiteral("lost_disks"), QJsonArray()},
          {QStringLiteral("need_resize"), false},
          {QStringLiteral("bind_info"), QJsonObject()}};
}

QJsonObject DemoStorage::diskTest(const QString &cmd) {
  if (cmd == QLatin1String("run")) {
    if (m_context.optionOn(QStringLiteral("disktest_refuse")))
      return failure(code::kFailed, QStringLiteral("设备忙"));
    // A new run starts the count over, even in the middle of a test; a refused one leaves a
    // running test as it was.
    m_testRunning = true;
    m_reads = 0;
    return success(QJsonObject{});
  }
  if (cmd != QLatin1String("read")) return failure(code::kBadParams);
  // The counter rises only while a test runs. After a run, reads 1 and 2 report running and read 3
  // falls through to the results; a read with no run before it gets the results at once.
  if (m_testRunning && ++m_reads <= 2) return success(QJsonObject{{QStringLiteral("running"), true}});
  m_testRunning = false;
  QJsonObject results{{QStringLiteral("running"), false}};
  for (int slot : diskSlots(m_context))
    results.insert(QStringLiteral("host%1").arg(slot), QStringLiteral("pass"));
  return success(results);
}

}  // namespace demo
