#pragma once
// WebDAVListViewModel: the WebDAV page: the service switch, the port, the
// LAN account's name, the password row and the help block
// (SambaListViewModel's WebDAV rows).
//
// load() reads the account and the service; getWebDAVStat() reads the
// service again (each time the tool is chosen). The password row opens the
// LAN sheet whatever the service's state (in local mode the notice); the
// other rows do nothing when clicked.
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/services/FileServicePageModel.h"

class WebDAVListViewModel : public FileServicePageModel {
  Q_OBJECT
 public:
  explicit WebDAVListViewModel(FileServiceServices services, QObject *parent = nullptr);

  void load();
  void getWebDAVStat() { readService(); }

  QString helpDetail() const override;
  QString helpUser() const override { return QString(); }
  void tapRow(int index) override;

 protected:
  void switchRow(int index) override;
};
