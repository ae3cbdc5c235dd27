/*
 * Forwards toolbar actions to the file or system manager of the shared facade and reduces the
 * different replies to a success flag and a text. Each device method looks its manager up, wraps
 * the caller's callback with asDone where the plain form fits, and returns straight after the
 * request; without a manager it falls through to an immediate failure. The Baidu folder request
 * takes another route, through the account-server client, and needs no facade.
 */
#include "ui/model/kit/NetworkToolbarRequests.h"

#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/server/DRVNetworkServerManager.h"

namespace {

const QString kGroupSpace = QStringLiteral("group_space");

// Null when there is no facade, and equally when the facade has no file manager; callers treat
// both alike. The shared pointer keeps the manager alive for the length of the call.
std::shared_ptr<NetworkFileManager> files() {
  const auto facade = DRVNetworkManager::getNetworkManagerHandler();
  return facade ? facade->fileManagerHandler() : nullptr;
}

std::shared_ptr<NetworkSystemManager> system() {
  const auto facade = DRVNetworkManager::getNetworkManagerHandler();
  return facade ? facade->systemManagerHandler() : nullptr;
}

// A device completion read as (success, text).
template <typename R>
DeviceCompletion<R> asDone(ToolbarDone done) {
  // Success means only that a result is present, whatever it contains: a QJsonValue holding JSON
  // null still counts. A missing text becomes an empty one. R has to match the completion type of
  // the manager method called.
  return [done = std::move(done)](std::optional<R> result, std::optional<QString> text) {
    done(result.has_value(), text.value_or(QString()));
  };
}

// Runs the callback before the request method returns, so callers must be ready for done to fire
// synchronously.
void noFacade(const ToolbarDone &done) {
  done(false, QString());
}

}  // namespace

void NetworkToolbarRequests::deleteFiles(const FileRecords &list, bool isClean, ToolbarDone done) {
  // The callback is moved only inside the taken branch, which always returns; on the fallthrough
  // done is still intact for noFacade. The other device requests depend on the same shape.
  if (auto m = files()) return m->doDeleteFiles(list, isClean, asDone<QJsonObject>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::restoreRecycleFiles(const FileRecords &list, ToolbarDone done) {
  if (auto m = files()) return m->doRestoreRecycleFiles(list, asDone<QJsonObject>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::cleanRecycle(ToolbarDone done) {
  if (auto m = files()) return m->doCleanRecycleWithCompletion(asDone<QJsonObject>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::deleteGroupSpace(qint64 gid, ToolbarDone done) {
  if (auto m = system())
    return m->groupSpaceDeleteMethod(kGroupSpace, QJsonValue(gid), asDone<QJsonValue>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::umountUsb(const QString &path, ToolbarDone done) {
  if (auto m = system()) return m->doUmountUSBWithPath(path, asDone<QJsonValue>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::fastFolders(
    std::function<void(std::optional<FileRecords>, const QString &)> done) {
  // asDone does not fit here, since the caller wants the list itself and not just a flag. An empty
  // optional signals failure, whereas an empty list is a successful answer.
  if (auto m = files())
    return m->doFetcherFastFolderWithCompletion(
        [done = std::move(done)](std::optional<FileRecords> list, std::optional<QString> text) {
          done(std::move(list), text.value_or(QString()));
        });
  done(std::nullopt, QString());
}

void NetworkToolbarRequests::removeFastFolder(qint64 sid, ToolbarDone done) {
  if (auto m = files()) return m->doRemoveFastFolderWithSid(sid, asDone<QJsonValue>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::moveFiles(const FileRecords &list, const QString &toDir, ToolbarDone done) {
  if (auto m = files()) return m->doMoveFiles(list, toDir, asDone<QJsonObject>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::copyFiles(const FileRecords &list, const QString &toDir, ToolbarDone done) {
  if (auto m = files()) return m->doCopyFiles(list, toDir, asDone<QJsonObject>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::folderAttributes(const FileAttributeInfoPtr &folder,
                                              std::function<void(std::optional<QJsonObject>)> done) {
  if (auto m = files())
    return m->doFetcherAttributeWithFileInfo(
        folder, [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString>) {
          // A missing reply is passed on as nullopt, but a reply whose "data" is absent or not an
          // object yields an empty object. Callers therefore cannot take a present value as proof
          // that attributes were delivered. The error text is discarded.
          if (!reply) return done(std::nullopt);
          done(reply->value(QStringLiteral("data")).toObject());
        });
  done(std::nullopt);
}

void NetworkToolbarRequests::renameFile(const QString &fullName, const QString &newName, ToolbarDone done) {
  if (auto m = files()) return m->doRenameFile(fullName, newName, asDone<QJsonObject>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::newFolder(const QString &folderPath, const QString &name, ToolbarDone done) {
  if (auto m = files()) return m->doNewFolderWithPath(folderPath, name, asDone<QJsonObject>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::newBaiduFolder(const QString &path, ToolbarDone done) {
  DRVNetworkServerManager::doBaiduCreateDirWithPath(
      path, [done = std::move(done)](const QJsonValue &data, const QString &message) {
        // This client reports no separate success flag, so the type of data decides: an object
        // means success, and null, an array or a plain value means failure. The message is passed
        // on in both cases.
        done(data.isObject(), message);
      });
}

void NetworkToolbarRequests::addGroupSpace(const QString &name, ToolbarDone done) {
  if (auto m = system())
    return m->groupSpaceAddNewMethod(kGroupSpace, name, asDone<QJsonValue>(std::move(done)));
  noFacade(done);
}

void NetworkToolbarRequests::renameGroupSpace(qint64 gid, const QString &name, ToolbarDone done) {
  // The group is addressed by gid alone; the new name goes out as given, so any trimming or
  // checking has to happen before this call.
  if (auto m = system())
    return m->groupSpacrRefreshMethod(kGroupSpace, QJsonValue(gid), name,
                                      asDone<QJsonValue>(std::move(done)));
  noFacade(done);
}
