#pragma once
// OffineViewModel: the device folder into which offline downloads are saved
// ("/sata/download/complete/"), shown as a space of its own. Its tool bar is
// "新建下载任务" (tag 2015, the add dialog) and "任务列表" (tag 2016, the task
// list), which the screen hands to ServiceActions, rebuilt after a failed
// listing too; its menu is the file menu without sharing.
//
// Threading and ownership as PrivateSpaceViewModel.

#include "ui/model/space/PrivateSpaceViewModel.h"

class OffineViewModel : public PrivateSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRootPath = QStringLiteral("/sata/download/complete/");

  explicit OffineViewModel(SpaceServices services, QObject *parent = nullptr);

  void reloadToolBar() override;
  MenuSpec getContextMenu() override;

 protected:
  // The tool bar is the only road to the add dialog and the task list.
  bool rebuildsBarsOnFailedListing() const override { return true; }
};
