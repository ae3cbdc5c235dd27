/*
 * Puts a file together on disk from the chunks a client sends. A request without a pid goes
 * through first(), which opens an entry in m_uploads; both it and later chunks end in append(),
 * which grows the partial file and, once the full size is reached, calls finish() to check and
 * move it. The files in the temp folder mirror m_uploads, so load() can rebuild the table at
 * construction. An entry and its two files are removed together by drop(), after which a reference
 * to that entry must not be used.
 */
#include "DemoUploads.h"

#include "DemoReply.h"
#include "DemoSystemApi.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace demo {

namespace {

// Open uploads are bounded: each one holds a partial file in the temp folder.
constexpr qsizetype kMaxOpenUploads = 256;
// Reading stops at this many bytes. A longer description arrives as cut-off JSON, parses to an
// empty object, and load() then drops it because the missing size reads as -1.
constexpr qint64 kMaxDescriptionBytes = 64 * 1024;
// A refusal names the client's path up to this many characters.
constexpr qsizetype kMaxShownPath = 512;

// A folder descriptor closed when it goes out of scope.
class UploadFolderFd {
 public:
  explicit UploadFolderFd(int fd) : m_fd(fd) {}
  ~UploadFolderFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // A copy would close the same descriptor a second time, perhaps after the number was reused.
  UploadFolderFd(const UploadFolderFd &) = delete;
  UploadFolderFd &operator=(const UploadFolderFd &) = delete;
  int get() const { return m_fd; }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// Empty, non-numeric and overflowing text fails as well as a negative number. The output is
// written even on failure (0 for "abc", -5 for "-5"), so it counts only when the result is true.
bool uploadNumber(const QString &text, qint64 &out) {
  bool ok = false;
  out = text.toLongLong(&ok);
  return ok && out >= 0;
}

}  // namespace

DemoUploads::DemoUploads(const DemoRoot &root, QString tempDir)
    : m_root(root), m_tempDir(std::move(tempDir)) {
  load();
}

void DemoUploads::load() {
  static const QRegularExpression kPid(QStringLiteral("^[0-9a-f]{32}$"));
  const QDir temp(m_tempDir);
  for (const QFileInfo &info : temp.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
    if (m_uploads.size() >= kMaxOpenUploads) break;
    const QString pid = info.completeBaseName();
    // Only names shaped like a pid are taken up; other JSON files in the temp folder are left
    // alone, not deleted.
    if (!kPid.match(pid).hasMatch()) continue;
    QFile description(info.absoluteFilePath());
    if (!description.open(QIODevice::ReadOnly)) continue;
    const QJsonObject saved = QJsonDocument::fromJson(description.read(kMaxDescriptionBytes)).object();
    Upload upload;
    upload.name = saved.value(QStringLiteral("name")).toString();
    // JSON numbers are read as doubles. A missing size becomes -1, which the check below rejects,
    // while a size of 0 stays valid.
    upload.size = static_cast<qint64>(saved.value(QStringLiteral("size")).toDouble(-1));
    upload.overwrite = saved.value(QStringLiteral("overwrite")).toBool();
    upload.md5 = saved.value(QStringLiteral("md5")).toString();
    upload.partPath = m_tempDir + u'/' + pid + QStringLiteral(".part");
    const QFileInfo part(upload.partPath);
    const std::optional<QString> folder = m_root.resolve(saved.value(QStringLiteral("todir")).toString());
    // A description without its partial, or one that no longer fits, is dropped.
    if (!folder || !DemoRoot::isPlainName(upload.name) || upload.size < 0 || !part.isFile() ||
        part.size() > upload.size) {
      QFile::remove(info.absoluteFilePath());
      QFile::remove(upload.partPath);
      continue;
    }
    upload.folder = *folder;
    // The partial file itself tells how much has arrived: the description is written once, before
    // any data, and holds no length.
    upload.len = part.size();
    m_uploads.insert(pid, upload);
  }
}

// The folder is stored as a device path, not a local one, so load() has to pass it through
// resolve() again before using it.
void DemoUploads::save(const QString &pid, const Upload &upload) const {
  const QJsonObject saved{{QStringLiteral("name"), upload.name},
                          {QStringLiteral("todir"), m_root.devicePath(upload.folder)},
                          {QStringLiteral("size"), upload.size},
                          {QStringLiteral("overwrite"), upload.overwrite},
                          {QStringLiteral("md5"), upload.md5}};
  QFile description(m_tempDir + u'/' + pid + QStringLiteral(".json"));
  if (description.open(QIODevice::WriteOnly | QIODevice::Truncate))
    description.write(QJsonDocument(saved).toJson(QJsonDocument::Compact));
}

// The entry is erased last because its partPath is still needed to remove the file. An unknown pid
// does nothing.
void DemoUploads::drop(const QString &pid) {
  auto it = m_uploads.find(pid);
  if (it == m_uploads.end()) return;
  QFile::remove(it->partPath);
  QFile::remove(m_tempDir + u'/' + pid + QStringLiteral(".json"));
  m_uploads.erase(it);
}

QJsonObject DemoUploads::chunk(const QHash<QString, QString> &fields, const QByteArray &data, bool *stored) {
  // Cleared before anything else, so each refusal leaves it false; only append() sets it.
  if (stored) *stored = false;
  const QString pid = fields.value(QStringLiteral("pid"));
  if (pid.isEmpty()) return first(fields, data, stored);
  auto it = m_uploads.find(pid);
  if (it == m_uploads.end()) return failure(code::kUnknownUpload);
  qint64 offset = 0;
  // Chunks must follow each other without gap or overlap. With 4096 bytes held, an offset of 0 or
  // 8192 is refused and the reply carries len 4096, the place to go on from.
  if (!uploadNumber(fields.value(QStringLiteral("offset")), offset) || offset != it->len) {
    // The client goes on from what the device holds.
    QJsonObject reply = failure(code::kBadParams, QStringLiteral("分片的偏移与设备已收到的不符"));
    reply.insert(QStringLiteral("data"), progress(pid, *it, it->name));
    return reply;
  }
  return append(*it, pid, data, stored);
}

QJsonObject DemoUploads::first(const QHash<QString, QString> &fields, const QByteArray &data, bool *stored) {
  Upload upload;
  upload.name = fields.value(QStringLiteral("name"));
  qint64 offset = -1;
  if (!DemoRoot::isPlainName(upload.name) ||
      !uploadNumber(fields.value(QStringLiteral("size")), upload.size) ||
      !uploadNumber(fields.value(QStringLiteral("offset")), offset) || offset != 0)
    return failure(code::kBadParams);
  const QString todir = fields.value(QStringLiteral("todir"));
  const std::optional<QString> folder = m_root.resolve(todir);
  if (!folder)
    return failure(code::kDenied,
                   QStringLiteral("上传目录 %1 不在设备的存储空间内").arg(todir.left(kMaxShownPath)));
  // makeFolders() gets the device path, not the resolved one, because it walks the parts itself.
  // Folders made before a refusal stay.
  if (!QFileInfo(*folder).isDir()) {
    if (const std::optional<DemoError> refused = makeFolders(todir))
      return failure(refused->code, refused->msg);
  }
  // Sending a file again from its start replaces what an earlier attempt left.
  for (const QString &earlier : m_uploads.keys())
    if (m_uploads[earlier].folder == *folder && m_uploads[earlier].name == upload.name) drop(earlier);
  // Counted after the earlier attempt was dropped, so restarting a file at the limit frees its own
  // place first.
  if (m_uploads.size() >= kMaxOpenUploads)
    return failure(code::kFailed, QStringLiteral("同时进行的上传过多，请稍后重试"));
  upload.folder = *folder;
  upload.overwrite = fields.value(QStringLiteral("overwrite")) == QLatin1String("1");
  // finish() compares with the lower-case digits of toHex(), so upper-case input has to be folded
  // here. An empty value skips the check.
  upload.md5 = fields.value(QStringLiteral("md5")).toLower();
  const QString pid = randomToken();
  upload.partPath = m_tempDir + u'/' + pid + QStringLiteral(".part");
  QFile part(upload.partPath);
  // The empty partial must exist before the description counts for anything, since load() discards
  // a description without one.
  if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) return failure(code::kFailed);
  part.close();
  auto it = m_uploads.insert(pid, upload);
  save(pid, upload);
  // An empty file is complete at once: with size 0 and no data, len 0 is not below size 0, so
  // append() goes straight on to finish().
  return append(*it, pid, data, stored);
}

