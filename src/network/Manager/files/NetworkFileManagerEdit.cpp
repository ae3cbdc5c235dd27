// File management, recycle bin, tags, attributes and the device's file tasks.
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/call/DeviceText.h"
#include "network/Manager/files/FileManagerRequest.h"
#include "network/Manager/files/NetworkFileManager.h"

using namespace filemanager;

namespace {

// Builds and starts the requests that change files, the recycle bin and tags, read attributes, and
// control the device's file tasks. The file methods go through this helper, which fixes the method
// to "manage", while recycle bin and tag methods name their own through onFiles; both attach a
// pair of texts for success and failure. DeviceCall::start then runs the request and gives the
// caller the whole reply, except for the task methods, which use another path and return just the
// data. Encryption and attributes also set hooks on the request before starting it, to choose the
// texts once the reply is there.
DeviceRequest manage(const DeviceParams &params, const char *success, const char *failure) {
  return request(NetworkFileManager::kFilePath, QStringLiteral("manage"), params,
                 {QString::fromUtf8(success), QString::fromUtf8(failure), FailureForm::Full});
}

// Three methods pass through here and are easy to confuse: "recycle" works on the bin, "tags" on
// the tags themselves, and "tag" on which files carry one.
DeviceRequest onFiles(const char *method, const DeviceParams &params, const char *success,
                      const char *failure) {
  return request(NetworkFileManager::kFilePath, QString::fromUtf8(method), params,
                 {QString::fromUtf8(success), QString::fromUtf8(failure), FailureForm::Full});
}

// A null record and a record without a full name give the same absent value, so callers need no
// null check of their own.
std::optional<QString> fullNameOf(const FileAttributeInfoPtr &file) {
  return file ? file->fullName : std::nullopt;
}

// The device numbers tag colours from 1.
qint64 colorNumber(qint64 colorIndex) {
  // Index 0 is sent as 1 and index 4 as 5. Creating and editing must both convert, or the same
  // index would give two different colours. The range is not checked.
  return colorIndex + 1;
}

}  // namespace

// ---- Files and folders ---------------------------------------------------------

void NetworkFileManager::doNewFolderWithPath(const QString &parentPath, const QString &dirName,
                                             ReplyCompletion done) {
  // The parent and the name are joined by one "/": a parent given without its
  // trailing slash would otherwise create "<parent><name>" beside the parent.
  QString path;
  // A null parent or name leaves path null, and the request is started all the same. Empty but
  // non-null texts do get joined.
  if (!parentPath.isNull() && !dirName.isNull()) {
    // "/a" and "/a/" with the name "b" both give "/a/b". An empty parent gets no slash, since "b"
    // would otherwise turn into the root path "/b".
    const bool needsSlash = !parentPath.isEmpty() && !parentPath.endsWith(u'/');
    path = parentPath + (needsSlash ? QStringLiteral("/") : QString()) + dirName;
  }
  DeviceCall::start(
      manage(DeviceParams().set("path", path).set("cmd", "mkdir"), "新建目录成功", "新建目录失败"),
      DeviceCall::wholeReply, std::move(done));
}

void NetworkFileManager::doRenameFile(const QString &path, const QString &newName, ReplyCompletion done) {
  DeviceCall::start(manage(DeviceParams().set("path", path).set("newname", newName).set("cmd", "rename"),
                           "文件重命名成功", "文件重命名失败"),
                    DeviceCall::wholeReply, std::move(done));
}

// The texts speak of the copy request, not of a finished copy, unlike those of doMoveFiles.
// "show_progress" is likewise set for copying and not for moving.
void NetworkFileManager::doCopyFiles(const FileRecords &files, const QString &toPath, ReplyCompletion done) {
  const DeviceParams params = DeviceParams()
                                  .set("path", pathList(files))
                                  .set("cmd", "copy")
                                  .set("todir", toPath)
                                  .set("show_progress", 1)
                                  .set("client", "mac");
  DeviceCall::start(manage(params, "复制文件请求成功", "复制文件请求失败"), DeviceCall::wholeReply,
                    std::move(done));
}

void NetworkFileManager::doMoveFiles(const FileRecords &files, const QString &toPath, ReplyCompletion done) {
  // "cmd" "move" gives the exchange its 300 s time-out.
  const DeviceParams params = DeviceParams()
                                  .set("path", pathList(files))
                                  .set("cmd", "move")
                                  .set("todir", toPath)
                                  .set("client", "mac");
  DeviceCall::start(manage(params, "移动文件成功", "移动文件失败"), DeviceCall::wholeReply, std::move(done));
}

