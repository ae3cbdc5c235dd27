#pragma once
// Shared pieces of the upload exchange's tests: a fake device's chunk
// endpoint (pid and bytes held per upload, answers overridable per request),
// a scripted poster that answers without a network and can hold a chunk in
// flight, deterministic file contents and a tiny MP4 movie header.

#include "fakes/FakeHttpServer.h"
#include "network/Manager/transfer/upload/ChunkPoster.h"

#include <QFile>
#include <QJsonDocument>
#include <QtEndian>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace transfertest {

inline QByteArray patternBytes(qsizetype size, quint32 seed = 7) {
  QByteArray out(size, Qt::Uninitialized);
  quint32 x = seed * 2654435761u + 1;
  for (qsizetype i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = char(x & 0xff);
  }
  return out;
}

inline bool writeBytes(const QString &path, const QByteArray &data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray readBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray box(const QByteArray &type, const QByteArray &payload) {
  QByteArray size(4, '\0');
  qToBigEndian<quint32>(quint32(8 + payload.size()), size.data());
  return size + type + payload;
}

// ftyp, then moov holding a version-0 mvhd with the given time scale and duration.
inline QByteArray tinyMovie(quint32 timescale, quint32 duration) {
  QByteArray mvhd(100, '\0');
  qToBigEndian<quint32>(timescale, mvhd.data() + 12);
  qToBigEndian<quint32>(duration, mvhd.data() + 16);
  return box("ftyp", QByteArray("isom\0\0\0\0", 8)) + box("free", "x") + box("moov", box("mvhd", mvhd));
}

inline QByteArray successReply(const QString &pid, qint64 len, const QString &name) {
  return QJsonDocument(
             QJsonObject{{"result", true}, {"data", QJsonObject{{"pid", pid}, {"len", len}, {"name", name}}}})
      .toJson(QJsonDocument::Compact);
}

inline QByteArray errorReply(int code) {
  return QJsonDocument(QJsonObject{{"result", false}, {"error", QJsonObject{{"code", code}}}})
      .toJson(QJsonDocument::Compact);
}

// The chunk endpoint of a device: a first chunk opens an upload, a later one
// appends when its offset is what the device holds. override(request, index)
// may answer instead.
class FakeUploadDevice {
 public:
  using Override = std::function<std::optional<testkit::Reply>(const testkit::RecordedRequest &, int index)>;

  void install(testkit::FakeHttpServer &server) {
    server.route("POST", "/drvapi/v1/file/upload",
                 [this](const testkit::RecordedRequest &r) { return chunk(r); });
    server.route("POST", "/drvapi/file/upload",
                 [](const testkit::RecordedRequest &) { return testkit::Reply::json(R"({"result":true})"); });
  }
  void setOverride(Override o) {
    std::lock_guard g(m_mutex);
    m_override = std::move(o);
  }
  QByteArray stored(const QString &pid) const {
    std::lock_guard g(m_mutex);
    const auto it = m_data.find(pid);
    return it == m_data.end() ? QByteArray() : it->second;
  }
  // Makes the device hold only the first len bytes of an upload.
  void truncate(const QString &pid, qint64 len) {
    std::lock_guard g(m_mutex);
    m_data[pid].truncate(len);
  }
  // The device's answer to one chunk request.
  testkit::Reply answer(const testkit::RecordedRequest &r) { return chunk(r); }

 private:
  testkit::Reply chunk(const testkit::RecordedRequest &r) {
    std::lock_guard g(m_mutex);
    const int index = m_count++;
    if (m_override)
      if (auto reply = m_override(r, index)) return *reply;
    const auto *file = r.part("file");
    const auto field = [&](const char *name) {
      const auto *p = r.part(QString::fromLatin1(name));
      return p ? QString::fromUtf8(p->data) : QString();
    };
    QString pid = field("pid");
    const QString name = field("name");
    if (pid.isEmpty()) {
      pid = QStringLiteral("pid-%1").arg(++m_next);
      m_data[pid] = QByteArray();
    } else if (!m_data.count(pid)) {
      return testkit::Reply::json(errorReply(-42010));
    }
    QByteArray &held = m_data[pid];
    if (field("offset").toLongLong() != held.size())
      return testkit::Reply::json(
          QJsonDocument(
              QJsonObject{{"result", false},
                          {"error", QJsonObject{{"code", -40002}}},
                          {"data", QJsonObject{{"pid", pid}, {"len", held.size()}, {"name", name}}}})
              .toJson(QJsonDocument::Compact));
    held += file ? file->data : QByteArray();
    return testkit::Reply::json(successReply(pid, held.size(), name));
  }

  mutable std::mutex m_mutex;
  std::map<QString, QByteArray> m_data;
  Override m_override;
  int m_count = 0;
  int m_next = 0;
};

// Answers every post from a script, records it, and can hold a post until
// released. Shared by every poster the exchange makes.
class ScriptedPosts {
 public:
  using Script = std::function<ChunkAnswer(const ChunkRequest &, int index)>;

  explicit ScriptedPosts(Script script) : m_script(std::move(script)) {}

  ChunkPosterFactory factory() {
    return [this] { return std::make_unique<Poster>(*this); };
  }
  void holdNext() {
    std::lock_guard g(m_mutex);
    m_hold = true;
  }
  bool waitHeld(int timeoutMs = 5000) {
    std::unique_lock l(m_mutex);
    return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_held; });
  }
  void release() {
    std::lock_guard g(m_mutex);
    m_hold = false;
    m_cv.notify_all();
  }
  std::vector<ChunkRequest> requests() const {
    std::lock_guard g(m_mutex);
    return m_requests;
  }
  int maxInFlight() const {
    std::lock_guard g(m_mutex);
    return m_maxInFlight;
  }

 private:
  class Poster : public ChunkPoster {
   public:
    explicit Poster(ScriptedPosts &owner) : m_owner(owner) {}
    ChunkAnswer post(const ChunkRequest &request) override { return m_owner.post(request); }
    void cancel() override { m_owner.release(); }

   private:
    ScriptedPosts &m_owner;
  };

  ChunkAnswer post(const ChunkRequest &request) {
    int index = 0;
    {
      std::unique_lock l(m_mutex);
      index = int(m_requests.size());
      m_requests.push_back(request);
      m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
      if (m_hold) {
        m_held = true;
        m_cv.notify_all();
        m_cv.wait(l, [&] { return !m_hold; });
        m_held = false;
      }
    }
    ChunkAnswer answer = m_script(request, index);
    std::lock_guard g(m_mutex);
    --m_inFlight;
    return answer;
  }

  Script m_script;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<ChunkRequest> m_requests;
  bool m_hold = false;
  bool m_held = false;
  int m_inFlight = 0;
  int m_maxInFlight = 0;
};

inline ChunkAnswer okAnswer(const QString &pid, qint64 len, const QString &name = QStringLiteral("f")) {
  ChunkAnswer a;
  a.reply = QJsonDocument::fromJson(successReply(pid, len, name)).object();
  return a;
}

inline ChunkAnswer transportFailure(int code) {
  ChunkAnswer a;
  a.error = TransportError::make(code, QStringLiteral("scripted"));
  return a;
}

}  // namespace transfertest