QJsonObject DemoUploads::append(Upload &upload, const QString &pid, const QByteArray &data, bool *stored) {
  // Data past the announced size ends the whole upload, not just the chunk: with size 10 and 8
  // bytes held, 3 more would make 11.
  if (upload.len + data.size() > upload.size) {
    drop(pid);
    return failure(code::kBadParams, QStringLiteral("上传的数据超过了文件的大小"));
  }
  QFile part(upload.partPath);
  if (!part.open(QIODevice::Append) || part.write(data) != data.size()) return failure(code::kFailed);
  // Closing flushes the buffer, so finish(), which opens and renames the partial by its path, sees
  // the last bytes.
  part.close();
  upload.len += data.size();
  if (upload.len < upload.size) return success(progress(pid, upload, upload.name));
  // A copy, because drop() erases the entry that the reference points to and the reply still needs
  // its length.
  const Upload done = upload;
  const std::optional<QString> name = finish(done);
  // Dropped whether finish() succeeded or not. After a success the partial has already moved away;
  // after a failure the client has to begin again with a first chunk.
  drop(pid);
  if (!name) return failure(code::kFailed, QStringLiteral("文件无法保存到设备"));
  if (stored) *stored = true;
  return success(progress(pid, done, *name));
}

std::optional<QString> DemoUploads::finish(const Upload &upload) {
  // The sum is taken over the whole partial at the end, so no running hash has to survive a
  // restart between chunks.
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
  // exists() follows links and is false for a dangling one, so the link test is needed to see that
  // the name is taken.
  if (existing.exists() || existing.isSymLink()) {
    // Only a regular file is replaced; a folder or a link keeps its place and the upload gets a
    // free name, even with overwrite set. The old file has to go first because QFile::rename does
    // not replace an existing target.
    if (upload.overwrite && existing.isFile() && !existing.isSymLink())
      QFile::remove(target);
    else
      name = freeName(upload.folder, upload.name);
  }
  if (!QFile::rename(upload.partPath, upload.folder + u'/' + name)) return std::nullopt;
  return name;
}

