// Feeds arbitrary bytes to the transfer engine's readers of outside data: as
// the device's task list (each entry one device task record, or skipped), as
// the device's answer to an upload chunk (the bytes it holds, an offset into
// the file or nothing) and as the resume history file (read whole, or moved
// aside and started empty).
#include "common/LogHelpers.h"
#include "network/Manager/transfer/download/ResumableDownLoadTool.h"
#include "network/Manager/transfer/model/TransferTaskInfo.h"
#include "network/Manager/transfer/upload/NetworkUploadExchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkTaskList(const QByteArray &bytes) {
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  const QJsonValue data =
      doc.isArray() ? QJsonValue(doc.array()) : doc.object().value(QStringLiteral("data"));
  const QList<TransferTaskInfo> list = TransferTaskInfo::listFromJson(data);
  qsizetype objects = 0;
  for (const QJsonValue &entry : data.toArray()) objects += entry.isObject() ? 1 : 0;
  check(list.size() == objects);
  for (const TransferTaskInfo &info : list) check(info.paths.size() <= bytes.size());
  const QJsonValue len = doc.object().value(QStringLiteral("data")).toObject().value(QStringLiteral("len"));
  for (const qint64 fileLength : {qint64(0), qint64(1) << 20, std::numeric_limits<qint64>::max()}) {
    const std::optional<qint64> held = NetworkUploadExchange::heldBytes(len, fileLength);
    check(!held || (*held >= 0 && *held <= fileLength));
  }
}

void checkHistory(const QByteArray &bytes) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(ResumableDownLoadTool::kFileName);
  QFile::remove(path + QStringLiteral(".bad"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(bytes);
  file.close();
  ResumableDownLoadTool tool(path);
  // Either read, or kept aside untouched; the history file is always whole again.
  if (QFileInfo::exists(path + QStringLiteral(".bad"))) {
    QFile kept(path + QStringLiteral(".bad"));
    check(kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes);
    check(tool.downLoadHistoryDictionary().isEmpty());
  }
  check(ResumableDownLoadTool(path).downLoadHistoryDictionary() == tool.downLoadHistoryDictionary());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  LogHelpers::setSwitch([] { return false; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  checkTaskList(bytes);
  checkHistory(bytes);
  return 0;
}
