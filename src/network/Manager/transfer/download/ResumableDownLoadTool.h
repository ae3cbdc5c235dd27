#pragma once
// ResumableDownLoadTool: a history of resume data of the HTTP client's
// download tasks, keyed by the download path on the device (never by the
// session token), kept in the property-list file "fileDownLoadHistory.plist"
// in the application's data folder (mode 0600 in a 0700 folder; a file an
// earlier build left in the user's Documents folder moves there). It watches every finished small download
// of the transport: a failed one leaves an entry under its key, a later
// success (or a "cannot write" failure) drops it.
//
// The client (ClientApp, at start-up) feeds the shared tool the transport's
// ends of downloads (NetworkStreamController::setDownloadTaskObserver):
//   tool->downLoadData(url, error ? std::optional<int>(error->code) : std::nullopt);
//
// The file is an XML property list of one dictionary: key -> data (resume
// data) or the empty string (no data). A file that cannot be read (damaged,
// or larger than kMaxHistoryBytes) is moved aside to "<name>.bad" and the
// history starts empty.
//
// Threading: one lock guards the dictionary and the file; any thread.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class ResumableDownLoadTool {
 public:
  static constexpr qint64 kMaxHistoryBytes = 16 * 1024 * 1024;
  static inline const QString kFileName = QStringLiteral("fileDownLoadHistory.plist");

  // The one tool of the process, over the file in the application's data
  // folder, made on the first call.
  static std::shared_ptr<ResumableDownLoadTool> sharedTool();

  // Loads the history from the file, or starts an empty one and writes it at once.
  explicit ResumableDownLoadTool(QString historyPath);

  // The end of a download task of the transport: its URL and its error code.
  void downLoadData(const QString &url, std::optional<int> errorCode, const QByteArray &resumeData = {});
  // Stores the data under the URL's key (the empty string when there is
  // none; nothing with neither key nor data), then writes the file.
  void saveHistoryWithKey(const QString &url, const QByteArray &resumeData);
  // Drops the URL's entry, if any, and writes the file.
  void cancelTaskWithUrl(const QString &url);
  void saveDownLoadHistoryDirectory();

  // The URL up to its last "&session=", from its last "/drvapi/file/download" on.
  static QString getDownloadHistoryKey(const QString &url);

  QMap<QString, QByteArray> downLoadHistoryDictionary() const;
  QString fileHistoryPath() const { return m_path; }

 private:
  bool load();
  bool write() const;

  const QString m_path;
  mutable std::mutex m_mutex;
  QMap<QString, QByteArray> m_history;
};
