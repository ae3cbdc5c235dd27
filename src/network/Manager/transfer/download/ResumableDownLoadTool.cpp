/*
 * Turns the end of each download reported to downLoadData() into an entry stored or dropped in one
 * map, m_history, and mirrors that map to disk. The URL is first cut down to a key, so later
 * downloads of the same file meet the same entry whatever their session. Each change rewrites the
 * whole file while m_mutex is still held, so map and file change in the same order. load() and
 * write() take no lock themselves and rely on the caller holding it.
 */
#include "network/Manager/transfer/download/ResumableDownLoadTool.h"

#include "common/LogHelpers.h"
#include "utils/LocalFs.h"
#include "utils/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
constexpr int kErrorTimedOut = -1001;
constexpr int kErrorCannotWriteToFile = -3003;
}  // namespace

// The lock covers the move of the earlier file and the construction, so two first callers cannot
// both do them.
std::shared_ptr<ResumableDownLoadTool> ResumableDownLoadTool::sharedTool() {
  static std::mutex mutex;
  static std::shared_ptr<ResumableDownLoadTool> tool;
  std::lock_guard g(mutex);
  if (!tool) {
    // The history lives in the application's data folder, the user's alone;
    // one an earlier build left among the user's documents moves there.
    const QString path = QDir(PathUtils::applicationDataPath()).filePath(kFileName);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString earlier = QDir(documents).filePath(kFileName);
    // The move comes before the tool is made, because the constructor writes an empty history
    // where it finds none, and that file would then block the move on every later start. A history
    // already in the data folder wins over the earlier one.
    if (LocalFs::ensurePrivateFolder(PathUtils::applicationDataPath()) && !LocalFs::exists(path) &&
        LocalFs::exists(earlier))
      LocalFs::moveItem(earlier, path);
    tool = std::make_shared<ResumableDownLoadTool>(path);
  }
  return tool;
}

ResumableDownLoadTool::ResumableDownLoadTool(QString historyPath) : m_path(std::move(historyPath)) {
  std::lock_guard g(m_mutex);
  if (QFileInfo::exists(m_path)) {
    DRVLOG("任务fileDownLoadHistory.plist 存在");
    if (load()) return;
    // Keep what could not be read instead of writing over it.
    DRVLOG("fileDownLoadHistory.plist unreadable, moved aside");
    // QFile::rename does not replace an existing file, so an older ".bad" has to go first; only
    // the latest unreadable history is kept.
    QFile::remove(m_path + QStringLiteral(".bad"));
    QFile::rename(m_path, m_path + QStringLiteral(".bad"));
    m_history.clear();
  } else {
    DRVLOG("任务fileDownLoadHistory.plist 不存在");
  }
  write();
}

// For example "x/drvapi/file/download?id=7&session=ab" loses its tail from "&session=" and then
// its head, which leaves "/drvapi/file/download?id=7". A URL with neither marker is its own key.
QString ResumableDownLoadTool::getDownloadHistoryKey(const QString &url) {
  QString key = url;
  const qsizetype session = key.lastIndexOf(QLatin1String("&session="));
  if (session >= 0) key.truncate(session);
  const qsizetype path = key.lastIndexOf(QLatin1String("/drvapi/file/download"));
  if (path >= 0) key = key.mid(path);
  DRVLOG("download 任务 history key: %s", qPrintable(key));
  return key;
}

void ResumableDownLoadTool::downLoadData(const QString &url, std::optional<int> errorCode,
                                         const QByteArray &resumeData) {
  if (!errorCode || *errorCode == kErrorCannotWriteToFile) {
    cancelTaskWithUrl(url);
    return;
  }
  // A timeout is only logged here; it is then stored like the other failures.
  if (*errorCode == kErrorTimedOut) DRVLOG("下载任务出错,看一下网络是否正常");
  saveHistoryWithKey(url, resumeData);
}

void ResumableDownLoadTool::saveHistoryWithKey(const QString &url, const QByteArray &resumeData) {
  const QString key = getDownloadHistoryKey(url);
  std::lock_guard g(m_mutex);
  // An insert replaces what the key held, so a failure without data turns earlier resume data into
  // an empty entry.
  if (!resumeData.isEmpty()) {
    DRVLOG("save 非空任务data");
    m_history.insert(key, resumeData);
  } else {
    DRVLOG("save 空任务data");
    if (key.isEmpty()) return;
    m_history.insert(key, QByteArray());
  }
  write();
}

void ResumableDownLoadTool::cancelTaskWithUrl(const QString &url) {
  const QString key = getDownloadHistoryKey(url);
  std::lock_guard g(m_mutex);
  // Successful downloads come through here too, and mostly have no entry, so the file is rewritten
  // only when one was really removed.
  if (m_history.remove(key) > 0) write();
}

void ResumableDownLoadTool::saveDownLoadHistoryDirectory() {
  std::lock_guard g(m_mutex);
  write();
}

QMap<QString, QByteArray> ResumableDownLoadTool::downLoadHistoryDictionary() const {
  std::lock_guard g(m_mutex);
  return m_history;
}

// Reads <plist><dict>(<key/>(<data/>|<string/>))*</dict></plist>.
bool ResumableDownLoadTool::load() {
  QFile file(m_path);
  if (file.size() > kMaxHistoryBytes || !file.open(QIODevice::ReadOnly)) return false;
  QXmlStreamReader xml(&file);
  // Filled apart from m_history, so a file that fails halfway leaves the map as it was.
  QMap<QString, QByteArray> history;
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) return false;
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict")) return false;
  while (xml.readNextStartElement()) {
    if (xml.name() != QLatin1String("key")) return false;
    const QString key = xml.readElementText();
    if (!xml.readNextStartElement()) return false;
    const auto kind = xml.name();
    if (kind == QLatin1String("data")) {
      history.insert(key, QByteArray::fromBase64(xml.readElementText().toLatin1()));
    } else if (kind == QLatin1String("string")) {
      // The text is read only to move past the closing tag; otherwise the next
      // readNextStartElement() would stop at it and end the loop early.
      xml.readElementText();
      history.insert(key, QByteArray());
    } else {
      return false;
    }
  }
  // The loop ends the same way at the closing dict tag and on broken XML; only this check tells
  // them apart.
  if (xml.hasError()) return false;
  m_history = history;
  return true;
}

// Written whole to a temporary file and renamed, so a crash never leaves a
// half-written history.
bool ResumableDownLoadTool::write() const {
  LocalFs::ensurePrivateFolder(QFileInfo(m_path).absolutePath());
  QSaveFile file(m_path);
  // The permissions are set before any content is written. On an early return nothing is
  // committed, so the previous file stays.
  if (!file.open(QIODevice::WriteOnly) ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return false;
  QXmlStreamWriter xml(&file);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeDTD(
      QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
  xml.writeStartElement(QStringLiteral("plist"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
  xml.writeStartElement(QStringLiteral("dict"));
  for (auto it = m_history.cbegin(); it != m_history.cend(); ++it) {
    xml.writeTextElement(QStringLiteral("key"), it.key());
    if (it.value().isEmpty())
      xml.writeTextElement(QStringLiteral("string"), QString());
    else
      xml.writeTextElement(QStringLiteral("data"), QString::fromLatin1(it.value().toBase64()));
  }
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndDocument();
  return file.commit();
}
