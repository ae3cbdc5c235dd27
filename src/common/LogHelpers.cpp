#include "common/LogHelpers.h"

#include "common/Redact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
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

void stderrSink(const QString &line) {
  const QByteArray stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
  const QByteArray text = line.toUtf8();
  std::fprintf(stderr, "%s %s[%d] %s\n", stamp.constData(), "client", static_cast<int>(getpid()),
               text.constData());
  std::fflush(stderr);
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

bool redirectStderrToFile(const QString &path) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && ((info.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
  std::lock_guard g(lock());
  std::fflush(stderr);
  ok = ok && ::dup2(fd, STDERR_FILENO) >= 0;
  ::close(fd);
  return ok;
}

const char *fileName(const char *path) {
  if (!path) return "";
  const char *slash = nullptr;
  for (const char *p = path; *p; ++p)
    if (*p == '/') slash = p;
  return slash ? slash + 1 : path;
}

void write(const QString &line) {
  const QString clean = Redact::text(line);
  std::lock_guard g(lock());
  if (sinkFn())
    sinkFn()(clean);
  else
    stderrSink(clean);
}

void coreLog(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  char small[512];
  std::vector<char> big;
  const char *text = small;
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  if (n >= static_cast<int>(sizeof small)) {
    big.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, copy);
    text = big.data();
  }
  va_end(copy);
  va_end(args);
  if (n < 0) return;
  QString msg = QString::fromUtf8(text);
  while (msg.endsWith(QLatin1Char('\n'))) msg.chop(1);
  write(msg);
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