void NetworkFileManager::doDeleteFiles(const FileRecords &files, bool isClean, ReplyCompletion done) {
  // Neither the safe box nor a USB disk has a recycle bin: one such file makes
  // the whole request a delete for good.
  bool forGood = isClean;
  // Checks every record, since a single match decides for the whole list. A record without a path
  // counts as an empty text and changes nothing.
  for (const FileAttributeInfoPtr &file : files) {
    const QString path = fullNameOf(file).value_or(QString());
    if (path.contains(QStringLiteral(".SafeBox")) || path.contains(QStringLiteral("/sata/usbdisk")))
      forGood = true;
  }
  // One command covers all paths: with isClean false, "/a/x" and "/sata/usbdisk1/y" together are
  // both sent under "deleteshift". A caller that wants "/a/x" to reach the recycle bin has to send
  // it in a request of its own.
  const DeviceParams params =
      DeviceParams().set("path", pathList(files)).set("cmd", forGood ? "deleteshift" : "delete");
  DeviceCall::start(manage(params, "删除成功", "删除失败"), DeviceCall::wholeReply, std::move(done));
}

void NetworkFileManager::doCryptFile(const FileAttributeInfoPtr &file, const QString &password,
                                     ReplyCompletion done) {
  // Any non-zero fileEncrypt means decrypt. A null record counts as not encrypted, so it leads to
  // "encrypt" with an absent path.
  const bool encrypted = file && file->fileEncrypt != 0;
  const DeviceParams params = DeviceParams()
                                  .set("path", fullNameOf(file))
                                  .set("password", password)
                                  .set("cmd", encrypted ? "decrypt" : "encrypt");
  // The empty texts are placeholders; r.texts is filled further down, before the request starts.
  DeviceRequest r = manage(params, "", "");
  // The record may change while the request runs; the texts follow it then.
  r.textsAtReply = [file]() -> DeviceTexts {
    // Reads fileEncrypt again at each call instead of using the flag computed above, which is what
    // lets the texts follow the record.
    if (file && file->fileEncrypt != 0)
      return {QStringLiteral("文件正在解密..."), QStringLiteral("文件解密失败"), FailureForm::Full};
    // Encrypting is the one case here whose failure text uses FullAfterColon; keep the two forms
    // apart when editing the texts.
    return {QStringLiteral("文件正在加密..."), QStringLiteral("文件加密失败"), FailureForm::FullAfterColon};
  };
  // Sets the starting texts from the same function that is kept for the reply, so the wording
  // exists in one place.
  r.texts = r.textsAtReply();
  DeviceCall::start(std::move(r), DeviceCall::wholeReply, std::move(done));
}

// The success text says that extraction is under way, so it does not tell the user that the files
// are there yet.
void NetworkFileManager::doUnzipFile(const FileAttributeInfoPtr &file, ReplyCompletion done) {
  DeviceCall::start(manage(DeviceParams().set("path", fullNameOf(file)).set("cmd", "extract"),
                           "文件正在解压...", "文件解压失败"),
                    DeviceCall::wholeReply, std::move(done));
}

void NetworkFileManager::doShareFiles(const FileRecords &files, const ShareUserInfo &user,
                                      ReplyCompletion done) {
  // The receiver is identified by userName alone; userId is not sent. An absent name is not caught
  // here.
  const DeviceParams params =
      DeviceParams().set("path", pathList(files)).set("cmd", "share").set("touser", user.userName);
  DeviceCall::start(manage(params, "分享文件成功", "分享文件失败"), DeviceCall::wholeReply, std::move(done));
}

// ---- Recycle bin -------------------------------------------------------------------

void NetworkFileManager::doRestoreRecycleFiles(const FileRecords &files, ReplyCompletion done) {
  DeviceCall::start(onFiles("recycle", DeviceParams().set("path", pathList(files)).set("cmd", "restore"),
                            "恢复文件成功", "恢复文件失败"),
                    DeviceCall::wholeReply, std::move(done));
}

void NetworkFileManager::doCleanRecycleWithCompletion(ReplyCompletion done) {
  // Sends an area value from everyArea() in place of a path list, so the call empties the bin as a
  // whole and cannot be narrowed to some files.
  DeviceCall::start(onFiles("recycle", DeviceParams().set("area", everyArea()).set("cmd", "clean"),
                            "清空回收站成功", "删除失败"),
                    DeviceCall::wholeReply, std::move(done));
}

// ---- Tags --------------------------------------------------------------------------------

