#pragma once
// The records and rules of sharing, as plain functions: the share records'
// types, the six row decoders of the shared space, the file list a new link
// carries, the link and clipboard texts, the avatar address of a member and
// the layout of the share window's member tiles.
//
// Decoders: a reply is outside input. An entry that is not an object, or
// lacks a key the row needs (an id, a time, a size or a path), or carries it
// as another kind, is skipped; every other entry gives one row, in reply
// order. Ids, sizes and times are read whole (64-bit). A list of any size
// decodes in one pass without copying the reply.
//
// Pure; any thread.

#include "network/Manager/files/FileAttributeInfo.h"
#include "network/Manager/system/Users.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// One file of a share, with the key names of the share replies. The lists
// keep their rows as FileAttributeInfo records and do not build it.
struct FenXiangFileInfo {
  std::optional<QString> token;
  qint64 id = 0;
  QString path;
  std::optional<QString> uid;
  qint64 sid = 0;
  qint64 fid = 0;
  std::optional<QString> type;
  std::optional<QString> code;
  std::optional<QString> name;
  qint64 size = 0;
  qint64 time = 0;
  qint64 dl_times = 0;
};

// One share record, with the key names of the share replies. Filled by key
// it takes "web_url" alone; every other key is ignored.
struct FenXiangFilesRecordInfo {
  qint64 id = 0;
  std::optional<QString> uid;
  std::optional<QString> tid;
  std::optional<QString> sn;
  std::optional<QString> title;
  std::optional<QString> code;
  qint64 type = 0;
  std::optional<QString> password;
  std::optional<QString> client;
  std::optional<QString> remark;
  qint64 state = 0;
  qint64 acs_times = 0;
  qint64 create_at = 0;
  qint64 update_at = 0;
  qint64 expired_at = 0;
  QString web_url;

  static FenXiangFilesRecordInfo fromKeys(const QJsonObject &keys);
};

namespace ShareRecords {

// The type word of a sent or received share, or of a link, in the lists.
inline const QString kSharedType = QStringLiteral("shared");
// Received share files are reached under this folder ("/.Share" + path).
inline const QString kReceivedRoot = QStringLiteral("/.Share");

// ---- Row decoders --------------------------------------------------------------------
// Sent or received share records: {"records": [{"id", "uid", "title", "ctime"}]}.
FileRecords shareRecords(const QJsonValue &data);
// The files of a sent (received == false) or received share:
// {"files": [{"name", "path", "size", "type", "cttime"}]}.
FileRecords shareContent(const QJsonValue &data, bool received);
// The links the device keeps: {"list": [{"id", "uid", "title", "code",
// "password", "create_at", "expired_at", "web_url"}]}.
FileRecords deviceLinks(const QJsonValue &data);
// The links the account server keeps (the same entries without "web_url").
FileRecords accountLinks(const QJsonValue &data);
// A device link's files: {"share": {...}, "files": [{"path", "type", "name", "size", "time"}]}.
FileRecords deviceLinkContent(const QJsonValue &data);
// An account link's files: {"share": {"files": [{"fid", "type", "name", "size", "time"}]}};
// their paths come from the device (joinDevicePaths).
FileRecords accountLinkContent(const QJsonValue &data);
// Gives each row the device's "path" for its id (the device's answer to the
// file details by id, [{"id", "path"}]); entries with an id no row has, or
// without a numeric id, are skipped; a row the device does not name keeps no path.
void joinDevicePaths(const FileRecords &rows, const QJsonValue &details);

// A row is a link exactly when it carries both a code and a password.
bool isLink(const FileAttributeInfo &row);

// ---- A new link ------------------------------------------------------------------------
// The link's title: the one file's name, or "“<first>”等<n>个文件".
QString linkTitle(const FileRecords &files);
// The file list of an account-server link, as JSON text: for each details
// entry whose "path" names a selected file (compared as clean paths), in
// details order, {"fid", "type", "name", "size", "time": now}; "type" and
// "name" only when the file has them. Nothing when no entry names a file.
std::optional<QString> linkFileList(const FileRecords &files, const QJsonValue &details, qint64 now);
// The link of a device-kept link ("web_url" + "/" + "code"), or of an
// account-server link (center + "/s/#/" + "code"); nothing when the reply
// lacks what the link needs.
std::optional<QString> deviceLinkText(const QJsonValue &reply);
std::optional<QString> accountLinkText(const QString &center, const QJsonValue &reply);
// The share window's clipboard text: "链接：<link>\n提取码：<password>".
QString windowClipboardText(const QString &link, const QString &password);
// The shared space's clipboard text of a link row: "链接：<link>\n提取码: <password>",
// the link being the row's own address for a device-kept link (its "web_url",
// "/" and code) and the account server's form otherwise.
QString spaceClipboardText(const FileAttributeInfo &row, const QString &center, bool deviceKeepsLinks);

// ---- Members ----------------------------------------------------------------------------
// An avatar address with every "native:/" replaced by the account server's address.
QString avatarAddress(const std::optional<QString> &avatar, const QString &center);
// A member's shown name: the nickname, or the uid when the nickname is empty.
QString memberName(const Users &user);
// Whether two optional uids name the same user (two absent ones do).
bool sameUid(const std::optional<QString> &a, const std::optional<QString> &b);

// ---- Member tiles ------------------------------------------------------------------------
inline constexpr int kTileWidth = 78;
inline constexpr int kTileHeight = 82;
inline constexpr int kTilesPerRow = 5;
// Where tile k stands in its area.
inline int tileX(int k) {
  return (k % kTilesPerRow) * kTileWidth;
}
inline int tileY(int k) {
  return (k / kTilesPerRow) * kTileWidth;
}
// The height the area needs for the tiles placed: every row of them whole.
int tileAreaHeight(int tiles);

}  // namespace ShareRecords
