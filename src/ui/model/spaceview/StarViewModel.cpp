/*
 * Builds the favourites space on top of PrivateSpaceViewModel by overriding its listing, tool bar,
 * menu and failure report. The listing splits on pathIndex(): at 0 the star list service is asked
 * and recordsOf turns its reply into records, while deeper levels go to the base class unchanged.
 */
#include "ui/model/spaceview/StarViewModel.h"

#include "utils/FileUtils.h"

#include <QJsonArray>
#include <QJsonObject>

#include "ui/model/spaceview/SpaceViewRules.h"

StarViewModel::StarViewModel(SpaceServices services, IStarListService *stars, QObject *parent)
    : PrivateSpaceViewModel(std::move(services), parent), m_stars(stars) {
  setCurrentPath(kRootPath);
}

void StarViewModel::reloadToolBar() {
  showToolbar(SpaceViewRules::starToolbar(!selectedRows().isEmpty()));
}

MenuSpec StarViewModel::getContextMenu() {
  return contextMenuOf(SpaceKind::Favourites);
}

void StarViewModel::showListingFailure(const QString &text) {
  if (view()) view()->showToast(text);
}

FileRecords StarViewModel::recordsOf(const QJsonValue &data) {
  FileRecords files;
  // toObject() and toArray() give empty containers for a value of another type, so an unexpected
  // reply yields no records instead of an error.
  const QJsonArray entries = data.toObject().value(QStringLiteral("files")).toArray();
  for (const QJsonValue &value : entries) {
    const QJsonObject entry = value.toObject();
    auto info = std::make_shared<FileAttributeInfo>();
    // A name or path that is missing or not a string leaves the optional field unset, which is why
    // the icon lookup below goes through value_or.
    if (entry.value(QStringLiteral("name")).isString())
      info->fileName = entry.value(QStringLiteral("name")).toString();
    if (entry.value(QStringLiteral("path")).isString())
      info->fullName = entry.value(QStringLiteral("path")).toString();
    const qint64 size = entry.value(QStringLiteral("size")).toInteger(0);
    info->fileLength = size;
    info->fileSize = FileUtils::getMemoySpaceFormat(size);
    info->fileTime = entry.value(QStringLiteral("time")).toInteger(0);
    if (entry.value(QStringLiteral("type")).isString())
      info->fileType = entry.value(QStringLiteral("type")).toString();
    info->fileIcon =
        FileUtils::getFileIcon(info->fileType.value_or(QString()), info->fileName.value_or(QString()));
    // Set for each record without reading a flag from the entry: being in this reply makes it a
    // favourite.
    info->star = 1;
    files.append(info);
  }
  return files;
}

void StarViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  if (pathIndex() > 0) {
    PrivateSpaceViewModel::requestListing(request, std::move(done));
    return;
  }
  // Without a service the request still completes, as a failure with no text.
  if (!m_stars) {
    done(std::nullopt, QString());
    return;
  }
  // The root is one page: the reply carries no paging, so pages stays 1.
  m_stars->starList(request.requestPage, request.rows,
                    [done = std::move(done)](std::optional<QJsonValue> data, const QString &text) {
                      if (!data) {
                        done(std::nullopt, text);
                        return;
                      }
                      // recordsOf is static and the lambda captures only done, so a late reply
                      // does not touch this model here.
                      done(SpaceListing{recordsOf(*data), std::nullopt, std::nullopt}, text);
                    });
}
