#pragma once
// IFolderChooser over the toolkit's folder dialog (folders only, one at a
// time, modal on the page's window) and access(W_OK).
//
// Threading: GUI thread.

#include "ui/model/settings/SettingsPorts.h"

class FileDialogFolderChooser : public IFolderChooser {
 public:
  std::optional<QString> chooseFolder(QObject *anchor) override;
  bool isWritable(const QString &folder) const override;
};
