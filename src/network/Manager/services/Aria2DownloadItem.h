#pragma once
// One offline-download row, as the task list and the task detail show it.
//
// Rows decoded from aria2's status lists have source "aria2" and the aria2 GID;
// the task list builds rows for qBittorrent downloads itself with source "qbt"
// and the torrent hash as gid. Every action on a row goes to the back end that
// source names.
//
// Plain values: copy freely between threads.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

struct Aria2DownloadItem {
  // The lists an aria2 row can come from (its `type`).
  enum ListType : qint64 { kActive = 0, kWaiting = 1, kStopped = 2 };

  static constexpr const char *kSourceAria2 = "aria2";
  static constexpr const char *kSourceQbt = "qbt";

  QString source;
  qint64 type = 0;
  QString gid;
  qint64 totalLength = 0;
  qint64 completedLength = 0;
  QString title;
  QString downloadSpeed;  // bytes per second, the decimal text aria2 sends
  QString status;         // aria2's status word as received
  float percent = 0;      // left for the screens to fill
  qint64 fileNum = 0;

  // The title of a row whose name cannot be found.
  static QString unknownTitle();

  // One aria2 status object as a row of the given list. Missing or mistyped
  // members leave their field empty or 0; never fails.
  static Aria2DownloadItem fromAria2Status(const QJsonObject &status, qint64 type);
  // Every element of an aria2 status list, in order (non-objects are skipped).
  static QList<Aria2DownloadItem> fromAria2StatusList(const QJsonArray &list, qint64 type);
};

// The status details of one aria2 download. Nothing fills it yet; it is kept
// for the task detail screen.
struct Aria2DownloadDetail {
  QString gid;
  QString totalLength;
  QString completedLength;
  QString downloadSpeed;
  QString dir;
  QString bitfield;
  QJsonArray files;
};
