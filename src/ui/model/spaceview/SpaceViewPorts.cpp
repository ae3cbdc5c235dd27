#include "ui/model/spaceview/SpaceViewPorts.h"

#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"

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
