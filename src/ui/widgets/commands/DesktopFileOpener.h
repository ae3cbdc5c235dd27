#pragma once
// IFileOpener on the desktop: QDesktopServices hands a local file to the
// program the desktop associates with it (xdg-open on Linux). Only existing
// regular files are handed over.
//
// Threading: GUI thread.

#include "ui/model/commands/CommandPorts.h"

class DesktopFileOpener : public IFileOpener {
 public:
  bool openLocalFile(const QString &path) override;
};
