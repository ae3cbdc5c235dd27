/*
 * Turns entries of qBittorrent's torrent list into the row record shared with aria2, and derives
 * from a row and its segment what is shown and which command a button stands for. The status words
 * set by qbtRow are the ones rowLook and deleteCommand compare against, while the row's source
 * picks the back end. Typed links and file names are classified separately, by their text alone.
 * The functions keep no state between calls.
 */
#include "ui/model/offline/OfflineTaskRules.h"

#include "utils/FileUtils.h"
#include "utils/JsonNumber.h"

#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace OfflineTaskRules {

namespace {

// The shared status words. qbtRow never sets "removed"; rowLook reads it for rows that come from
// elsewhere.
const QString kPaused = QStringLiteral("paused");
const QString kWaiting = QStringLiteral("waiting");
const QString kDownloading = QStringLiteral("downloading");
const QString kError = QStringLiteral("error");
const QString kComplete = QStringLiteral("complete");
const QString kRemoved = QStringLiteral("removed");

// One line of the state table. status points at a constant above, so the table holds no string
// copies.
struct StateRow {
  const char *state;
  const QString *status;
  qint64 type;
};

// qBittorrent's states of a download still under way (its 4.x and 5.x words).
const StateRow kRunningStates[] = {
    {"pausedDL", &kPaused, kQbtPaused},          {"stoppedDL", &kPaused, kQbtPaused},
    {"queuedDL", &kWaiting, kQbtRunning},        {"stalledDL", &kDownloading, kQbtRunning},
    {"downloading", &kDownloading, kQbtRunning}, {"checkingDL", &kDownloading, kQbtRunning},
    {"metaDL", &kDownloading, kQbtRunning},      {"forcedDL", &kDownloading, kQbtRunning},
    {"allocating", &kDownloading, kQbtRunning},  {"checkingResumeData", &kDownloading, kQbtRunning},
    {"moving", &kDownloading, kQbtRunning},
};
// Finished tasks that went wrong; every other state counts as complete.
const char *const kErrorStates[] = {"error", "missingFiles"};

// The match is exact, including letter case. The pointer leads into the static table and stays
// valid; null means the state is not a running one, which alone decides the segment in qbtRow.
const StateRow *runningState(const QString &state) {
  for (const StateRow &row : kRunningStates)
    if (state == QLatin1String(row.state)) return &row;
  return nullptr;
}

bool isErrorState(const QString &state) {
  return std::any_of(std::begin(kErrorStates), std::end(kErrorStates),
                     [&state](const char *s) { return state == QLatin1String(s); });
}

// A key that is absent reaches the converter as an undefined JSON value.
std::optional<qint64> number(const QJsonObject &entry, const char *key) {
  return JsonNumber::toInteger<qint64>(entry.value(QLatin1String(key)));
}

// The row carries its speed as text. Text that is no number, or a negative one such as "-5", is
// shown as a speed of 0.
QString speedText(const QString &downloadSpeed) {
  bool ok = false;
  const qint64 speed = downloadSpeed.toLongLong(&ok);
  return FileUtils::getMemoySpaceFormat(ok && speed > 0 ? speed : 0) + QStringLiteral("/s");
}

bool isQbt(const Aria2DownloadItem &row) {
  return row.source == QLatin1String(Aria2DownloadItem::kSourceQbt);
}

}  // namespace

// The same entry is offered to both segments and accepted by at most one. "stalledUP" is not in
// the running table, so Running drops it and Finished takes it as "complete".
std::optional<Aria2DownloadItem> qbtRow(const QJsonValue &value, Segment segment) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject entry = value.toObject();
  const QJsonValue hash = entry.value(QLatin1String("hash"));
  // The hash becomes the row's gid, which later commands send back to name the torrent; without it
  // the row could not be operated.
  if (!hash.isString() || hash.toString().isEmpty()) return std::nullopt;
  const auto size = number(entry, "size");
  const auto completed = number(entry, "completed");
  const auto speed = number(entry, "dlspeed");
  if (!size || !completed || !speed) return std::nullopt;

  Aria2DownloadItem row;
  row.source = QLatin1String(Aria2DownloadItem::kSourceQbt);
  row.gid = hash.toString();
  const QJsonValue name = entry.value(QLatin1String("name"));
  // A missing name does not reject the entry; the title just keeps its default.
  if (name.isString()) row.title = name.toString();
  row.totalLength = *size;
  row.completedLength = *completed;
  row.downloadSpeed = QString::number(*speed);

  const QJsonValue stateValue = entry.value(QLatin1String("state"));
  const QString state = stateValue.isString() ? stateValue.toString() : QString();
  const StateRow *running = runningState(state);
  if (segment == Segment::Running) {
    // "error" and "missingFiles" are dropped here too, so a failed torrent is listed under
    // Finished.
    if (!running) return std::nullopt;
    row.status = *running->status;
    row.type = running->type;
    return row;
  }
  if (running) return std::nullopt;
  row.status = isErrorState(state) ? kError : kComplete;
  row.type = kQbtFinished;
  return row;
}

// Works on a copy and replaces character by character, so the length stays the same: a carriage
// return plus line feed gives two spaces. The line and paragraph separators have Unicode
// categories of their own and need their own tests.
QString displayTitle(const QString &title) {
  QString out = title;
  for (QChar &c : out)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  return out;
}

