#include "ui/model/spaceview/SpaceViewPorts.h"

#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "ui/model/space/NetworkSpaceServices.h"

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

void NetworkClassifyListService::listCategories(const QStringList &categories, qint64 page, qint64 rows,
                                                SpaceListCompletion done) {
  // No areas: the whole file database.
  m_files->doFetcherFileClassifyWithPathArray(std::nullopt, page, rows, categories,
                                              spaceListingCompletion(std::move(done)));
}