std::optional<DemoError> DemoUploads::makeFolders(const QString &devicePath) const {
  // Walked by descriptors from the root: each part is opened without
  // following a link, so nothing swapped in on the way leads elsewhere.
  UploadFolderFd at(::open(QFile::encodeName(m_root.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return DemoError{code::kFailed, QStringLiteral("设备的存储空间无法打开")};
  QString walked;
  for (const QString &part : devicePath.split(u'/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    walked += u'/' + part;
    const QString shown = walked.left(kMaxShownPath);
    if (!DemoRoot::isPlainName(part))
      return DemoError{code::kDenied, QStringLiteral("上传目录 %1 不在设备的存储空间内").arg(shown)};
    const QByteArray name = QFile::encodeName(part);
    // EEXIST only says that the name is taken, by a folder, a file or a link; the open below
    // decides which.
    if (::mkdirat(at.get(), name.constData(), 0755) != 0 && errno != EEXIST)
      return DemoError{code::kFailed, QStringLiteral("无法新建文件夹 %1").arg(shown)};
    const int next = ::openat(at.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Looks at the entry itself, without following it, just to choose between the two refusals.
      struct stat st {};
      if (::fstatat(at.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return DemoError{code::kDenied,
                         QStringLiteral("上传目录中的 %1 是符号链接：设备不经链接新建文件夹").arg(shown)};
      return DemoError{code::kExists, QStringLiteral("上传目录中的 %1 不是文件夹").arg(shown)};
    }
    // The parent is closed only now, since mkdirat and openat worked relative to it. For "/a/b",
    // "b" is made inside the descriptor of "a", not by a path from the root.
    at.reset(next);
  }
  return std::nullopt;
}

QJsonObject DemoUploads::progress(const QString &pid, const Upload &upload, const QString &name) const {
  return {{QStringLiteral("pid"), pid}, {QStringLiteral("len"), upload.len}, {QStringLiteral("name"), name}};
}

}  // namespace demo
