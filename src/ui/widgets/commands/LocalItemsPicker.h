#pragma once
// IFilePicker on the desktop. The platform's file dialog picks either files or
// folders, never both in one selection, so the picker is a small window-modal
// dialog of its own: the local file tree (hidden files shown, links not
// followed into), several rows at once, "上传" and "取消". It opens on the
// anchor's window (else the active window) and answers after it closes.
//
// Threading: GUI thread. Ownership: each dialog deletes itself when closed.

#include "ui/model/commands/CommandPorts.h"

#include <QDialog>
#include <QPointer>

class QFileSystemModel;
class QTreeView;

// The dialog itself (tests drive it directly).
class LocalItemsDialog : public QDialog {
  Q_OBJECT

 public:
  LocalItemsDialog(const QString &startFolder, QWidget *parent = nullptr);

  // The absolute paths of the selected rows, in the tree's order.
  QStringList selectedPaths() const;
  // Selects the rows of these paths (those the tree has loaded).
  void selectPaths(const QStringList &paths);
  QFileSystemModel *model() const { return m_model; }

 private:
  QFileSystemModel *m_model;
  QTreeView *m_tree;
};

class LocalItemsPicker : public IFilePicker {
 public:
  // startFolder empty: the user's home folder.
  explicit LocalItemsPicker(QString startFolder = QString());

  void pickLocalItems(QObject *anchor, std::function<void(QStringList paths)> done) override;

  // The dialog currently open, if any (tests).
  LocalItemsDialog *openDialog() const { return m_open; }

 private:
  QString m_startFolder;
  QPointer<LocalItemsDialog> m_open;
};
