#pragma once
// The record of one file or folder on the device, used throughout the
// client: folder pages, search results, category views, favourites, shares,
// fast folders, group folders, Baidu netdisk entries, attribute panels and
// transfer tasks (each task keeps the record of its file).
//
// A plain data record: a new one has every number 0, the flag false and every
// text absent (std::nullopt, kept apart from the empty text). Records are
// shared by reference (FileAttributeInfoPtr): whoever holds one sees the
// changes another holder makes. Nothing synchronises a record; use it on the
// thread that holds it (the decoders fill them on the main thread).
//
// TagInfo is the record of a user's tag.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct FileAttributeInfo {
  // The fast folder's own identifier when the record stands for a fast folder; 0 otherwise.
  qint64 sid = 0;
  // The entry's name (its last path component); the share lists put the share's title here.
  std::optional<QString> fileName;
  std::optional<QString> nickfileName;  // not used by the system
  // The entry's full path on the device; every file operation addresses the
  // entry by it (the share lists put the link's web address here).
  std::optional<QString> fullName;
  // The device's type word: "dir" a folder, "enc" an encrypted file, ...
  std::optional<QString> fileType;
  qint64 fileTime = 0;    // last modification, seconds since 1970
  qint64 chtime = 0;      // the entry's "chtime", seconds; nothing reads it
  qint64 create_at = 0;   // creation of a share link, seconds since 1970
  qint64 expired_at = 0;  // expiry of a share link, seconds since 1970
  // The modification time as a date text ("yyyy-MM-dd HH:mm:ss").
  std::optional<QString> updateTime;
  qint64 photoTime = 0;                   // the entry's creation time, seconds; nothing reads it
  std::optional<QString> fileSize;        // the size as a display text
  qint64 star = 0;                        // 1 when the entry is one of the user's favourites
  std::optional<QString> savePath;        // target path of a transfer task for this entry
  qint64 dirNum = 0;                      // folders inside a folder (attributes reply)
  qint64 fileNum = 0;                     // files inside a folder (attributes reply)
  std::optional<QString> perm;            // the device's permission word; nothing reads it
  std::optional<QString> uid;             // owner's user identifier, as text
  std::optional<QString> gid;             // group identifier, as text
  std::optional<QString> code;            // extraction code of a share link
  std::optional<QString> password;        // password of a share link
  qint64 fileLength = 0;                  // size in bytes
  qint32 fileEncrypt = 0;                 // 1 when fileType is "enc": chooses encrypt or decrypt
  std::optional<QString> fileIcon;        // the entry's icon name; nothing reads it
  std::optional<QByteArray> fileData;     // not used by the system
  QDateTime createDate;                   // capture date of a media file being uploaded (invalid: none)
  qint64 duration = 0;                    // duration in whole seconds of a video being uploaded (0: unknown)
  QDateTime modifyDate;                   // not used by the system
  std::optional<QString> uploadPath;      // not used by the system
  std::optional<QString> mimeType;        // content type of an upload; nothing reads it
  qint64 cameraVideoID = 0;               // not used by the system
  std::optional<QStringList> thumbArray;  // thumbnail addresses of a Baidu netdisk entry
  qint64 fs_id = 0;                       // file identifier of a Baidu netdisk entry
  // The device's identifier of the file (or of a share, a link or a group
  // space in their lists): a 64-bit value end to end, since these ids name
  // what a delete or a member change acts on.
  qint64 fid = 0;
  // True when the current user owns the group folder or holds "rw" on it.
  bool adminPerm = false;
};

using FileAttributeInfoPtr = std::shared_ptr<FileAttributeInfo>;
using FileRecords = QList<FileAttributeInfoPtr>;

struct TagInfo {
  qint64 id = 0;   // the tag's identifier on the device
  qint64 uid = 0;  // the owning user's identifier
  std::optional<QString> name;
  qint64 color = 0;  // the device's colour number (the tag operations send index + 1)
};
