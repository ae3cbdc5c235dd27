#pragma once
// PublicSpaceViewModel: the public space, the folder tree every user of the
// device shares, and the base of the spaces built on it (app downloads, USB
// disks, Baidu netdisk, group spaces, safe box, shares).
//
// Its tool bar and menu follow the user's public permission: 1 (read and
// write) gets the full set, anything else the read-only set. Each tool-bar
// rebuild asks the device for the permission again; when rebuilds overlap,
// only the newest request's answer draws the tool bar, with the selection
// current at that moment. The menu uses the permission the last refresh
// stored. Listing, history and selection are the base's.

#include "ui/model/space/PrivateSpaceViewModel.h"

class PublicSpaceViewModel : public PrivateSpaceViewModel {
  Q_OBJECT

 public:
  using PrivateSpaceViewModel::PrivateSpaceViewModel;

  void reloadToolBar() override;
  MenuSpec getContextMenu() override;

 private:
  quint64 m_permissionRound = 0;
};
