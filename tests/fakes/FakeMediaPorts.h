#pragma once
// Fakes of the media windows' ports (ui/model/media): a recording player
// object and its factory, file addresses with a test session, image and
// document requests kept with their completions (the test answers them in
// any order, or never), a tip sheet that confirms when told, and an opener
// that records.

#include "ui/model/commands/CommandPorts.h"
#include "ui/model/media/MediaPorts.h"
#include "ui/model/media/VideoPlayer.h"

#include <QFile>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <map>
#include <memory>

namespace mediafakes {

// One player object: every call is a line of the shared log ("open ...",
// "close", "play", "pause", "seek 5000 precise", "set 421 0.5"); state,
// position, duration and setting 106 are what the test sets. tell* calls
// the delegate as the component would.
class FakeVideoPlayer : public IVideoPlayer {
 public:
  FakeVideoPlayer(int number, QStringList *log) : m_number(number), m_log(log) {}

  void setDelegate(IVideoPlayerDelegate *delegate) override { m_delegate = delegate; }
  void open(const QString &address) override {
    record(QStringLiteral("open ") + address);
    opened = address;
  }
  void close() override {
    record(QStringLiteral("close"));
    state_ = PlayerState::Ready;
  }
  void play() override { record(QStringLiteral("play")); }
  void pause() override { record(QStringLiteral("pause")); }
  PlayerState state() const override { return state_; }
  qint64 position() const override { return position_; }
  qint64 duration() const override { return duration_; }
  void seek(qint64 ms, bool precise) override {
    record(QStringLiteral("seek %1 %2").arg(ms).arg(precise ? "precise" : "key"));
  }
  void setConfig(int setting, const QString &value) override {
    record(QStringLiteral("set %1 %2").arg(setting).arg(value));
  }
  QString getConfig(int setting) const override {
    if (m_log) m_log->append(QStringLiteral("#%1 get %2").arg(m_number).arg(setting));
    return setting == PlayerSetting::kStreamAspect ? streamAspect : QString();
  }

  void tellOpened() {
    if (m_delegate) m_delegate->onOpenSucceeded(this);
  }
  void tellOpenFailed() {
    if (m_delegate) m_delegate->onOpenFailed(this);
  }
  void tellState(PlayerState to) {
    const PlayerState from = state_;
    state_ = to;
    if (m_delegate) m_delegate->onStateChanged(this, from, to);
  }
  void tellComplete(const QString &result) {
    if (m_delegate) m_delegate->onPlayComplete(this, result);
  }
  IVideoPlayerDelegate *delegate() const { return m_delegate; }

  PlayerState state_ = PlayerState::Ready;
  qint64 position_ = 0;
  qint64 duration_ = 0;
  QString streamAspect = QStringLiteral("1.333333");
  QString opened;

 private:
  void record(const QString &line) {
    if (m_log) m_log->append(QStringLiteral("#%1 %2").arg(m_number).arg(line));
  }
  int m_number;
  QStringList *m_log;
  IVideoPlayerDelegate *m_delegate = nullptr;
};

// Numbers its players from 1; players() holds the ones alive.
class FakeVideoPlayerFactory : public IVideoPlayerFactory {
 public:
  std::unique_ptr<IVideoPlayer> create() override {
    auto player = std::make_unique<FakeVideoPlayer>(++m_made, &log);
    m_last = player.get();
    return player;
  }
  int made() const { return m_made; }
  // The newest player (valid while the screen holds it).
  FakeVideoPlayer *last() const { return m_last; }
  // The log lines of one player, without its "#n " prefix.
  QStringList linesOf(int number) const {
    QStringList out;
    const QString prefix = QStringLiteral("#%1 ").arg(number);
    for (const QString &line : log)
      if (line.startsWith(prefix)) out << line.mid(prefix.size());
    return out;
  }
  QStringList log;

 private:
  int m_made = 0;
  FakeVideoPlayer *m_last = nullptr;
};

// Addresses with the session "S"; image loads wait for answerImage().
class FakeMediaFiles : public IMediaFiles {
 public:
  struct Load {
    QString address;
    ImageDone done;
  };
  std::optional<QString> fileAddress(const QString &devicePath) const override {
    if (!session) return std::nullopt;
    return QStringLiteral("http://device/drvapi/file/download?path=") +
           QString::fromLatin1(QUrl::toPercentEncoding(devicePath)) +
           QStringLiteral("&action=open&client=ios&session=S");
  }
  std::optional<QString> thumbnailAddress(const QString &devicePath) const override {
    if (!session) return std::nullopt;
    return QStringLiteral("http://device//drvapi/file/thumbnail?path=") +
           QString::fromLatin1(QUrl::toPercentEncoding(devicePath)) + QStringLiteral("&session=S");
  }
  void loadImage(const QString &address, ImageDone done) override {
    loads.append({address, std::move(done)});
  }

  // Answers the oldest waiting load.
  bool answerImage(std::optional<QByteArray> bytes) {
    if (loads.isEmpty()) return false;
    Load load = loads.takeFirst();
    load.done(std::move(bytes));
    return true;
  }

  bool session = true;
  QList<Load> loads;
};

class FakeDocumentFiles : public IDocumentFiles {
 public:
  struct Download {
    QString address;
    QString localPath;
    BytesDone done;
  };
  struct Request {
    QJsonValue argument;
    DataDone done;
  };
  QString tempFolder() const override { return folder; }
  void download(const QString &address, const QString &localPath, BytesDone done) override {
    downloads.append({address, localPath, std::move(done)});
  }
  void fileDetails(const QString &devicePath, DataDone done) override {
    details.append({devicePath, std::move(done)});
  }
  void editorAddress(const QJsonValue &fileId, DataDone done) override {
    editors.append({fileId, std::move(done)});
  }
  bool tipSetting() const override { return tip; }
  void setTipSetting(bool on) override {
    tip = on;
    tipWrites.append(on);
  }

  // Answers the oldest download: writes the content at its path (as the
  // real download does) and hands it over; nothing: a failed download.
  bool answerDownload(std::optional<QByteArray> content);

  QString folder;
  bool tip = true;
  QList<bool> tipWrites;
  QList<Download> downloads;
  QList<Request> details;
  QList<Request> editors;
};

inline bool FakeDocumentFiles::answerDownload(std::optional<QByteArray> content) {
  if (downloads.isEmpty()) return false;
  Download d = downloads.takeFirst();
  if (content) {
    QFile file(d.localPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(*content);
  }
  d.done(std::move(content));
  return true;
}

// Shows nothing; keeps the confirmation for confirm(). Without a window
// (hasWindow false) it refuses as the real sheet does.
class FakeTipSheet : public ITipSheet {
 public:
  bool showTip(QObject *, std::function<void()> confirmed) override {
    ++shown;
    if (!hasWindow) return false;
    m_confirmed = std::move(confirmed);
    return true;
  }
  // The user pressed OK.
  void confirm() {
    if (auto f = std::exchange(m_confirmed, nullptr)) f();
  }
  // The user closed the sheet.
  void close() { m_confirmed = nullptr; }
  int shown = 0;
  bool hasWindow = true;

 private:
  std::function<void()> m_confirmed;
};

class RecordingFileOpener : public IFileOpener {
 public:
  bool openLocalFile(const QString &path) override {
    opened << path;
    return accept;
  }
  QStringList opened;
  bool accept = true;
};

}  // namespace mediafakes
