/*
 * Lets the user pick a folder in a Qt dialog and asks access() whether the process may write to
 * it.
 */
#include "ui/widgets/settings/FileDialogFolderChooser.h"

#include <QFile>
#include <QFileDialog>

#include <unistd.h>

std::optional<QString> FileDialogFolderChooser::chooseFolder(QObject *anchor) {
  // An anchor that is null or not a widget gives a dialog without a parent window.
  auto *page = qobject_cast<QWidget *>(anchor);
  QFileDialog dialog(page ? page->window() : nullptr);
  dialog.setObjectName(QStringLiteral("downloadFolderDialog"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setWindowModality(Qt::WindowModal);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

bool FileDialogFolderChooser::isWritable(const QString &folder) const {
  return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}
