#pragma once
// The rules of the offline-download screens as plain functions, so they are
// tested as tables: which qBittorrent state lands in which segment, what a
// row shows, what pause, resume and delete send to which back end, and where
// a typed link goes.
//
// Threading: pure functions.

#include "network/Manager/services/Aria2DownloadItem.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace OfflineTaskRules {

enum class Segment { Running, Finished };

// The row types of qBittorrent rows.
inline constexpr qint64 kQbtRunning = 0;
inline constexpr qint64 kQbtPaused = 1;
inline constexpr qint64 kQbtFinished = 2;

// One entry of qBittorrent's torrent list as a row of the segment, or
// nothing when the entry does not belong there or cannot be shown (not an
// object, no hash, no number under "size", "completed" or "dlspeed").
//
//   running:  pausedDL, stoppedDL -> "paused" (type 1); queuedDL -> "waiting";
//             stalledDL, downloading, checkingDL, metaDL, forcedDL,
//             allocating, checkingResumeData, moving -> "downloading"
//   finished: error, missingFiles -> "error"; every other state, or none ->
//             "complete" (type 2)
std::optional<Aria2DownloadItem> qbtRow(const QJsonValue &entry, Segment segment);

// A task name as one line: control characters become spaces.
QString displayTitle(const QString &title);

// The row's operation button.
enum class Operation {
  None,    // hidden
  Pause,   // "icon_pause"
  Resume,  // "icon_tool_play": a paused task
  Retry,   // "icon_retrytask": a failed task, retried by resuming it
};
inline constexpr int kResumeTag = 1000;
inline constexpr int kPauseTag = 1001;

struct RowLook {
  QString title;        // one line
  QString description;  // the state text under the bar
  double progress = 0;  // the filled part of the bar, 0 to 1
  bool progressShown = false;
  Operation operation = Operation::None;
  bool detailShown = false;  // the torrent's files (qBittorrent rows only)
  bool deleteShown = true;
};
RowLook rowLook(const Aria2DownloadItem &row, Segment segment);
// completed / total, within 0 and 1 (0 for a total below 1).
double progressOf(qint64 completed, qint64 total);
QString operationIcon(Operation operation);

// What a row's button sends.
enum class Command {
  None,
  QbtPause,            // "pause"
  QbtResume,           // "resume"
  QbtDeleteWithFiles,  // "deleteShift": the task and its downloaded files
  QbtDeleteKeepFiles,  // "delete": the task, its files stay
  Aria2Pause,          // forcePause
  Aria2UnPause,        // unpause
  Aria2Remove,         // forceRemove of a running task
  Aria2DeleteResult,   // removeDownloadResult of a finished one
};
// Pause (true) or resume and retry (false); nothing in the finished segment.
Command operationCommand(const Aria2DownloadItem &row, Segment segment, bool pause);
Command deleteCommand(const Aria2DownloadItem &row, Segment segment);
// The question asked before a delete, naming the task.
QString deleteQuestion(const Aria2DownloadItem &row, Command command);

// Where the add dialog's link goes.
enum class LinkRoute {
  Refused,         // empty after trimming
  Torrent,         // qBittorrent: "magnet:" or "bc://bt/", any letter case
  Uri,             // aria2 addUri: a network address (aria2 follows a metalink itself)
  DeviceMetalink,  // a device path ending ".metalink": fetched, encoded, to addMetalink
};
struct RoutedLink {
  LinkRoute route = LinkRoute::Refused;
  QString link;  // trimmed
};
RoutedLink routeLink(const QString &text);

// A local file the dialog takes as a torrent: its name ends ".torrent" in
// any letter case.
bool isTorrentName(const QString &path);

}  // namespace OfflineTaskRules
