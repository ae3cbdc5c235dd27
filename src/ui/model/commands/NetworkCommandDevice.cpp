/*
 * Carries out the file, session and Baidu commands of the user interface by passing them to the
 * file manager, the services manager, the protocol manager and the account-server client. The
 * session record is read afresh from DRVGlobalInfo in each method that needs it, so a changed
 * login takes effect on the next call. Replies come in several shapes and are reduced here to what
 * the callers expect: a success flag or an optional value, plus a text that is empty when none
 * came.
 */
#include "ui/model/commands/NetworkCommandDevice.h"

#include "common/DRVGlobalInfo.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/server/DRVNetworkServerManager.h"
#include "utils/StringExtended.h"

namespace {

// Adapts a CommandDone to a manager completion whose payload is R. The payload is dropped and its
// presence alone means success: an empty JSON object gives done(true, ...), while no value with
// the text "x" gives done(false, "x").
template <typename R>
auto doneOf(CommandDone done) {
  return [done = std::move(done)](std::optional<R> result, std::optional<QString> text) {
    done(result.has_value(), text.value_or(QString()));
  };
}

}  // namespace

NetworkCommandDevice::NetworkCommandDevice(std::shared_ptr<NetworkFileManager> files,
                                           std::shared_ptr<NetworkOthersManager> others)
    : m_files(std::move(files)), m_others(std::move(others)) {}

std::optional<QString> NetworkCommandDevice::deviceMac() const {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  // No session record and a record without a MAC look the same to the caller: both give nullopt.
  return record ? record->deviceMac() : std::nullopt;
}

bool NetworkCommandDevice::baiduServesManyUsers() const {
  // The presence of the feature's configuration decides, not its content.
  return DRVProtocolManager::getProtocolManagerHandler()
      ->systemFeatureConfig(kBaiduMultiUserFeature)
      .has_value();
}

bool NetworkCommandDevice::baiduNeedsDeviceUnbind() const {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  // The limit is inclusive: 5010601 gives true and 5010600 false. Without a session record the
  // answer is false.
  return record && record->sysVerno() >= kDeviceUnbindVerno;
}

void NetworkCommandDevice::folderSize(const FileAttributeInfoPtr &folder, FolderSizeDone done) {
  m_files->doFetcherAttributeWithFileInfo(
      folder, [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
        // toObject() turns a missing or non-object "data" into an empty object, so such a reply
        // fails the two key checks below instead of being sized as zero.
        const QJsonObject data = reply ? reply->value(QStringLiteral("data")).toObject() : QJsonObject();
        // A reply without the numbers cannot size the folder: it is dropped.
        if (!reply || !data.contains(QStringLiteral("size")) || !data.contains(QStringLiteral("files"))) {
          // A reply that came without the numbers gets the fixed text here, since the request
          // itself did not fail; with no reply the manager's own text is passed on.
          done(std::nullopt, reply ? QStringLiteral("获取文件夹大小失败") : text.value_or(QString()));
          return;
        }
        done(FolderSize{DeviceJson::integerValue(data.value(QStringLiteral("size"))),
                        DeviceJson::integerValue(data.value(QStringLiteral("files")))},
             text.value_or(QString()));
      });
}

void NetworkCommandDevice::listWholeFolder(const QString &path, FolderListDone done) {
  m_files->doFetcherFileListWithPathArray(
      QStringList{path}, 0, kWholeFolderRows,
      [done = std::move(done)](std::optional<FilePage> page, std::optional<QString> text) {
        // Failure is passed as nullopt, so a caller can tell it from an empty folder, which
        // arrives as an empty list.
        if (!page) {
          done(std::nullopt, text.value_or(QString()));
          return;
        }
        // The page is this lambda's own parameter, so its list can be moved out instead of copied.
        done(std::move(page->files), text.value_or(QString()));
      });
}

void NetworkCommandDevice::makeFolder(const QString &inFolder, const QString &name, CommandDone done) {
  m_files->doNewFolderWithPath(inFolder, name, doneOf<QJsonObject>(std::move(done)));
}