// 50 of 200 gives 0.25 and 150 of 100 is held at 1. A total below 1, as for a torrent whose size
// is not yet known, returns 0 before the division.
double progressOf(qint64 completed, qint64 total) {
  if (total < 1) return 0;
  return std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0);
}

// Fields not set here keep the defaults of RowLook, so deleteShown stays true in both segments.
RowLook rowLook(const Aria2DownloadItem &row, Segment segment) {
  RowLook look;
  look.title = displayTitle(row.title);
  if (segment == Segment::Running) {
    look.progressShown = true;
    look.progress = progressOf(row.completedLength, row.totalLength);
    look.detailShown = isQbt(row);
    if (row.status == kPaused) {
      look.description = QStringLiteral("已暂停");
      look.operation = Operation::Resume;
    } else if (row.status == kComplete) {
      look.description = QStringLiteral("下载到：离线下载/");
    } else if (row.status == kError) {
      look.description = QStringLiteral("下载失败");
      // qbtRow gives no running row this status, so Retry appears for aria2 rows only.
      look.operation = Operation::Retry;
    } else if (row.status == kRemoved) {
      look.description = QStringLiteral("已移除");
    } else {
      // Takes every status not named above, "waiting" included, so a queued task also reads as
      // downloading, with its speed, and can be paused.
      look.description = QStringLiteral("正在下载") + speedText(row.downloadSpeed);
      look.operation = Operation::Pause;
    }
    return look;
  }
  // A finished row has no bar, operation or detail. A status outside the three below leaves the
  // description empty.
  look.progress = 1;
  if (row.status == kComplete)
    look.description =
        QStringLiteral("大小") + FileUtils::getMemoySpaceFormat(std::max<qint64>(row.totalLength, 0));
  else if (row.status == kError)
    look.description = QStringLiteral("下载失败");
  else if (row.status == kRemoved)
    look.description = QStringLiteral("已移除");
  return look;
}

QString operationIcon(Operation operation) {
  switch (operation) {
    case Operation::Pause:
      return QStringLiteral("icon_pause");
    case Operation::Resume:
      return QStringLiteral("icon_tool_play");
    case Operation::Retry:
      return QStringLiteral("icon_retrytask");
    case Operation::None:
      break;
  }
  // Reached for None, whose button is hidden.
  return QString();
}

// The caller's flag decides, not the row's status. Retrying a failed task therefore arrives with
// pause false and sends the same command as resuming.
Command operationCommand(const Aria2DownloadItem &row, Segment segment, bool pause) {
  if (segment != Segment::Running) return Command::None;
  if (isQbt(row)) return pause ? Command::QbtPause : Command::QbtResume;
  return pause ? Command::Aria2Pause : Command::Aria2UnPause;
}

// Only the finished qBittorrent case looks at the status: "error" deletes the files too,
// "complete" keeps them. A running torrent loses its partial files.
Command deleteCommand(const Aria2DownloadItem &row, Segment segment) {
  if (segment == Segment::Running) return isQbt(row) ? Command::QbtDeleteWithFiles : Command::Aria2Remove;
  if (!isQbt(row)) return Command::Aria2DeleteResult;
  // A failed torrent goes with what it left behind; a finished one keeps its files.
  return row.status == kError ? Command::QbtDeleteWithFiles : Command::QbtDeleteKeepFiles;
}

// The wording must match what the command does to the files, so it is chosen by command and not by
// row. The name is inserted in a single arg() call, so a "%1" inside a task name stays as it is.
QString deleteQuestion(const Aria2DownloadItem &row, Command command) {
  const QString name = displayTitle(row.title);
  switch (command) {
    case Command::QbtDeleteWithFiles:
      return QStringLiteral("确定删除任务“%1”及其已下载的文件吗？").arg(name);
    case Command::QbtDeleteKeepFiles:
      return QStringLiteral("确定删除任务“%1”吗？已下载的文件将保留。").arg(name);
    default:
      return QStringLiteral("确定删除任务“%1”吗？").arg(name);
  }
}

// The lower-case copy serves the comparisons only; the link handed on keeps its letter case, which
// can matter in paths.
RoutedLink routeLink(const QString &text) {
  RoutedLink routed;
  routed.link = text.trimmed();
  // The route keeps its default, Refused.
  if (routed.link.isEmpty()) return routed;
  const QString lower = routed.link.toLower();
  if (lower.startsWith(QLatin1String("magnet:")) || lower.startsWith(QLatin1String("bc://bt/"))) {
    routed.route = LinkRoute::Torrent;
    return routed;
  }
  const QUrl url(routed.link);
  // Text that is no valid URL gets an empty scheme and so counts as not being a network address.
  const QString scheme = url.isValid() ? url.scheme().toLower() : QString();
  const bool network = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                       scheme == QLatin1String("ftp") || scheme == QLatin1String("sftp");
  // "/mnt/a.metalink" has no network scheme and becomes DeviceMetalink, while an https address
  // with the same ending falls through to Uri. So does any other text, such as "/mnt/a.iso".
  if (!network && lower.endsWith(QLatin1String(".metalink"))) {
    routed.route = LinkRoute::DeviceMetalink;
    return routed;
  }
  routed.route = LinkRoute::Uri;
  return routed;
}

// Looks at the name alone; the file is neither opened nor required to exist.
bool isTorrentName(const QString &path) {
  return path.toLower().endsWith(QLatin1String(".torrent"));
}

}  // namespace OfflineTaskRules
