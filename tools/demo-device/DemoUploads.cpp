#include "DemoUploads.h"

#include "DemoReply.h"
#include "DemoSystemApi.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace demo {

namespace {

// Open uploads are bounded: each one holds a partial file in the temp folder.
constexpr qsizetype kMaxOpenUploads = 256;

bool number(const QString &text, qint64 &out) {
  bool ok = false;
  out = text.toLongLong(&ok);
  return ok && out >= 0;
}

}  // namespace

DemoUploads::DemoUploads(const DemoRoot &root, QString tempDir)
    : m_root(root), m_tempDir(std::move(tempDir)) {}

QJsonObject DemoUploads::chunk(const QHash<QString, QString> &fields, const QByteArray &data) {
  const QString pid = fields.value(QStringLiteral("pid"));
  if (pid.isEmpty()) return first(fields, data);
  auto it = m_uploads.find(pid);
  if (it == m_uploads.end()) return failure(code::kUnknownUpload);
  qint64 offset = 0;
  if (!number(fields.value(QStringLiteral("offset")), offset) || offset != it->len) {
    // The client goes on from what the device holds.
    QJsonObject reply = failure(code::kBadParams, QStringLiteral("offset mismatch"));
    reply.insert(QStringLiteral("data"), progress(pid, *it, it->name));
    return reply;
  }
  return append(*it, pid, data);
}

QJsonObject DemoUploads::first(const QHash<QString, QString> &fields, const QByteArray &data) {
  Upload upload;
  upload.name = fields.value(QStringLiteral("name"));
  qint64 offset = -1;
  if (!DemoRoot::isPlainName(upload.name) || !number(fields.value(QStringLiteral("size")), upload.size) ||
      !number(fields.value(QStringLiteral("offset")), offset) || offset != 0)
    return failure(code::kBadParams);
  const std::optional<QString> folder = m_root.resolve(fields.value(QStringLiteral("todir")));
  if (!folder) return failure(code::kDenied);
  if (!QFileInfo(*folder).isDir()) return failure(code::kNotFound);
  if (m_uploads.size() >= kMaxOpenUploads) return failure(code::kFailed, QStringLiteral("too many uploads"));
  upload.folder = *folder;
  upload.overwrite = fields.value(QStringLiteral("overwrite")) == QLatin1String("1");
  upload.md5 = fields.value(QStringLiteral("md5")).toLower();
  const QString pid = randomToken();
  upload.partPath = m_tempDir + u'/' + pid + QStringLiteral(".part");
  QFile part(upload.partPath);
  if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) return failure(code::kFailed);
  part.close();
  auto it = m_uploads.insert(pid, upload);
  return append(*it, pid, data);
}

QJsonObject DemoUploads::append(Upload &upload, const QString &pid, const QByteArray &data) {
  if (upload.len + data.size() > upload.size) {
    QFile::remove(upload.partPath);
    m_uploads.remove(pid);
    return failure(code::kBadParams, QStringLiteral("more bytes than the size"));
  }
  QFile part(upload.partPath);
  if (!part.open(QIODevice::Append) || part.write(data) != data.size()) return failure(code::kFailed);
  part.close();
  upload.len += data.size();
  if (upload.len < upload.size) return success(progress(pid, upload, upload.name));
  const Upload done = upload;
  m_uploads.remove(pid);
  const std::optional<QString> name = finish(done);
  QFile::remove(done.partPath);
  if (!name) return failure(code::kFailed, QStringLiteral("the file could not be stored"));
  return success(progress(pid, done, *name));
}

std::optional<QString> DemoUploads::finish(const Upload &upload) {
  if (!upload.md5.isEmpty()) {
    QFile part(upload.partPath);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!part.open(QIODevice::ReadOnly) || !md5.addData(&part)) return std::nullopt;
    if (QString::fromLatin1(md5.result().toHex()) != upload.md5) return std::nullopt;
  }
  // The folder may have changed while the chunks came: it must still be inside.
  if (!QFileInfo(upload.folder).isDir() || !m_root.contains(upload.folder)) return std::nullopt;
  const QString target = upload.folder + u'/' + upload.name;
  const QFileInfo existing(target);
  QString name = upload.name;
  if (existing.exists() || existing.isSymLink()) {
    if (upload.overwrite && existing.isFile() && !existing.isSymLink())
      QFile::remove(target);
    else
      name = freeName(upload.folder, upload.name);
  }
  if (!QFile::rename(upload.partPath, upload.folder + u'/' + name)) return std::nullopt;
  return name;
}

QJsonObject DemoUploads::progress(const QString &pid, const Upload &upload, const QString &name) const {
  return {{QStringLiteral("pid"), pid}, {QStringLiteral("len"), upload.len}, {QStringLiteral("name"), name}};
}

}  // namespace demo
