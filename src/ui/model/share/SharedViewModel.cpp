/*
 * Drives the lists of shares and links by turning the current segment and history level into a
 * service request, and the reply into rows through the ShareRecords decoders. Entering a row
 * stores its id, or its code and password, in members that the level 1 listing then reads, so they
 * must be set before the base class enters the folder. From level 2 on, listing is left to the
 * base class. Replies and dialog answers arrive through callbacks, and those that use the model
 * again hold a QPointer, since it may be gone by then. After a successful delete the list is asked
 * for again instead of being edited in place.
 */
#include "ui/model/share/SharedViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/share/ShareRecords.h"
#include "utils/DateText.h"
#include "utils/FileUtils.h"

#include <QJsonArray>
#include <QPointer>

namespace {

const QString kFolderType = QStringLiteral("dir");

// Wraps plain rows as a listing and leaves its two other members unset.
SpaceListing listingOf(FileRecords rows) {
  return SpaceListing{std::move(rows), std::nullopt, std::nullopt};
}

}  // namespace

SharedViewModel::SharedViewModel(SpaceServices space, Services share, QObject *parent)
    : PublicSpaceViewModel(std::move(space), parent), m_share(share) {
  setCurrentPath(kRoot);
}

// Without device facts the answer is false, so links are then asked from the account server.
bool SharedViewModel::deviceKeepsLinks() const {
  return facts() && facts()->hasFeature(kDeviceLinksFeature);
}

void SharedViewModel::setSegment(int index) {
  // The range check keeps the cast below within the declared Segment values. Choosing the current
  // segment again is not filtered out, so it also restarts the list.
  if (index < 0 || index > 2) return;
  // The segment changes before the restart, because requestListing chooses its request by
  // m_segment.
  m_segment = static_cast<Segment>(index);
  clearSelection();
  // Another segment's shares would be entered with this segment's rules:
  // the history starts again at the list.
  restartAtRoot();
  emit stripChanged();
}

SharedViewModel::Buttons SharedViewModel::buttons() const {
  Buttons b;
  const QList<int> rows = selectedRows();
  const bool one = rows.size() == 1;
  b.cancelShown = atTop();
  b.cancelEnabled = one;
  b.copyShown = atTop() && m_segment == Segment::Links;
  // The test of one stops first() from being called on an empty selection. The local rows hides
  // the method of that name, hence this->. The enabled flags are worked out at every level, so
  // they mean something only together with the shown flags.
  b.copyEnabled = one && ShareRecords::isLink(*this->rows().fileInfo(rows.first()));
  return b;
}

// ---- Listing -------------------------------------------------------------------------------

void SharedViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  if (!m_share.share) {
    // The completion is still called when there is no service, so the request ends. The text is
    // empty, and showListingFailure shows no toast for an empty text.
    done(std::nullopt, QString());
    return;
  }
  const int level = pathIndex();
  if (level >= 2) {
    // A folder inside a share or link is a folder of the device.
    PublicSpaceViewModel::requestListing(request, std::move(done));
    return;
  }
  const bool links = m_segment == Segment::Links;
  // Only the chosen branch is evaluated, so done is moved exactly once.
  if (level == 0)
    links ? listLinks(std::move(done)) : listShareRecords(std::move(done));
  else
    links ? listLinkContent(std::move(done)) : listShareContent(std::move(done));
}

void SharedViewModel::listShareRecords(SpaceListCompletion done) {
  // Links never get here, since requestListing sends them to listLinks; anything but Sent
  // therefore means Received.
  const QString type = m_segment == Segment::Sent ? QStringLiteral("from_me") : QStringLiteral("to_me");
  m_share.share->shareRecords(type, 0, kShareLimit,
                              [done = std::move(done)](std::optional<QJsonValue> data, const QString &text) {
                                if (!data) return done(std::nullopt, text);
                                done(listingOf(ShareRecords::shareRecords(*data)), text);
                              });
}

void SharedViewModel::listShareContent(SpaceListCompletion done) {
  // Captured when the request is made, so a reply that arrives after a change of segment is still
  // decoded by the rules of the share it was asked for.
  const bool received = m_segment == Segment::Received;
  m_share.share->shareContent(
      m_sid, [done = std::move(done), received](std::optional<QJsonValue> data, const QString &text) {
        if (!data) return done(std::nullopt, text);
        done(listingOf(ShareRecords::shareContent(*data, received)), text);
      });
}

