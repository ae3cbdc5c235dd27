#pragma once
// OWDownloadViewModel: the app-download folder, where the device's offline
// download app keeps its finished downloads ("/sata/OWDownload/completed"),
// shown as a space of its own. Its tool bar is "任务列表" (the device's
// remote-support page in the web browser), download and delete; its menu is
// the public space's without sharing, whatever the user's public permission.
//
// Threading and ownership as PublicSpaceViewModel; the URL opener outlives
// the model.

#include "ui/model/space/PublicSpaceViewModel.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

class OWDownloadViewModel : public PublicSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRootPath = QStringLiteral("/sata/OWDownload/completed");
  static constexpr int kTaskListTag = 3003;

  // supportPage: the remote-support page's address with its "from" value.
  OWDownloadViewModel(SpaceServices services, IUrlOpener *opener, QUrl supportPage,
                      QObject *parent = nullptr);

  void reloadToolBar() override;
  MenuSpec getContextMenu() override;

  // The page for the current device, or nothing without a serial number and
  // a MAC address.
  std::optional<QUrl> remoteSupportUrl() const;
  // Opens it in the web browser; answers whether something was opened.
  bool baiduTaskList();
  // The tool-bar tags this space answers itself (3003), then the base's.
  bool performOwnTag(int tag);

 private:
  IUrlOpener *m_opener;
  QUrl m_supportPage;
};
