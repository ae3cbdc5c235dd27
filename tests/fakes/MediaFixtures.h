#pragma once
// Media and text fixtures made at test time by real programs: ffmpeg makes
// a 10 s 320x240 video with sound, a 2 s clip and an audio file, ffprobe
// tells their true durations, iconv re-encodes texts (GB18030, GBK).
//
// A program that is missing or fails makes the call return false with its
// output in error(): the test then fails (it never skips).

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace testkit {

class MediaFixtures {
 public:
  static constexpr const char *kVideo = "video10.mp4";  // 10 s, 320x240, 25 fps, a sine tone
  static constexpr const char *kClip = "clip2.mp4";     // 2 s, 320x240
  static constexpr const char *kAudio = "tone5.m4a";    // 5 s, sound only

  // Runs a program; false (with its output in error()) when it cannot run
  // or ends with a failure.
  bool run(const QString &program, const QStringList &args, QByteArray *output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
      m_error = program + QStringLiteral(" could not be run: ") + process.errorString();
      return false;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
      m_error = program + QStringLiteral(" failed: ") +
                QString::fromLocal8Bit(process.readAllStandardError()) +
                QString::fromLocal8Bit(process.readAllStandardOutput());
      return false;
    }
    if (output) *output = process.readAllStandardOutput();
    return true;
  }

  // One video of seconds length with a test picture and a tone.
  bool makeVideo(const QString &path, int seconds, bool withSound = true) {
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                     QStringLiteral("error"),    QStringLiteral("-y"),
                     QStringLiteral("-f"),       QStringLiteral("lavfi"),
                     QStringLiteral("-i"),       QStringLiteral("testsrc=d=%1:s=320x240:r=25").arg(seconds)};
    if (withSound)
      args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
           << QStringLiteral("sine=f=440:d=%1").arg(seconds) << QStringLiteral("-c:a")
           << QStringLiteral("aac");
    args << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-q:v") << QStringLiteral("5")
         << QStringLiteral("-movflags") << QStringLiteral("+faststart") << QStringLiteral("-shortest")
         << path;
    return run(QStringLiteral("ffmpeg"), args);
  }

  bool makeAudio(const QString &path, int seconds) {
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=f=660:d=%1").arg(seconds), QStringLiteral("-c:a"), QStringLiteral("aac"),
                path});
  }

  // The three fixtures in folder.
  bool makeAll(const QString &folder) {
    return makeVideo(folder + QLatin1Char('/') + QLatin1String(kVideo), 10) &&
           makeVideo(folder + QLatin1Char('/') + QLatin1String(kClip), 2, false) &&
           makeAudio(folder + QLatin1Char('/') + QLatin1String(kAudio), 5);
  }

  // The container's duration in milliseconds as ffprobe reads it.
  std::optional<qint64> durationMs(const QString &path) {
    QByteArray out;
    if (!run(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
              QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"),
              path},
             &out))
      return std::nullopt;
    bool ok = false;
    const double seconds = out.trimmed().toDouble(&ok);
    if (!ok) {
      m_error = QStringLiteral("ffprobe gave no duration: ") + QString::fromUtf8(out);
      return std::nullopt;
    }
    return static_cast<qint64>(seconds * 1000.0 + 0.5);
  }

  // The text in another encoding ("GB18030", "GBK"), by iconv.
  std::optional<QByteArray> encode(const QString &text, const QString &encoding) {
    QProcess process;
    process.start(QStringLiteral("iconv"),
                  {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"), encoding});
    if (!process.waitForStarted(10000)) {
      m_error = QStringLiteral("iconv could not be run: ") + process.errorString();
      return std::nullopt;
    }
    process.write(text.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
      m_error = QStringLiteral("iconv failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
      return std::nullopt;
    }
    return process.readAllStandardOutput();
  }

  static bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
  }

  QString error() const { return m_error; }

 private:
  QString m_error;
};

}  // namespace testkit