void NetworkFileManager::doNewTag(const QString &name, qint64 colorId, ReplyCompletion done) {
  const DeviceParams params =
      DeviceParams().set("name", name).set("cmd", "create").set("color", colorNumber(colorId));
  DeviceCall::start(onFiles("tags", params, "新建标签成功", "新建标签失败"), DeviceCall::wholeReply,
                    std::move(done));
}

// Name and colour are both sent each time, so a caller changing one must supply the other as well.
void NetworkFileManager::doEditTag(qint64 tagId, const QString &name, qint64 colorId, ReplyCompletion done) {
  const DeviceParams params = DeviceParams()
                                  .set("name", name)
                                  .set("cmd", "update")
                                  .set("color", colorNumber(colorId))
                                  .set("id", tagId);
  DeviceCall::start(onFiles("tags", params, "编辑标签成功", "编辑标签失败"), DeviceCall::wholeReply,
                    std::move(done));
}

void NetworkFileManager::doDeleteTag(qint64 tagId, ReplyCompletion done) {
  DeviceCall::start(
      onFiles("tags", DeviceParams().set("cmd", "delete").set("id", tagId), "删除标签成功", "删除标签失败"),
      DeviceCall::wholeReply, std::move(done));
}

void NetworkFileManager::doAddFilesToTag(const FileRecords &files, qint64 tagId, ReplyCompletion done) {
  // "add" under "tag" attaches files to an existing tag; "create" under "tags" makes the tag.
  const DeviceParams params = DeviceParams().set("path", pathList(files)).set("cmd", "add").set("id", tagId);
  DeviceCall::start(onFiles("tag", params, "添加文件到标签成功", "添加文件到标签失败"),
                    DeviceCall::wholeReply, std::move(done));
}

// Takes the tag before the files, the reverse of doAddFilesToTag. "remove" detaches the files,
// while deleting the tag itself is left to doDeleteTag.
void NetworkFileManager::doDeleteFilesFromTag(qint64 tagId, const FileRecords &files, ReplyCompletion done) {
  const DeviceParams params =
      DeviceParams().set("path", pathList(files)).set("cmd", "remove").set("id", tagId);
  DeviceCall::start(onFiles("tag", params, "从标签中移除文件成功", "从标签中移除文件失败"),
                    DeviceCall::wholeReply, std::move(done));
}

// ---- Attributes and device file tasks -------------------------------------------------

void NetworkFileManager::doFetcherAttributeWithFileInfo(const FileAttributeInfoPtr &file,
                                                        ReplyCompletion done) {
  const DeviceParams params = DeviceParams()
                                  .set("path", fullNameOf(file))
                                  .set("show_hidden", hiddenFilesFlag())
                                  .set("cmd", "attributes");
  DeviceRequest r = manage(params, DeviceText::kRequestOk, DeviceText::kRequestFailed);
  // -40004 reads as its own number here; the table is not asked.
  r.replyFailureText = [](const QJsonObject &reply, const DeviceErrorTable &table) -> std::optional<QString> {
    // The code sits one level down, as in {"error": {"code": -40004}}, so the "error" object is
    // taken out first.
    const QJsonValue code =
        DeviceJson::objectMember(reply, QStringLiteral("error")).value(QStringLiteral("code"));
    if (DeviceJson::integerValue(code) == -40004) return QStringLiteral("-40004");
    // Other codes take their text from the table, which may also have none to give.
    return table.message(reply);
  };
  DeviceCall::start(std::move(r), DeviceCall::wholeReply, std::move(done));
}

namespace {

const DeviceTexts kTaskTexts = DeviceText::plain(FailureForm::Short);

}  // namespace

void NetworkFileManager::doOptTaskWithMethod(const QString &method, const QStringList &types, qint64 area,
                                             DataCompletion done) {
  DeviceParams params = DeviceParams().set("types", types).set("area", area);
  // The status list goes with "count" alone. The comparison is exact, so any other method text is
  // sent with just types and area.
  if (method == QStringLiteral("count")) params.set("status", QJsonArray{0, 1, 2});
  // "list" answers with every task of the kinds asked.
  DeviceCall::start(DeviceCall::largeReply(request(kTaskPath, method, params, kTaskTexts)),
                    DeviceCall::replyData, std::move(done));
}

// "manage" here is the method name on the task path; the manage helper above would send the
// request to the file path instead.
void NetworkFileManager::doOptTaskWithCMD(const QString &cmd, const QString &pid, DataCompletion done) {
  DeviceCall::start(request(kTaskPath, "manage", DeviceParams().set("pid", pid).set("cmd", cmd), kTaskTexts),
                    DeviceCall::replyData, std::move(done));
}
