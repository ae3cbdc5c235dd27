/*
 * Turns JSON replies about shares and links into file rows, and builds the titles, link texts and
 * file lists that sharing needs. Each row decoder picks its list with listOf and hands it to
 * decodeList, whose entry function returns null to drop an entry. Files of an account-server link
 * take two steps: accountLinkContent yields rows with an id but no path, then joinDevicePaths
 * fills the paths in. No state is kept between calls, so what a later step needs travels in the
 * rows; fullName holds a title, an id, a path or a web address depending on the decoder.
 */
#include "ui/model/share/ShareRecords.h"

#include "ui/model/kit/ReplyFields.h"
#include "utils/FileUtils.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

using ReplyFields::textOf;
using ReplyFields::wholeNumber;

// The entries of a list member of data, or of data itself when it is the list.
QJsonArray listOf(const QJsonValue &data, const QString &key) {
  // Qt's conversions yield an empty array or object for a value of another kind, so a malformed
  // reply or a missing member decodes as an empty list, not as an error.
  if (key.isEmpty()) return data.toArray();
  return data.toObject().value(key).toArray();
}

FileAttributeInfoPtr newRow() {
  return std::make_shared<FileAttributeInfo>();
}

// The fields every file row of a share or link content has: its name, type,
// size and the size text, icon; nothing when "size" is missing.
FileAttributeInfoPtr contentRow(const QJsonObject &entry, const QString &timeKey) {
  // The time is as necessary as the size. Its key varies by reply: share files carry "cttime",
  // link files "time".
  const std::optional<qint64> size = wholeNumber(entry.value(QStringLiteral("size")));
  const std::optional<qint64> time = wholeNumber(entry.value(timeKey));
  if (!size || !time) return nullptr;
  FileAttributeInfoPtr row = newRow();
  row->fileName = textOf(entry.value(QStringLiteral("name")));
  row->fileType = textOf(entry.value(QStringLiteral("type")));
  row->fileLength = *size;
  row->fileSize = FileUtils::getMemoySpaceFormat(*size);
  row->fileTime = *time;
  // Name and type may be absent without losing the row; the icon lookup then gets empty strings in
  // their place.
  row->fileIcon =
      FileUtils::getFileIcon(row->fileType.value_or(QString()), row->fileName.value_or(QString()));
  return row;
}

// A sent or received share, or a link: the fields they share.
FileAttributeInfoPtr recordRow(const QJsonObject &entry) {
  const std::optional<qint64> id = wholeNumber(entry.value(QStringLiteral("id")));
  if (!id) return nullptr;
  FileAttributeInfoPtr row = newRow();
  // The record's id travels in fid. SharedViewModel takes it from there as the sid when the row is
  // entered, and sends it when a share is deleted.
  row->fid = *id;
  row->uid = textOf(entry.value(QStringLiteral("uid")));
  row->fileName = textOf(entry.value(QStringLiteral("title")));
  // The history names a share by this path; a share without a title is
  // still entered, by its id.
  row->fullName = row->fileName ? *row->fileName : QString::number(*id);
  // This type makes SharedViewModel enter the row like a folder when it is opened, so it must be
  // set on shares and links alike.
  row->fileType = ShareRecords::kSharedType;
  return row;
}

// The link fields of a device or account-server link entry; nothing when a
// time is missing.
FileAttributeInfoPtr linkRow(const QJsonObject &entry) {
  // recordRow may give null here; the combined check below catches it before the row is first
  // dereferenced.
  FileAttributeInfoPtr row = recordRow(entry);
  const std::optional<qint64> created = wholeNumber(entry.value(QStringLiteral("create_at")));
  const std::optional<qint64> expires = wholeNumber(entry.value(QStringLiteral("expired_at")));
  if (!row || !created || !expires) return nullptr;
  // A link without a code or password still gets a row, but isLink then answers false for it.
  row->code = textOf(entry.value(QStringLiteral("code")));
  row->password = textOf(entry.value(QStringLiteral("password")));
  row->create_at = *created;
  row->expired_at = *expires;
  return row;
}

// Runs decode over the entries in reply order. Decode receives an object and returns a row, or
// null to leave the entry out, so one bad entry never costs the rest of the list.
template <class Decode>
FileRecords decodeList(const QJsonArray &entries, Decode decode) {
  FileRecords rows;
  for (const QJsonValue &entry : entries) {
    if (!entry.isObject()) continue;
    if (FileAttributeInfoPtr row = decode(entry.toObject())) rows.append(std::move(row));
  }
  return rows;
}

// Brings two spellings of a path to one form before they are compared: "/a//b/" and "/a/./b" both
// become "/a/b".
QString cleanPath(const QString &path) {
  return QDir::cleanPath(path);
}

}  // namespace

