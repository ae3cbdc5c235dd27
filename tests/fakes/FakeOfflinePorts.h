/*
 * Holds each request back as a Call: its log line plus the completion that came with it, stored in
 * the field of its type. A test then either answers by hand through take(), or sets the scripted
 * fields and calls flush(), which picks the reply by the kind of completion set. The text of a
 * line is more than a record, since flush() compares or splits some lines to choose a reply, so
 * rewording one can mean changing flush() too. The free functions at the end build sample records
 * to script those replies with.
 */
#pragma once
// Recording fakes of the offline-download ports. Every call is logged as one
// line ("manage pause h1", "prio h1 0|2 0", "addUri http://x") and waits in
// `pending` until the test answers it: take(prefix) hands the oldest waiting
// call whose line starts with prefix to the test, flush() answers every
// waiting call (and those they start) from the scripted replies.

#include "ui/model/offline/OfflinePorts.h"

#include <QJsonArray>
#include <QStringList>

namespace offlinefakes {

// Only the completion matching the request's type is set; the others stay empty, and that is how
// fail() and flush() tell what kind of reply is due.
struct Call {
  QString line;
  offline::Done done;
  offline::JsonDone json;
  offline::RowsDone rows;
  offline::FilesDone files;
  offline::BytesDone bytes;
  offline::PathDone path;

  // Calls done without testing it, so use it only on a Call recorded with a Done; listings, reads
  // and uploads are answered through their own field, such as json or rows.
  void ok(const QString &text = QString()) const { done(true, text); }
  void fail(const QString &text) const {
    // At most one of these tests holds for a recorded call, so its completion hears of the failure
    // once; on the empty Call from an unmatched take() nothing happens.
    if (done) done(false, text);
    if (json) json(std::nullopt, text);
    if (rows) rows(std::nullopt, text);
    if (files) files(std::nullopt, text);
    if (bytes) bytes(std::nullopt, text);
    if (path) path(std::nullopt, text);
  }
};

class CallLog {
 public:
  QStringList log;
  QList<Call> pending;

  // The oldest waiting call starting with prefix (an empty Call when none).
  Call take(const QString &prefix) {
    // Prefixes are plain text, so "prio h1" also matches a call for h10; end the prefix with a
    // space where hashes can share a start.
    for (qsizetype i = 0; i < pending.size(); ++i) {
      if (pending.at(i).line.startsWith(prefix)) return pending.takeAt(i);
    }
    return {};
  }
  bool waiting(const QString &prefix) const {
    for (const Call &c : pending)
      if (c.line.startsWith(prefix)) return true;
    return false;
  }

 protected:
  Call &record(const QString &line) {
    log << line;
    pending.append({line, {}, {}, {}, {}, {}, {}});
    // The reference is good only until pending changes, so callers store the completion in the
    // same statement.
    return pending.last();
  }
};

class FakeOfflineDownloads : public CallLog, public offline::IOfflineDownloads {
 public:
  // Scripted replies of flush(); nothing: the call fails with failText.
  std::optional<QJsonValue> torrents = QJsonArray();
  std::optional<QList<Aria2DownloadItem>> waitingRows = QList<Aria2DownloadItem>();
  std::optional<QList<Aria2DownloadItem>> activeRows = QList<Aria2DownloadItem>();
  std::optional<QList<Aria2DownloadItem>> stoppedRows = QList<Aria2DownloadItem>();
  std::optional<QJsonValue> files = QJsonArray();
  // Decides every call that ends in a Done, from pausing to adding links; for a mixed outcome,
  // take() the odd call and answer it first.
  bool actionsSucceed = true;
  QString failText = QStringLiteral("请求失败");

  void listTorrents(offline::JsonDone d) override { record(QStringLiteral("torrents")).json = std::move(d); }
  void listWaiting(offline::RowsDone d) override { record(QStringLiteral("waiting")).rows = std::move(d); }
  void listActive(offline::RowsDone d) override { record(QStringLiteral("active")).rows = std::move(d); }
  void listStopped(offline::RowsDone d) override { record(QStringLiteral("stopped")).rows = std::move(d); }
  void manageTorrent(const QString &op, const QString &hash, offline::Done d) override {
    record(QStringLiteral("manage %1 %2").arg(op, hash)).done = std::move(d);
  }
  void pauseAria2(const QString &gid, offline::Done d) override {
    record(QStringLiteral("aria2 pause ") + gid).done = std::move(d);
  }
  void unpauseAria2(const QString &gid, offline::Done d) override {
    record(QStringLiteral("aria2 unpause ") + gid).done = std::move(d);
  }
  void removeAria2(const QString &gid, offline::Done d) override {
    record(QStringLiteral("aria2 remove ") + gid).done = std::move(d);
  }
  void deleteAria2Result(const QString &gid, offline::Done d) override {
    record(QStringLiteral("aria2 delete ") + gid).done = std::move(d);
  }
  void torrentFiles(const QString &hash, offline::JsonDone d) override {
    record(QStringLiteral("files ") + hash).json = std::move(d);
  }
  void setFilePriority(const QString &hash, const QString &ids, int priority, offline::Done d) override {
    record(QStringLiteral("prio %1 %2 %3").arg(hash, ids).arg(priority)).done = std::move(d);
  }
  void addTorrentLink(const QString &link, offline::Done d) override {
    record(QStringLiteral("addBT ") + link).done = std::move(d);
  }
  void addTorrentFile(const QByteArray &torrent, const QString &name, offline::Done d) override {
    // Only the first 40 bytes reach the log, so two torrents of one name that differ later give
    // the same line.
    record(QStringLiteral("addTorrent %1 %2").arg(name, QString::fromLatin1(torrent.left(40)))).done =
        std::move(d);
  }
  void addUri(const QString &link, offline::Done d) override {
    record(QStringLiteral("addUri ") + link).done = std::move(d);
  }
  void addMetalink(const QByteArray &base64, offline::Done d) override {
    record(QStringLiteral("addMetalink ") + QString::fromLatin1(base64)).done = std::move(d);
  }

