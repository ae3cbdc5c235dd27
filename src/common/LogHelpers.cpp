#include "common/LogHelpers.h"

#include "common/Redact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace LogHelpers {
namespace {

std::mutex &lock() {
  static std::mutex m;
  return m;
}
SwitchFn &switchFn() {
  static SwitchFn fn;
  return fn;
}
SinkFn &sinkFn() {
  static SinkFn fn;
  return fn;
}

// The log file standard error was sent to, and how it rotates. Rotation
// happens only while standard error is still that file.
struct FileTarget {
  QByteArray path;
  Rotation rotation;
  dev_t device = 0;
  ino_t inode = 0;
  bool active = false;
};
FileTarget &fileTarget() {
  static FileTarget target;
  return target;
}

// Opened for appending, the owner's alone; never through a link.
int openLogFile(const QByteArray &name) {
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Makes fd standard error and remembers which file that is. Call with the
// lock held; fd is closed.
bool attachLocked(int fd) {
  std::fflush(stderr);
  const bool ok = ::dup2(fd, STDERR_FILENO) >= 0;
  struct stat info {};
  FileTarget &target = fileTarget();
  if (ok && ::fstat(fd, &info) == 0) {
    target.device = info.st_dev;
    target.inode = info.st_ino;
  }
  ::close(fd);
  return ok;
}

// Moves a full log file aside and starts a fresh one. Call with the lock held.
void rotateIfFullLocked() {
  FileTarget &target = fileTarget();
  if (!target.active) return;
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0 || info.st_dev != target.device || info.st_ino != target.inode ||
      info.st_size < target.rotation.maxBytes)
    return;
  const QByteArray &path = target.path;
  const auto numbered = [&path](int n) { return path + '.' + QByteArray::number(n); };
  if (target.rotation.keep <= 0) {
    ::unlink(path.constData());
  } else {
    for (int n = target.rotation.keep; n > 1; --n)
      ::rename(numbered(n - 1).constData(), numbered(n).constData());
    ::rename(path.constData(), numbered(1).constData());
  }
  const int fd = openLogFile(path);
  if (fd < 0) {
    target.active = false;  // lines keep going to the file moved aside
    return;
  }
  attachLocked(fd);
}

void stderrSink(const QString &line) {
  const QByteArray stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
  const QByteArray text = line.toUtf8();
  std::fprintf(stderr, "%s %s[%d] %s\n", stamp.constData(), "client", static_cast<int>(getpid()),
               text.constData());
  std::fflush(stderr);
  rotateIfFullLocked();
}

// The length of text in UTF-8, counted without converting it.
qsizetype utf8Length(QStringView text) {
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
               QChar::isLowSurrogate(text[i + 1].unicode())) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// The longest prefix of utf8 of at most maxBytes that ends between characters.
qsizetype utf8Cut(const QByteArray &utf8, qsizetype maxBytes) {
  qsizetype n = std::clamp<qsizetype>(maxBytes, 0, utf8.size());
  while (n > 0 && n < utf8.size() && (static_cast<uchar>(utf8[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Redacts and bounds one line. text is the line, or the first part of a line
// of fullBytes bytes in all when that is longer.
QString boundedLine(const QString &text, qsizetype fullBytes) {
  // Redaction only ever sees a bounded piece: what lies past the cap is
  // never shown, and a secret cut off there is masked to the piece's end.
  const bool longer = fullBytes > kMaxLineBytes || text.size() > kMaxLineBytes;
  const QString clean = Redact::text(text.size() > kMaxLineBytes ? text.left(kMaxLineBytes) : text);
  if (!longer) return clean;
  const QByteArray utf8 = clean.toUtf8();
  if (utf8.size() <= kMaxLineBytes && fullBytes <= kMaxLineBytes) return clean;
  const QByteArray mark =
      " ...[line cut: " + QByteArray::number(std::max(fullBytes, utf8.size())) + " bytes in all]";
  return QString::fromUtf8(utf8.left(utf8Cut(utf8, kMaxLineBytes - mark.size())) + mark);
}

void writeLine(const QString &text, qsizetype fullBytes) {
  const QString clean = boundedLine(text, fullBytes);
  std::lock_guard g(lock());
  if (sinkFn())
    sinkFn()(clean);
  else
    stderrSink(clean);
}

QString quoted(const QString &s) {
  QString out = s;
  out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + out + QLatin1Char('"');
}

}  // namespace

void setSwitch(SwitchFn fn) {
  std::lock_guard g(lock());
  switchFn() = std::move(fn);
}

bool isOn() {
  SwitchFn fn;
  {
    std::lock_guard g(lock());
    fn = switchFn();
  }
  return fn ? fn() : true;
}

void setSink(SinkFn fn) {
  std::lock_guard g(lock());
  sinkFn() = std::move(fn);
}

void resetSink() {
  setSink(nullptr);
}

bool redirectStderrToFile(const QString &path, Rotation rotation) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = openLogFile(name);
  if (fd < 0) return false;
  std::lock_guard g(lock());
  FileTarget &target = fileTarget();
  target.active = false;
  if (!attachLocked(fd)) return false;
  target.path = name;
  target.rotation = rotation;
  target.active = true;
  rotateIfFullLocked();
  return true;
}

bool restartLogFile(const QString &path) {
  if (path.isEmpty()) return false;
  const QByteArray name = QFile::encodeName(path);
  std::lock_guard g(lock());
  FileTarget &target = fileTarget();
  const bool current = target.active && target.path == name;
  const int keep = current ? target.rotation.keep : Rotation{}.keep;
  ::unlink(name.constData());
  for (int n = 1; n <= keep; ++n) ::unlink((name + '.' + QByteArray::number(n)).constData());
  if (!current) return false;
  const int fd = openLogFile(name);
  if (fd < 0) {
    target.active = false;
    return false;
  }
  return attachLocked(fd);
}

QString bodyForLog(const QByteArray &body, qsizetype maxBytes) {
  if (body.size() <= maxBytes) return Redact::text(QString::fromUtf8(body));
  // The mark goes after the redaction, so a secret cut off at the end masks
  // only itself.
  return Redact::text(QString::fromUtf8(body.left(utf8Cut(body, maxBytes)))) +
         QStringLiteral(" ...[cut: %1 bytes in all]").arg(body.size());
}

const char *fileName(const char *path) {
  if (!path) return "";
  const char *slash = nullptr;
  for (const char *p = path; *p; ++p)
    if (*p == '/') slash = p;
  return slash ? slash + 1 : path;
}

void write(const QString &line) {
  writeLine(line, line.size() > kMaxLineBytes / 3 ? utf8Length(line) : 0);
}

void coreLog(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  char small[512];
  std::vector<char> big;
  const char *text = small;
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  qsizetype length = n;
  if (n >= static_cast<int>(sizeof small)) {
    // Formatted only up to what a line can show.
    big.resize(static_cast<size_t>(std::min<qsizetype>(n, kMaxLineBytes + 1)) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, copy);
    text = big.data();
    length = std::min<qsizetype>(n, static_cast<qsizetype>(big.size()) - 1);
  }
  va_end(copy);
  va_end(args);
  if (n < 0) return;
  QString msg = QString::fromUtf8(text, length);
  if (length == n)
    while (msg.endsWith(QLatin1Char('\n'))) msg.chop(1);
  writeLine(msg, n);
}

QString describe(const QString &text) {
  return text;
}
QString describe(QStringView text) {
  return text.toString();
}
QString describe(const char *text) {
  return text ? QString::fromUtf8(text) : QStringLiteral("nil");
}
QString describe(const std::string &text) {
  return QString::fromStdString(text);
}
QString describe(const QUrl &url) {
  return url.toString(QUrl::FullyEncoded);
}

QString describe(const QVariantMap &map) {
  QStringList members;
  for (auto it = map.begin(); it != map.end(); ++it) {
    // A secret is masked here, where its extent is known, whatever it holds.
    const bool numericCode = it.key().compare(QLatin1String("code"), Qt::CaseInsensitive) == 0 &&
                             it.value().typeId() != QMetaType::QString;
    const bool secret =
        Redact::isSecretKey(it.key()) && !numericCode && it.value().isValid() && !it.value().isNull();
    members << quoted(it.key()) + QLatin1String(": ") +
                   (secret ? QStringLiteral("***") : describe(it.value()));
  }
  return QLatin1Char('[') + members.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString describe(const QJsonObject &object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString describe(const QVariant &value) {
  if (!value.isValid() || value.isNull()) return QStringLiteral("nil");
  if (value.typeId() == QMetaType::QVariantMap) return describe(value.toMap());
  if (value.canConvert<QString>()) return value.toString();
  QString out;
  QDebug(&out).noquote().nospace() << value;
  return out;
}

QString describe(const std::optional<QString> &text) {
  return text ? QStringLiteral("Optional(%1)").arg(quoted(*text)) : QStringLiteral("nil");
}

QString describe(const std::optional<QVariantMap> &map) {
  return map ? QStringLiteral("Optional(%1)").arg(describe(*map)) : QStringLiteral("nil");
}

}  // namespace LogHelpers
