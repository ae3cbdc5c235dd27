/*
 * Implements the space screens' ports by passing each call to a device manager and reshaping its
 * reply. Most replies differ from the port's completion only in an optional text, which becomes an
 * empty string when absent. Paged file listings go through spaceListingCompletion() instead, and
 * the eject folds two flags into one outcome. The completion is moved into the manager's callback,
 * so it lives as long as the request does.
 */
#include "ui/model/spaceview/SpaceViewPorts.h"

#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "ui/model/space/NetworkSpaceServices.h"

// Success means that a reply object came back; its contents are not passed on.
void NetworkSpaceRename::renameFile(const QString &path, const QString &newName, SpaceDoneCompletion done) {
  m_files->doRenameFile(
      path, newName, [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
        done(reply.has_value(), text.value_or(QString()));
      });
}

void NetworkStarListService::starList(qint64 page, qint64 rows, SpaceDataCompletion done) {
  m_others->doGetStarFileListWithPage(
      page, rows, [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
        done(std::move(data), text.value_or(QString()));
      });
}

// No sort order is passed here, unlike the recycle listing, which takes one from its caller.
void NetworkClassifyListService::listCategories(const QStringList &categories, qint64 page, qint64 rows,
                                                SpaceListCompletion done) {
  // No areas: the whole file database.
  m_files->doFetcherFileClassifyWithPathArray(std::nullopt, page, rows, categories,
                                              spaceListingCompletion(std::move(done)));
}

void NetworkRecycleListService::listRecycleFolders(const QStringList &folders, qint64 page, qint64 rows,
                                                   const QString &order, SpaceListCompletion done) {
  // The folders go in one request, so page and rows count over the merged entries; asking folder
  // by folder would break the common order and paging.
  m_files->doFetcherFileListWithPathArray(folders, page, rows, order,
                                          spaceListingCompletion(std::move(done)));
}

// Absent records stay absent, so the caller can tell a failed request from a user with no fast
// folders.
void NetworkFastFolderService::fastFolders(SpaceRecordsCompletion done) {
  m_files->doFetcherFastFolderWithCompletion(
      [done = std::move(done)](std::optional<FileRecords> records, std::optional<QString> text) {
        done(std::move(records), text.value_or(QString()));
      });
}

// Asks for page 0 with 1000000 rows and never for a second page, so the caller gets the entries in
// one completion.
void NetworkUsbDiskService::storageDiskEntries(SpaceRecordsCompletion done) {
  m_files->doFetcherFileListWithPath(
      QStringLiteral("/sata/storagedisk/"), QJsonValue(QStringLiteral("all")), QJsonValue(0),
      QJsonValue(1000000),
      [done = std::move(done)](std::optional<FileRecords> records, std::optional<QString> text) {
        done(std::move(records), text.value_or(QString()));
      });
}

void NetworkUsbDiskService::diskList(SpaceDataCompletion done) {
  // Only the disk list and the eject need the system manager; the storage-disk probe goes through
  // the file manager. The completion runs before this method returns.
  if (!m_system) return done(std::nullopt, QString());
  m_system->getUSBListMethod(
      QStringLiteral("usbList"),
      [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
        done(std::move(data), text.value_or(QString()));
      });
}

// Without a system manager the outcome is NoAnswer rather than Refused, because no device was
// asked.
void NetworkUsbDiskService::eject(const QString &path, std::function<void(EjectOutcome, QString text)> done) {
  if (!m_system) return done(EjectOutcome::NoAnswer, QString());
  // Naming AnsweredCompletion selects the callback form with the third flag; without it a refusal
  // and an unreachable device would look the same.
  m_system->doUmountUSBWithPath(
      path, NetworkSystemManager::AnsweredCompletion(
                [done = std::move(done)](bool ok, std::optional<QString> text, bool answered) {
                  // ok is looked at first: true gives Ejected whatever answered says. With ok
                  // false, answered true gives Refused and answered false gives NoAnswer.
                  const EjectOutcome outcome =
                      ok ? EjectOutcome::Ejected
                         : (answered ? EjectOutcome::Refused : EjectOutcome::NoAnswer);
                  done(outcome, text.value_or(QString()));
                }));
}
