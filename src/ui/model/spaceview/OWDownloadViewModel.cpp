/*
 * Presents one fixed folder as a space and builds the web address behind its task-list button.
 * Listing and browsing come from the base class; only the tool bar, the menu and one tag differ. A
 * click on that tag goes from performOwnTag() through baiduTaskList() to remoteSupportUrl(), and
 * no page opens if any part of the address is missing.
 */
#include "ui/model/spaceview/OWDownloadViewModel.h"

#include "ui/model/spaceview/SpaceViewRules.h"

#include <QUrlQuery>

OWDownloadViewModel::OWDownloadViewModel(SpaceServices services, IUrlOpener *opener, QUrl supportPage,
                                         QObject *parent)
    : PublicSpaceViewModel(std::move(services), parent),
      m_opener(opener),
      m_supportPage(std::move(supportPage)) {
  setCurrentPath(kRootPath);
}

void OWDownloadViewModel::reloadToolBar() {
  showToolbar(SpaceViewRules::appDownloadToolbar(!selectedRows().isEmpty()));
}

MenuSpec OWDownloadViewModel::getContextMenu() {
  return contextMenuOf(SpaceKind::AppDownload);
}

std::optional<QUrl> OWDownloadViewModel::remoteSupportUrl() const {
  const std::optional<UserInfo> user = facts() ? facts()->user() : std::nullopt;
  // The values are optional and may also be empty; either case means no address.
  if (!user || !user->sn() || !user->deviceMac() || user->sn()->isEmpty() || user->deviceMac()->isEmpty())
    return std::nullopt;
  if (!m_supportPage.isValid() || m_supportPage.isEmpty()) return std::nullopt;
  // The device's texts are values, never part of the address: encoded.
  QUrl url = m_supportPage;
  // Starting from the page's own query keeps the items it already has.
  QUrlQuery query(url);
  // Encoding first keeps a separator inside the value: "a&b" goes in as "a%26b" and cannot start
  // another item.
  query.addQueryItem(QStringLiteral("sn"), QString::fromLatin1(QUrl::toPercentEncoding(*user->sn())));
  query.addQueryItem(QStringLiteral("mac"), QString::fromLatin1(QUrl::toPercentEncoding(*user->deviceMac())));
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

bool OWDownloadViewModel::baiduTaskList() {
  const std::optional<QUrl> url = remoteSupportUrl();
  return url && m_opener && m_opener->openUrl(*url);
}

bool OWDownloadViewModel::performOwnTag(int tag) {
  if (tag == kTaskListTag) {
    // The tag counts as handled even when nothing could be opened.
    baiduTaskList();
    return true;
  }
  return performTag(tag);
}