  // Answers every waiting call from the script, until none waits.
  void flush() {
    // Looks at pending afresh each round because a completion may send new requests; code that
    // asks again on every reply would keep this loop running forever.
    while (!pending.isEmpty()) {
      // Taken out before its completion runs, so requests which that completion records cannot
      // disturb this call.
      const Call c = pending.takeFirst();
      if (c.json) {
        // JSON replies serve two requests: the exact line "torrents" is the list, and any other,
        // such as "files h1", is a file listing.
        const auto &reply = c.line == QLatin1String("torrents") ? torrents : files;
        reply ? c.json(reply, QString()) : c.json(std::nullopt, failText);
      } else if (c.rows) {
        const auto &rows = c.line == QLatin1String("waiting")  ? waitingRows
                           : c.line == QLatin1String("active") ? activeRows
                                                               : stoppedRows;
        rows ? c.rows(rows, QString()) : c.rows(std::nullopt, failText);
      } else if (c.done) {
        actionsSucceed ? c.done(true, QStringLiteral("请求成功")) : c.done(false, failText);
      }
    }
  }
};

class FakeOfflineDeviceFiles : public CallLog, public offline::IOfflineDeviceFiles {
 public:
  std::optional<QList<FileAttributeInfoPtr>> torrentFiles = QList<FileAttributeInfoPtr>();
  QHash<QString, QByteArray> deviceFiles;  // path -> content; a missing path fails
  bool uploadsSucceed = true;
  QList<QByteArray> uploaded;

  void listTorrentFiles(offline::FilesDone d) override {
    record(QStringLiteral("listTorrents")).files = std::move(d);
  }
  void readDeviceFile(const QString &path, qint64 maxBytes, offline::BytesDone d) override {
    // The limit is logged for the test to check; flush() hands over the stored content whatever
    // its size.
    record(QStringLiteral("read %1 %2").arg(path).arg(maxBytes)).bytes = std::move(d);
  }
  void uploadTorrent(const QByteArray &bytes, const QString &name, offline::PathDone d) override {
    // Kept when the request is sent, so the bytes are here even if the upload then fails; the log
    // line holds only name and size.
    uploaded << bytes;
    record(QStringLiteral("upload %1 %2").arg(name).arg(bytes.size())).path = std::move(d);
  }

  void flush() {
    while (!pending.isEmpty()) {
      const Call c = pending.takeFirst();
      if (c.files) {
        torrentFiles ? c.files(torrentFiles, QString()) : c.files(std::nullopt, QStringLiteral("请求失败"));
      } else if (c.bytes) {
        // Drops the first and last fields and keeps what lies between, so a path with spaces
        // survives: "read /a b.torrent 1024" gives "/a b.torrent".
        const QString path = c.line.section(QLatin1Char(' '), 1, -2);
        if (deviceFiles.contains(path))
          c.bytes(deviceFiles.value(path), QString());
        else
          c.bytes(std::nullopt, QStringLiteral("请求失败"));
      } else if (c.path) {
        uploadsSucceed ? c.path(QStringLiteral("/") + c.line.section(QLatin1Char(' '), 1, -2), QString())
                       : c.path(std::nullopt, QStringLiteral("请求失败"));
      }
    }
  }
};

// A torrent file record of the device.
inline FileAttributeInfoPtr torrentRecord(const QString &path, qint64 length = 1024,
                                          qint64 time = 1700000000) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fullName = path;
  f->fileName = path.section(QLatin1Char('/'), -1);
  f->fileLength = length;
  f->fileTime = time;
  return f;
}

// An aria2 row.
inline Aria2DownloadItem aria2Row(const QString &gid, const QString &status, qint64 total = 100,
                                  qint64 done = 50, const QString &title = QString()) {
  Aria2DownloadItem r;
  r.source = QLatin1String(Aria2DownloadItem::kSourceAria2);
  r.gid = gid;
  r.status = status;
  r.totalLength = total;
  r.completedLength = done;
  // Speed is text here, while the lengths are numbers; qbtEntry() gives its speed as a number.
  r.downloadSpeed = QStringLiteral("1024");
  r.title = title.isEmpty() ? gid + QStringLiteral(".bin") : title;
  return r;
}

// A qBittorrent list entry.
inline QJsonObject qbtEntry(const QString &hash, const QString &state, qint64 size = 100,
                            qint64 completed = 50, const QString &name = QString()) {
  return {{QStringLiteral("hash"), hash},
          {QStringLiteral("name"), name.isEmpty() ? hash + QStringLiteral(" movie") : name},
          {QStringLiteral("state"), state},
          {QStringLiteral("size"), size},
          {QStringLiteral("completed"), completed},
          {QStringLiteral("dlspeed"), 2048}};
}

}  // namespace offlinefakes
