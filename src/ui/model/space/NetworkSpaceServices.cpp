/*
 * Adapts the device managers' callbacks and the session state to the interfaces the spaces use.
 * File requests go to one of two shared managers, and each answer is reshaped on its way back: a
 * missing result means failure and a missing text becomes an empty string. The session queries
 * read their source anew on each call, some from the global user record and others from the facts
 * object given at construction.
 */
#include "ui/model/space/NetworkSpaceServices.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/FilePermissionRefresh.h"
#include "ui/model/session/SessionPorts.h"

namespace {

// A field the device left out stays empty rather than becoming 0, so a caller can tell "not sent"
// from a real number.
std::optional<qint64> numberOf(const std::optional<QJsonValue> &value) {
  if (!value) return std::nullopt;
  return DeviceJson::integerValue(*value);
}

void forwardPage(const SpaceListCompletion &done, std::optional<FilePage> page,
                 const std::optional<QString> &text) {
  // Without a page there is nothing to dereference below, so the failure text goes out and the
  // function ends here.
  if (!page) {
    done(std::nullopt, text.value_or(QString()));
    return;
  }
  // Only the files member is moved out; page and pages are separate members and remain readable
  // afterwards.
  done(SpaceListing{std::move(page->files), numberOf(page->page), numberOf(page->pages)},
       text.value_or(QString()));
}

}  // namespace

std::function<void(std::optional<FilePage>, std::optional<QString>)> spaceListingCompletion(
    SpaceListCompletion done) {
  // The lambda owns the completion and passes it by const reference, so it stays intact after a
  // call.
  return [done = std::move(done)](std::optional<FilePage> result, std::optional<QString> text) {
    forwardPage(done, std::move(result), text);
  };
}

NetworkSpaceFileService::NetworkSpaceFileService(std::shared_ptr<NetworkFileManager> files,
                                                 std::shared_ptr<NetworkOthersManager> others)
    : m_files(std::move(files)), m_others(std::move(others)) {}

void NetworkSpaceFileService::listFolder(const QString &path, qint64 page, qint64 rows, const QString &order,
                                         SpaceListCompletion done) {
  // The manager takes a list of paths, so the single folder is wrapped in a list of one.
  m_files->doFetcherFileListWithPathArray(QStringList{path}, page, rows, order,
                                          spaceListingCompletion(std::move(done)));
}

void NetworkSpaceFileService::search(const QString &path, qint64 page, const QString &keyword,
                                     SpaceListCompletion done) {
  m_files->doSearch(0, QJsonValue(QStringLiteral("all")), QJsonValue(page), path, keyword,
                    spaceListingCompletion(std::move(done)));
}

void NetworkSpaceFileService::operateStar(const QString &cmd, const QStringList &paths,
                                          SpaceDoneCompletion done) {
  m_others->doOperateStarWithCmd(
      cmd, std::nullopt, paths,
      [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
        // Only the presence of a reply decides success; an empty object counts as done and its
        // content is dropped.
        done(reply.has_value(), text.value_or(QString()));
      });
}

void NetworkSpaceFileService::fileDetail(const QString &path, SpaceDataCompletion done) {
  m_others->doGetFileListDetailWithPathArray(
      QStringList{path}, std::nullopt,
      [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
        done(std::move(data), text.value_or(QString()));
      });
}

void NetworkSpaceFileService::addFastFolder(qint64 fid, SpaceDoneCompletion done) {
  m_files->doAddFastFolderWithFid(
      fid, [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
        // This tests the optional, not the JSON inside it, so a reply holding a JSON null still
        // counts as success.
        done(data.has_value(), text.value_or(QString()));
      });
}

qint64 DeviceSpaceSession::publicPerm() const {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  // -1 is the answer when no user record exists.
  return record ? record->publicPerm() : -1;
}

bool DeviceSpaceSession::isLocalMode() const {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  // Login mode 1 is also the mode for which the sign-on sheet skips its automatic sign-in. No
  // record reads as not local.
  return record && record->loginMode() == 1;
}

bool DeviceSpaceSession::hasFastFolders() const {
  // Having an entry in the feature table is enough; its content is not looked at.
  return DRVProtocolManager::getProtocolManagerHandler()->systemFeatureConfig(kFastFolderFeature).has_value();
}

qint64 DeviceSpaceSession::usbPerm() const {
  // Null facts and a missing record both end as an empty optional, and so as -1.
  const auto record = m_facts ? m_facts->user() : std::nullopt;
  return record ? record->usbPerm() : -1;
}

bool DeviceSpaceSession::isAdmin() const {
  return m_facts && m_facts->isAdmin();
}

bool DeviceSpaceSession::isP7Family() const {
  // The pointer test must come first, since model() is called through it.
  return m_facts && DRVGlobalInfo::isP7Model(m_facts->model());
}

void DeviceSpaceSession::refreshPermissions(std::function<void(qint64 publicPerm)> done) {
  // The lambda captures the completion but not this object, so the answer does not depend on the
  // session adapter still existing. The other two numbers and the text are not passed on.
  FilePermissionRefresh::doRefreshFPermWithCompletion(
      [done = std::move(done)](qint64 publicPerm, qint64, qint64, std::optional<QString>) {
        done(publicPerm);
      });
}