void SharedViewModel::listLinks(SpaceListCompletion done) {
  if (deviceKeepsLinks()) {
    const QJsonObject params{{QStringLiteral("num"), kDeviceLinkLimit}, {QStringLiteral("page"), 0}};
    m_share.share->deviceLinks(QStringLiteral("list"), params,
                               [done = std::move(done)](std::optional<QJsonValue> data, const QString &text) {
                                 if (!data) return done(std::nullopt, text);
                                 done(listingOf(ShareRecords::deviceLinks(*data)), text);
                               });
    return;
  }
  m_share.share->accountLinks(kShareLimit, 0,
                              [done = std::move(done)](std::optional<QJsonValue> data, const QString &text) {
                                if (!data) return done(std::nullopt, text);
                                done(listingOf(ShareRecords::accountLinks(*data)), text);
                              });
}

// The device answers with the files and their paths in one reply. The account server gives ids
// only, so that branch makes a second request to the device and calls done after both.
void SharedViewModel::listLinkContent(SpaceListCompletion done) {
  if (deviceKeepsLinks()) {
    // The device knows its own links by code; the extraction code stays here.
    m_share.share->deviceLinks(QStringLiteral("info"), QJsonObject{{QStringLiteral("code"), m_code}},
                               [done = std::move(done)](std::optional<QJsonValue> data, const QString &text) {
                                 if (!data) return done(std::nullopt, text);
                                 done(listingOf(ShareRecords::deviceLinkContent(*data)), text);
                               });
    return;
  }
  // The second request needs the model's service, and the model may be destroyed before the first
  // reply; the QPointer is null in that case.
  QPointer<SharedViewModel> guard(this);
  m_share.share->accountLinkContent(
      m_code, m_password,
      [guard, done = std::move(done)](std::optional<QJsonValue> data, const QString &text) mutable {
        if (!data) return done(std::nullopt, text);
        FileRecords rows = ShareRecords::accountLinkContent(*data);
        // With no rows there is nothing to look up, so the empty listing is delivered at once. If
        // the model or its service is gone, the rows go out without paths.
        if (rows.isEmpty() || !guard || !guard->m_share.share) return done(listingOf(rows), text);
        // Where the files are, from the device, by their ids in row order.
        QList<qint64> ids;
        // The rows can be used without a null or id check, because accountLinkContent drops
        // entries that lack an fid.
        for (const FileAttributeInfoPtr &row : rows) ids.append(row->fid);
        // done is moved on to the second callback, which is why the enclosing lambda has to be
        // mutable.
        guard->m_share.share->fileDetailsById(
            ids,
            [rows, done = std::move(done)](std::optional<QJsonValue> details, const QString &detailText) {
              // If the paths cannot be had, the whole listing fails and the rows already decoded
              // are discarded.
              if (!details) return done(std::nullopt, detailText);
              // The captured list shares its records with the rows decoded above, so the paths
              // written here are in the listing delivered next.
              ShareRecords::joinDevicePaths(rows, *details);
              done(listingOf(rows), detailText);
            });
      });
}

void SharedViewModel::showListingFailure(const QString &text) {
  if (!text.isEmpty() && view()) view()->showToast(text);
  // Inside a share the rows on screen belong to the level left behind.
  if (!atTop()) emptyRows();
}

// ---- Entering ------------------------------------------------------------------------------

void SharedViewModel::enterFolderWithFileInfo(const FileAttributeInfo &row) {
  // Only a link row replaces the stored code and password; entering a folder inside a link leaves
  // them alone, so level 1 can be listed again on the way back.
  if (ShareRecords::isLink(row)) {
    m_code = *row.code;
    m_password = *row.password;
  }
  // From the list, a share or link is entered at level 1: it is named by its id.
  if (atTop()) m_sid = row.fid;
  // Must follow the assignments above: a listing started by the base reads m_sid, m_code and
  // m_password.
  PublicSpaceViewModel::enterFolderWithFileInfo(row);
  emit stripChanged();
}

void SharedViewModel::openFileWithFileInfo(const FileAttributeInfoPtr &file) {
  // fileType is optional, and an absent type never equals the shared type; such a file, like a
  // null one, goes on to the base class.
  if (file && file->fileType == ShareRecords::kSharedType) {
    enterFolderWithFileInfo(*file);
    return;
  }
  PublicSpaceViewModel::openFileWithFileInfo(file);
}

// ---- Strip and menu ------------------------------------------------------------------------

void SharedViewModel::reloadToolBar() {
  // The shared space has no tool bar of file buttons: its strip follows the
  // selection and the level.
  emit stripChanged();
}

MenuSpec SharedViewModel::getContextMenu() {
  // The rows at the top are shares and links, not files, so they get no file menu.
  if (atTop()) return {};
  return contextMenuOf(SpaceKind::Shared);
}

