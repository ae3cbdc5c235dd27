#pragma once
// What the file manager's operations share: the request with the file
// manager's error table, its result shapes and the values several of them
// send. Internal to the NetworkFileManager*.cpp files.

#include "network/Manager/files/NetworkFileManager.h"

namespace filemanager {

// A device request to path with the file manager's error table.
DeviceRequest request(const QString &path, const QString &method, std::optional<QJsonObject> params,
                      DeviceTexts texts);

// Result shapes: the list decoder over the reply's "data", and a page of it
// with the device's "page" and "pages".
std::optional<FileRecords> records(const QJsonObject &reply);
std::optional<FilePage> page(const QJsonObject &reply);

// "path": the full names of the records, in order.
QJsonArray pathList(const FileRecords &files);
// The area numbers 0, 1, 2, 3.
QJsonArray everyArea();
// "order": the stored sort key.
QString sortOrder();

}  // namespace filemanager
