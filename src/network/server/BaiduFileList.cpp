// The Baidu netdisk file list and the records of its entries.
#include "common/DRVUserDefault.h"
#include "network/Manager/files/FileAttributeInfo.h"
#include "network/server/BaiduFrame.h"
#include "network/server/BaiduReply.h"
#include "network/server/ServerFrame.h"
#include "utils/FileUtils.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// Zero and negative values mean "not set": the key is left out, so page 0 sends no "page" at all,
// and an explicit 0 cannot be sent this way.
void insertPositive(QJsonObject &fields, const QString &key, qint64 value) {
  if (value > 0) fields.insert(key, value);
}

// "order" and "desc" of the saved sort ("name_asc" and the like), only when it
// splits into exactly two non-empty parts.
void insertSort(QJsonObject &fields) {
  // "name_asc" gives order "name" and desc "asc". A key that itself holds an underscore, as in
  // "a_b_asc", makes three parts, and then neither field is sent.
  const QStringList parts = DRVUserDefault::getLastSortParam().split(QLatin1Char('_'), Qt::SkipEmptyParts);
  if (parts.size() != 2) return;
  fields.insert(QStringLiteral("order"), parts[0]);
  fields.insert(QStringLiteral("desc"), parts[1]);
}

// The records of a successful list reply, in the reply's order; entries that
// cannot be a record are skipped. A reply without a "list" array is a failure.
// A refused list leaves its non-zero "errno" in errnoValue.
ServerOutcome listOutcome(const ServerExchange &exchange, FileRecords &records,
                          std::optional<qint64> &errnoValue) {
  ServerOutcome out = BaiduReply::errnoRule(exchange);
  // Undefined data marks a failure. A body {"errno": 5} sets errnoValue to 5, while a body that is
  // no object, or an errno of 0 or not readable as an integer, leaves it empty, so the caller can
  // tell a numbered refusal from other failures.
  if (out.data.isUndefined()) {
    if (exchange.body.isObject()) {
      const std::optional<qint64> number =
          serverIntegerValue(exchange.body.toObject().value(QLatin1String("errno")));
      if (number && *number != 0) errnoValue = number;
    }
    return out;
  }
  const QJsonValue list = out.data.toObject().value(QLatin1String("list"));
  // An empty array is a success with no records; only an absent or wrongly typed list fails, and
  // then without an errno.
  if (!list.isArray()) return {QJsonValue::Undefined, BaiduTexts::kFailure};
  // An entry that is no object turns into an empty one, has no "fs_id" and is skipped like other
  // unusable entries.
  for (const QJsonValue &entry : list.toArray()) {
    if (FileAttributeInfoPtr record =
            DRVNetworkServerManager::getBaiduFileAttributeInfoWithDic(entry.toObject()))
      records.append(std::move(record));
  }
  return out;
}

}  // namespace

// Builds a record from one list entry, or returns null when it lacks an integer "fs_id" or has
// neither a path nor a name as text. With a name only, fullName is left unset, so readers must
// allow for that.
FileAttributeInfoPtr DRVNetworkServerManager::getBaiduFileAttributeInfoWithDic(const QJsonObject &entry) {
  const std::optional<qint64> fsId = serverIntegerValue(entry.value(QLatin1String("fs_id")));
  const QJsonValue path = entry.value(QLatin1String("path"));
  const QJsonValue name = entry.value(QLatin1String("server_filename"));
  if (!fsId || (!path.isString() && !name.isString())) return nullptr;
  auto record = std::make_shared<FileAttributeInfo>();
  record->fs_id = *fsId;
  if (path.isString()) record->fullName = path.toString();
  // Without a name the last part of the path serves: "/a/b.txt" gives "b.txt". The check above
  // ensures that fullName is set in that case.
  if (name.isString())
    record->fileName = name.toString();
  else
    record->fileName = record->fullName->section(QLatin1Char('/'), -1);
  // A negative size is no size: it would leave the record without a size text.
  record->fileLength =
      std::max<qint64>(0, serverIntegerValue(entry.value(QLatin1String("size"))).value_or(0));
  record->fileSize = FileUtils::getFileSizeFormat(record->fileLength);
  record->fileEncrypt = 0;
  const QJsonValue isDir = entry.value(QLatin1String("isdir"));
  // An entry without "isdir" counts as a folder. One whose value is present but not 1, null
  // included, is typed by its file name.
  if (isDir.isUndefined() || serverIntegerValue(isDir) == 1)
    record->fileType = QStringLiteral("dir");
  else
    record->fileType = FileUtils::getFileTypeByName(*record->fileName);
  // Needs both the name and the type, so it has to follow the lines that set them.
  record->fileIcon = FileUtils::getFileIcon(*record->fileType, *record->fileName);
  record->fileTime = serverIntegerValue(entry.value(QLatin1String("server_mtime"))).value_or(0);
  const QJsonValue thumbs = entry.value(QLatin1String("thumbs"));
  // Only text links are taken, url1 before url2, so a lone url2 ends up first. An object with
  // neither gives an empty list; without an object thumbArray is not touched.
  if (thumbs.isObject()) {
    QStringList urls;
    for (const char *key : {"url1", "url2"}) {
      const QJsonValue url = thumbs.toObject().value(QLatin1String(key));
      if (url.isString()) urls << url.toString();
    }
    record->thumbArray = urls;
  }
  return record;
}

// Asks for one folder listing. On success the completion gets the records and no errno; on failure
// it gets no records and the errno if the reply carried one.
void DRVNetworkServerManager::doFetcherBaiduFileListWithDir(const std::optional<QString> &dir, qint64 page,
                                                            qint64 num, qint64 start, qint64 limit,
                                                            const std::optional<QString> &web, qint64 folder,
                                                            qint64 showempty,
                                                            BaiduFileListCompletion completion) {
  QJsonObject own;
  ServerFrame::insertPresent(own, QStringLiteral("dir"), dir);
  insertSort(own);
  insertPositive(own, QStringLiteral("page"), page);
  insertPositive(own, QStringLiteral("num"), num);
  insertPositive(own, QStringLiteral("start"), start);
  insertPositive(own, QStringLiteral("limit"), limit);
  ServerFrame::insertPresent(own, QStringLiteral("web"), web);
  insertPositive(own, QStringLiteral("folder"), folder);
  insertPositive(own, QStringLiteral("showempty"), showempty);
  // Shared by the two callbacks below, which outlive this call: the first fills both values from
  // the reply, the second reads them. listOutcome() appends without clearing, so each request
  // needs its own fresh list.
  auto records = std::make_shared<FileRecords>();
  auto errnoValue = std::make_shared<std::optional<qint64>>();
  BaiduFrame::sendSigned(
      QStringLiteral("get"), QStringLiteral("/rest/2.0/xpan/file?method=list"), own,
      [records, errnoValue](const ServerExchange &e) { return listOutcome(e, *records, *errnoValue); },
      BaiduTexts::kFailure,
      [records, errnoValue, completion = std::move(completion)](const QJsonValue &data,
                                                                const QString &message) {
        // Tests the data and not the record count, so an empty folder is reported as an empty list
        // and not as a failure.
        if (!data.isUndefined())
          return completion(std::optional<FileRecords>(*records), message, std::nullopt);
        completion(std::nullopt, message, *errnoValue);
      },
      NetworkStreamController::kMaxReplyBytes);
}
