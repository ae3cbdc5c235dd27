#pragma once
// The device's two offline-download back ends, for the services manager:
// aria2 through its JSON-RPC interface ("/jsonrpc" on the device) and
// qBittorrent through its web interface ("/qbt/" on the device). Neither
// carries the device envelope, so neither uses the device error table.
//
// Every operation builds one request for the current session record, sends it
// on a fresh NetworkStreamController and returns at once. Its completion runs
// exactly once, on the main thread, with (result or nothing, text or nothing);
// with no current session record it runs at once on the calling thread with
// (nothing, "请求失败"). The exchange is ended after the completion.
//
// aria2 replies, in this order:
//   1. a reply with an "error" object: (nothing, failure word + "," + its
//      "message", cut to kMaxQuotedText characters, or else its "code" when
//      that is a whole number), on every call;
//   2. any other reply: the call's result and its success text;
//   3. a transport error: (nothing, failure word + "," + code, then "," +
//      reason when the error has one);
//   4. neither: (nothing, "请求失败").
// qBittorrent replies: see each call. A transport error, which includes every
// status outside 200-299, gives (nothing, "请求超时" for a time-out, else
// "请求失败").
//
// No state: operations may be started from any thread.

#include "network/Manager/services/Aria2DownloadItem.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class OfflineDownloadApi {
 public:
  // (result or nothing, text or nothing); called exactly once per operation.
  template <typename R>
  using Completion = std::function<void(std::optional<R> result, std::optional<QString> text)>;
  using Aria2List = QList<Aria2DownloadItem>;

  // The fixed values of the calls.
  static constexpr const char *kAria2Path = "/jsonrpc";
  static constexpr const char *kAria2RequestId = "3919490839684668";
  static constexpr int kAria2ListLimit = 10000;
  static constexpr const char *kQbtBase = "/qbt/api/v2/torrents/";
  static constexpr const char *kQbtSavePath = "/sata/download/complete/";
  // The most of an answer's own text a failure text quotes.
  static constexpr qsizetype kMaxQuotedText = 200;

  // ---- aria2 ----------------------------------------------------------------
  // The three lists: decoded rows of type 0 (active), 1 (waiting, at most 10000
  // from the start) and 2 (stopped, likewise) and "请求成功". A reply whose
  // "result" is not a list is a failure ("请求失败").
  void doAria2TellActive(Completion<Aria2List> done) const;
  void doAria2TellWaiting(Completion<Aria2List> done) const;
  void doAria2TellStopped(Completion<Aria2List> done) const;

  // Actions: aria2's "result" as received (nothing when absent) and "请求成功".
  void doAria2Pause(const QString &gid, Completion<QJsonValue> done) const;    // forcePause
  void doAria2UnPause(const QString &gid, Completion<QJsonValue> done) const;  // unpause
  // The GIDs are sent as given (the task list passes one).
  void doAria2Remove(const QStringList &gids, Completion<QJsonValue> done) const;  // forceRemove
  void doAria2Delete(const QStringList &gids, Completion<QJsonValue> done) const;  // removeDownloadResult
  void doAria2UnPauseAll(Completion<QJsonValue> done) const;
  void doAria2PauseAll(Completion<QJsonValue> done) const;   // forcePauseAll
  void doAria2DeleteAll(Completion<QJsonValue> done) const;  // purgeDownloadResult

  // Adds: ("" , "添加离线下载任务成功"); failures use "添加离线下载任务失败".
  void doAria2AddUri(const QString &link, Completion<QString> done) const;
  // torrent: the base64 text of the torrent file, sent unchanged.
  void doAria2AddTorr(const QJsonValue &torrent, Completion<QString> done) const;
  // metalink: the base64 text of the metalink file, sent unchanged.
  void doAria2AddMetalink(const QJsonValue &metalink, Completion<QString> done) const;

  // ---- qBittorrent -------------------------------------------------------------
  // Adds a BT or magnet link, or the device path of a torrent file (which the
  // device's qBittorrent then fetches through the device file URL, with the
  // session token as its last query value). Succeeds, with ("",
  // "添加离线下载任务成功"), only when qBittorrent answers "Ok."; any other
  // answer gives (nothing, "添加离线下载任务失败," + the answer).
  void doAddBT(const QString &linkOrPath, Completion<QString> done) const;
  // Adds a torrent by its bytes (multipart part "torrents" named fileName),
  // so no device session token ever reaches qBittorrent. Answers as doAddBT.
  void doAddBTTorrent(const QByteArray &torrent, const QString &fileName, Completion<QString> done) const;
  // The torrents under the filter ("all" for every one): the decoded JSON list
  // and "添加离线下载任务成功".
  void doListBT(const QString &filter, Completion<QJsonValue> done) const;
  // "pause", "resume", "delete" (files kept), "deleteShift" (files deleted), or
  // another action of the web interface, on the hashes: ("1", "请求成功").
  void doManagerBT(const QString &operation, const QStringList &hashes, Completion<QString> done) const;
  // The files of one torrent: the decoded JSON list and "请求成功".
  void doFetcherQBTFileList(const QString &hash, Completion<QJsonValue> done) const;
  // Sets the priority of files: ids are zero-based file positions joined with
  // "|". ("", "保存成功").
  void doSetQBTFilePrio(const QString &hash, const QString &ids, int priority,
                        Completion<QString> done) const;

  // The "urls" value of an add: a link as given, else the device file URL of
  // the path with "session=" and the token appended.
  static QString btAddUrls(const QString &linkOrPath);
};