void SharedViewModel::copySelectedLink() {
  const QList<int> selected = selectedRows();
  // Checks the selection and the link again instead of relying on the button state, so a call at
  // another moment copies nothing.
  if (selected.size() != 1) return;
  const FileAttributeInfoPtr row = rows().fileInfo(selected.first());
  if (!ShareRecords::isLink(*row) || !m_share.clipboard) return;
  const QString center = facts() ? facts()->centerAddress() : QString();
  m_share.clipboard->setText(ShareRecords::spaceClipboardText(*row, center, deviceKeepsLinks()));
  if (view()) view()->showToast(QStringLiteral("复制成功"));
}

void SharedViewModel::deleteSelected() {
  FileRecords selected;
  // The records and the segment are taken before the question is asked. What is deleted is
  // therefore what was selected then, even if the selection or segment changes while the dialog is
  // open.
  for (int row : selectedRows()) selected.append(rows().fileInfo(row));
  if (selected.isEmpty() || !services().dialogs) return;
  QPointer<SharedViewModel> guard(this);
  const Segment segment = m_segment;
  services().dialogs->confirm(view() ? view()->anchor() : nullptr,
                              {QStringLiteral("删除分享"), QStringLiteral("确定删除分享？")},
                              [guard, selected, segment](int code) {
                                // Any answer other than kOk deletes nothing, and neither does an
                                // answer that arrives after the model is gone.
                                if (guard && code == IDialogs::kOk) guard->sendDelete(selected, segment);
                              });
}

// Works from the segment passed in, not from m_segment, which may have changed since the user was
// asked. Shares are deleted by id and links by code, so both lists are gathered and the switch
// uses one of them.
void SharedViewModel::sendDelete(const FileRecords &rows, Segment segment) {
  if (!m_share.share) return;
  QList<qint64> ids;
  QStringList codes;
  for (const FileAttributeInfoPtr &row : rows) {
    ids.append(row->fid);
    if (row->code) codes.append(*row->code);
  }
  QPointer<SharedViewModel> guard(this);
  // One handler serves all the delete requests. Success reads the list again from its first page;
  // a failure leaves the rows as they are and shows the text if there is one.
  const auto answered = [guard](bool ok, const QString &text) {
    if (!guard) return;
    if (ok) {
      guard->loadPage(0);
      return;
    }
    if (!text.isEmpty() && guard->view()) guard->view()->showToast(text);
  };
  switch (segment) {
    case Segment::Sent:
      m_share.share->deleteShares(ids, QStringLiteral("del"), answered);
      break;
    case Segment::Received:
      m_share.share->deleteShares(ids, QStringLiteral("quit"), answered);
      break;
    case Segment::Links:
      // The device takes the codes as an array under "code", whereas its "info" request in
      // listLinkContent takes a single string under the same key.
      if (deviceKeepsLinks()) {
        m_share.share->deviceLinks(QStringLiteral("delete"),
                                   QJsonObject{{QStringLiteral("code"), QJsonArray::fromStringList(codes)}},
                                   [answered](std::optional<QJsonValue> data, const QString &text) {
                                     // The device's reply has no separate success flag here:
                                     // having data at all counts as success, and its content is
                                     // not read.
                                     answered(data.has_value(), text);
                                   });
      } else {
        m_share.share->accountDeleteLinks(codes, answered);
      }
      break;
  }
}

// ---- Cells ---------------------------------------------------------------------------------

QString SharedViewModel::sizeText(int row) const {
  // At the top this column holds the sharing time instead of a size. A row without share data is
  // formatted from time 0.
  if (atTop()) {
    const SpaceRowShare *share = rows().share(row);
    return DateText::of(share ? share->createAt : 0);
  }
  const SpaceRow &r = rows().at(row);
  // Folders show a dash, and so does a file of zero length.
  if (r.length == 0 || rows().fileType(row) == kFolderType) return QStringLiteral("-");
  return FileUtils::getMemoySpaceFormat(r.length);
}

QString SharedViewModel::timeText(int row) const {
  // The third column is the expiry time at the top and the file's own time inside a share.
  if (atTop()) {
    const SpaceRowShare *share = rows().share(row);
    return DateText::of(share ? share->expiredAt : 0);
  }
  return DateText::of(rows().at(row).time);
}

QString SharedViewModel::iconName(int row) const {
  if (atTop()) return QStringLiteral("list_icon_folder");
  return PublicSpaceViewModel::iconName(row);
}

QStringList SharedViewModel::columnTitles() const {
  // The second and third titles must stay in step with sizeText and timeText, which switch their
  // meaning on the same atTop test.
  if (atTop())
    return {QStringLiteral("名称"), QStringLiteral("分享时间"), QStringLiteral("失效时间"), QString()};
  return {QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("更新时间"),
          QStringLiteral("   操作")};
}