void NetworkCommandDevice::deleteFiles(const FileRecords &files, bool isClean, CommandDone done) {
  m_files->doDeleteFiles(files, isClean, doneOf<QJsonObject>(std::move(done)));
}

void NetworkCommandDevice::moveFiles(const FileRecords &files, const QString &toDir, CommandDone done) {
  m_files->doMoveFiles(files, toDir, doneOf<QJsonObject>(std::move(done)));
}

void NetworkCommandDevice::copyFiles(const FileRecords &files, const QString &toDir, CommandDone done) {
  m_files->doCopyFiles(files, toDir, doneOf<QJsonObject>(std::move(done)));
}

void NetworkCommandDevice::fastFolders(FastFoldersDone done) {
  m_files->doFetcherFastFolderWithCompletion(
      [done = std::move(done)](std::optional<FileRecords> folders, std::optional<QString> text) {
        done(std::move(folders), text.value_or(QString()));
      });
}

void NetworkCommandDevice::removeFastFolder(qint64 sid, CommandDone done) {
  m_files->doRemoveFastFolderWithSid(sid, doneOf<QJsonValue>(std::move(done)));
}

void NetworkCommandDevice::downloadCopy(const QString &devicePath, const QString &localPath,
                                        CommandDone done) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  // The URL needs the session record. Without one, done runs before this method returns, so
  // callers must be ready for a synchronous answer.
  if (!record) {
    done(false, QString());
    return;
  }
  // The device path is percent-encoded, so characters such as & or # in a file name cannot end the
  // parameter early. No separator is added before "session=", so the returned path has to end
  // where a parameter can follow.
  const QString url = DRVProtocolManager::getProtocolManagerHandler()->switchRequestMethodGetPath(
                          StringExtended::urlencode(devicePath), *record) +
                      QStringLiteral("session=") + record->session().value_or(QString());
  // The controller keeps itself alive until its completion has run.
  NetworkStreamController::initURLForSmallDownloadSession()->startSmallDownloadFile(
      localPath, url, nullptr,
      [done = std::move(done)](std::optional<QByteArray>, std::optional<QUrl> fileUrl,
                               std::optional<TransportError> error) {
        // Success needs both no error and a file URL. The bytes are ignored because the copy is
        // wanted on disk, and the error's details are not passed on: the text is empty either way.
        done(!error && fileUrl.has_value(), QString());
      });
}

void NetworkCommandDevice::baiduMakeFolder(const QString &path, CommandDone done) {
  DRVNetworkServerManager::doBaiduCreateDirWithPath(
      path, [done = std::move(done)](const QJsonValue &data, const QString &text) {
        // The account-server client gives a plain QJsonValue, not an optional. Undefined is the
        // failure mark; a JSON null is a value and counts as success.
        done(!data.isUndefined(), text);
      });
}

void NetworkCommandDevice::baiduUnbindAtServer(CommandDone done) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  // Missing fields, or no record at all, become empty strings and the request is still sent; the
  // answer then decides the outcome.
  const QString token = record ? record->access_token().value_or(QString()) : QString();
  const QString sn = record ? record->sn().value_or(QString()) : QString();
  DRVNetworkServerManager::doUnBindBaiduWithDeviceToCenterWithToken(
      token, sn, [done = std::move(done)](const QJsonValue &data, const QString &text) {
        done(!data.isUndefined(), text);
      });
}

void NetworkCommandDevice::baiduUnbindOnDevice(CommandDone done) {
  // This request goes through the services manager, where baiduUnbindAtServer goes to the account
  // server. The two are separate steps, and their order is up to the caller.
  m_others->doUnbindBaiduWithCompletion(doneOf<QJsonValue>(std::move(done)));
}

void NetworkCommandDevice::baiduMultiMethod(const QString &method, const QJsonObject &params,
                                            CommandDone done) {
  m_others->getBaiduMultiMethod(method, params, doneOf<QJsonValue>(std::move(done)));
}
