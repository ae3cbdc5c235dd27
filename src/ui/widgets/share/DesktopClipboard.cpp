/*
 * Replaces the contents of the desktop clipboard with the given text, or does nothing without one.
 */
#include "ui/widgets/share/DesktopClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void DesktopClipboard::setText(const QString &text) {
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  clipboard->clear();
  clipboard->setText(text);
}
