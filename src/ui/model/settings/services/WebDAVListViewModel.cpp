/*
 * Fills the shared file-service page with the WebDAV parts: the base class gets the service key
 * and the row numbers of the switch and the account, while the rows and the help text come from
 * SambaListViewModel, looked up with the stored name.
 */
#include "ui/model/settings/services/WebDAVListViewModel.h"

WebDAVListViewModel::WebDAVListViewModel(FileServiceServices services, QObject *parent)
    : FileServicePageModel(services, QStringLiteral("webdav"), static_cast<int>(WebDAVListModelItem::Service),
                           static_cast<int>(WebDAVListModelItem::Account), parent) {
  m_rows = SambaListViewModel::loadWebDAVArray(storedName());
}

void WebDAVListViewModel::load() {
  readAccount();
  readService();
}

QString WebDAVListViewModel::helpDetail() const {
  return SambaListViewModel::webDAVHelpText(storedName(), deviceIP());
}

void WebDAVListViewModel::tapRow(int index) {
  if (webDAVListModelItemOf(index) == WebDAVListModelItem::Password) openPassword();
}

void WebDAVListViewModel::switchRow(int index) {
  if (webDAVListModelItemOf(index) == WebDAVListModelItem::Service) switchService();
}
