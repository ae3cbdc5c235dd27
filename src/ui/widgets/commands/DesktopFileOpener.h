#pragma once
// IFileOpener on the desktop: QDesktopServices hands a local file to the
// program the desktop associates with it (xdg-open on Linux). Only existing
// regular files are handed over, and never one whose opening would run code:
// a launcher, script or program by its suffix, or any file with an execute
// permission bit.
//
// Threading: GUI thread.

#include "ui/model/commands/CommandPorts.h"

class DesktopFileOpener : public IFileOpener {
 public:
  // Whether opening the file could run code (refused).
  static bool refusesToOpen(const QString &path);

  bool openLocalFile(const QString &path) override;
};
