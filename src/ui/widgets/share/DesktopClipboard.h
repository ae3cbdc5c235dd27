#pragma once
// The general clipboard of the desktop session as IClipboard.
//
// Threading: GUI thread.

#include "ui/model/share/SharePorts.h"

class DesktopClipboard : public IClipboard {
 public:
  void setText(const QString &text) override;
};