// A "web_url" that is missing or not a string leaves the field at its default, an empty string.
FenXiangFilesRecordInfo FenXiangFilesRecordInfo::fromKeys(const QJsonObject &keys) {
  FenXiangFilesRecordInfo record;
  const QJsonValue url = keys.value(QStringLiteral("web_url"));
  if (url.isString()) record.web_url = url.toString();
  return record;
}

namespace ShareRecords {

FileRecords shareRecords(const QJsonValue &data) {
  return decodeList(listOf(data, QStringLiteral("records")),
                    [](const QJsonObject &entry) -> FileAttributeInfoPtr {
                      FileAttributeInfoPtr row = recordRow(entry);
                      // A share needs "ctime" besides the id that recordRow asks for. It is stored
                      // as create_at, the same field links use, so both kinds of record keep their
                      // creation time in one place.
                      const std::optional<qint64> created = wholeNumber(entry.value(QStringLiteral("ctime")));
                      if (!row || !created) return nullptr;
                      row->create_at = *created;
                      return row;
                    });
}

// For a received share, "/docs/a.txt" becomes "/.Share/docs/a.txt"; for a sent one the path is
// kept as it came. Only the received form dereferences the path, so only there does a missing path
// drop the entry; a sent file without one stays in the list with no fullName.
FileRecords shareContent(const QJsonValue &data, bool received) {
  return decodeList(listOf(data, QStringLiteral("files")),
                    [received](const QJsonObject &entry) -> FileAttributeInfoPtr {
                      const std::optional<QString> path = textOf(entry.value(QStringLiteral("path")));
                      if (received && !path) return nullptr;
                      FileAttributeInfoPtr row = contentRow(entry, QStringLiteral("cttime"));
                      if (!row) return nullptr;
                      // No separator is added: the device's path begins with one.
                      row->fullName = received ? kReceivedRoot + *path : path;
                      return row;
                    });
}

// The web address replaces the title in fullName, because spaceClipboardText later builds the link
// from that field. The title stays in fileName.
FileRecords deviceLinks(const QJsonValue &data) {
  return decodeList(listOf(data, QStringLiteral("list")),
                    [](const QJsonObject &entry) -> FileAttributeInfoPtr {
                      const std::optional<QString> url = textOf(entry.value(QStringLiteral("web_url")));
                      FileAttributeInfoPtr row = url ? linkRow(entry) : nullptr;
                      if (row) row->fullName = *url;
                      return row;
                    });
}

FileRecords accountLinks(const QJsonValue &data) {
  return decodeList(listOf(data, QStringLiteral("list")), linkRow);
}

FileRecords deviceLinkContent(const QJsonValue &data) {
  // The files lie beside "share", not inside it, yet a reply without a "share" object counts as
  // having no files.
  if (!data.toObject().value(QStringLiteral("share")).isObject()) return {};
  return decodeList(listOf(data, QStringLiteral("files")),
                    [](const QJsonObject &entry) -> FileAttributeInfoPtr {
                      const std::optional<QString> path = textOf(entry.value(QStringLiteral("path")));
                      FileAttributeInfoPtr row = path ? contentRow(entry, QStringLiteral("time")) : nullptr;
                      if (row) row->fullName = path;
                      return row;
                    });
}

FileRecords accountLinkContent(const QJsonValue &data) {
  // Here the files lie inside "share", so listOf searches that object instead of the whole reply.
  const QJsonValue share = data.toObject().value(QStringLiteral("share"));
  return decodeList(listOf(share, QStringLiteral("files")),
                    [](const QJsonObject &entry) -> FileAttributeInfoPtr {
                      const std::optional<qint64> fid = wholeNumber(entry.value(QStringLiteral("fid")));
                      FileAttributeInfoPtr row = fid ? contentRow(entry, QStringLiteral("time")) : nullptr;
                      // The id is the only tie to the file's place on the device: joinDevicePaths
                      // matches on it, so an entry without one is dropped above.
                      if (row) row->fid = *fid;
                      return row;
                    });
}

// The map holds the same shared records as the list, so writing through it changes the caller's
// rows although the list itself is const.
void joinDevicePaths(const FileRecords &rows, const QJsonValue &details) {
  std::map<qint64, FileAttributeInfoPtr> byId;
  // try_emplace keeps the first row for an fid and ignores later rows with the same one.
  for (const FileAttributeInfoPtr &row : rows)
    if (row) byId.try_emplace(row->fid, row);
  for (const QJsonValue &entry : details.toArray()) {
    const QJsonObject object = entry.toObject();
    const std::optional<qint64> id = wholeNumber(object.value(QStringLiteral("id")));
    if (!id) continue;
    const auto found = byId.find(*id);
    if (found == byId.end()) continue;
    // With several details entries for one id the last one wins, and an entry without a text path
    // clears the row's path.
    found->second->fullName = textOf(object.value(QStringLiteral("path")));
  }
}

// Presence decides, not content: an empty code or password still counts as carried.
bool isLink(const FileAttributeInfo &row) {
  return row.code.has_value() && row.password.has_value();
}

QString linkTitle(const FileRecords &files) {
  // An empty selection, or a null first entry, gives an empty title. The emptiness test must come
  // first, since first() may not be called on an empty list.
  if (files.isEmpty() || !files.first()) return QString();
  const QString first = files.first()->fileName.value_or(QString());
  if (files.size() == 1) return first;
  return QStringLiteral("“%1”等%2个文件").arg(first).arg(files.size());
}

std::optional<QString> linkFileList(const FileRecords &files, const QJsonValue &details, qint64 now) {
  QJsonArray list;
  for (const QJsonValue &value : details.toArray()) {
    const QJsonObject entry = value.toObject();
    const std::optional<QString> path = textOf(entry.value(QStringLiteral("path")));
    const std::optional<qint64> id = wholeNumber(entry.value(QStringLiteral("id")));
    if (!path || !id) continue;
    // The first selected file with the entry's path supplies type, name and size, while the id
    // comes from the device's entry. The break keeps one details entry from adding more than one
    // item.
    for (const FileAttributeInfoPtr &file : files) {
      if (!file || !file->fullName || cleanPath(*file->fullName) != cleanPath(*path)) continue;
      QJsonObject item{{QStringLiteral("fid"), *id}};
      if (file->fileType) item.insert(QStringLiteral("type"), *file->fileType);
      if (file->fileName) item.insert(QStringLiteral("name"), *file->fileName);
      item.insert(QStringLiteral("size"), file->fileLength);
      item.insert(QStringLiteral("time"), now);
      list.append(item);
      break;
    }
  }
  // An empty list is reported as nothing instead of as the text "[]", so a caller can tell that no
  // file matched.
  if (list.isEmpty()) return std::nullopt;
  return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

std::optional<QString> deviceLinkText(const QJsonValue &reply) {
  const QJsonObject data = reply.toObject();
  const std::optional<QString> url = textOf(data.value(QStringLiteral("web_url")));
  const std::optional<QString> code = textOf(data.value(QStringLiteral("code")));
  // An empty address or code is treated like a missing one, since the joined text would not name a
  // link.
  if (!url || !code || url->isEmpty() || code->isEmpty()) return std::nullopt;
  return *url + QLatin1Char('/') + *code;
}

std::optional<QString> accountLinkText(const QString &center, const QJsonValue &reply) {
  const std::optional<QString> code = textOf(reply.toObject().value(QStringLiteral("code")));
  if (!code || code->isEmpty()) return std::nullopt;
  return center + QStringLiteral("/s/#/") + *code;
}

// The label before the password ends in a full-width colon here, but in an ASCII colon and a space
// in spaceClipboardText; merging the two would change one of the texts.
QString windowClipboardText(const QString &link, const QString &password) {
  return QStringLiteral("链接：") + link + QLatin1Char('\n') + QStringLiteral("提取码：") + password;
}

QString spaceClipboardText(const FileAttributeInfo &row, const QString &center, bool deviceKeepsLinks) {
  const QString code = row.code.value_or(QString());
  // For a device-kept link fullName is the web address that deviceLinks put there. Rows from
  // accountLinks hold a title or id in that field, so deviceKeepsLinks must match the source of
  // the row.
  const QString link = deviceKeepsLinks ? row.fullName.value_or(QString()) + QLatin1Char('/') + code
                                        : center + QStringLiteral("/s/#/") + code;
  return QStringLiteral("链接：") + link + QLatin1Char('\n') + QStringLiteral("提取码: ") +
         row.password.value_or(QString());
}

QString avatarAddress(const std::optional<QString> &avatar, const QString &center) {
  // An absent avatar becomes an empty string, in which there is nothing to replace. The
  // replacement edits this local copy.
  QString address = avatar.value_or(QString());
  return address.replace(QStringLiteral("native:/"), center);
}

QString memberName(const Users &user) {
  const QString nickname = user.nickname.value_or(QString());
  // A nickname that is absent or empty falls back to the uid; with neither, the name is empty.
  return nickname.isEmpty() ? user.uid.value_or(QString()) : nickname;
}

bool sameUid(const std::optional<QString> &a, const std::optional<QString> &b) {
  // value_or makes an absent uid look like an empty one, so the has_value comparison is needed to
  // keep those two apart.
  return a.value_or(QString()) == b.value_or(QString()) && a.has_value() == b.has_value();
}

int tileAreaHeight(int tiles) {
  if (tiles <= 0) return 0;
  // Rounds up to whole rows. With 5 tiles a row, 5 tiles give 1 row and a height of 82; 6 tiles
  // give 2 rows and 78 + 82 = 160.
  const int rows = (tiles + kTilesPerRow - 1) / kTilesPerRow;
  // Rows stand kTileWidth apart; the last tile is kTileHeight high.
  return (rows - 1) * kTileWidth + kTileHeight;
}

}  // namespace ShareRecords
