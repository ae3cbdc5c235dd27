#pragma once
// IFilePicker on the desktop. The platform's file dialog picks either files or
// folders, never both in one selection, so the picker is a small window-modal
// dialog of its own: the local file tree (hidden files left out, links not
// followed into), several rows at once, "上传" and "取消", with the usual
// places beside it (the home folder, its desktop, documents, downloads,
// pictures, music and videos folders, mounted disks and the file system's
// root): a click on one shows its tree. Sizes and dates are written as the
// client's file lists write them, kinds the Chinese way, whatever the
// system's locale. It opens on the anchor's window
// (else the active window), on the folder of the last pick (the start folder
// before any), and answers after it closes.
//
// Threading: GUI thread. Ownership: each dialog deletes itself when closed.

#include "ui/model/commands/CommandPorts.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QFileSystemModel;
class QListWidget;
class QTreeView;

// A place the picker offers beside its tree.
struct LocalPlace {
  QString name;
  QString path;
  bool operator==(const LocalPlace &) const = default;
};

// The dialog itself (tests drive it directly).
class LocalItemsDialog : public QDialog {
  Q_OBJECT

 public:
  // The tree starts at the home folder (the file system's root when the
  // start folder lies elsewhere), opened down to the start folder.
  LocalItemsDialog(const QString &startFolder, QWidget *parent = nullptr);

  // The absolute paths of the selected rows, in the tree's order.
  QStringList selectedPaths() const;
  // Selects the rows of these paths (those the tree has loaded).
  void selectPaths(const QStringList &paths);
  QFileSystemModel *model() const { return m_model; }
  // The folder the tree was opened at.
  QString currentFolder() const;
  // The folder at the top of the tree.
  QString rootFolder() const;
  // The places beside the tree, in their order, and a click on one.
  const QList<LocalPlace> &places() const { return m_places; }
  void openPlace(int index);

  // The usual places of this machine: those of the standard folders that
  // exist (home first), the disks mounted as desktops mount them
  // (/media/<user>/<disk>, /run/media/<user>/<disk>, /mnt/<disk>), and the
  // file system's root.
  static QList<LocalPlace> usualPlaces();

 private:
  void showRoot(const QString &folder);

  QFileSystemModel *m_model;
  QTreeView *m_tree;
  QListWidget *m_placeList;
  QList<LocalPlace> m_places;
};

class LocalItemsPicker : public IFilePicker {
 public:
  // startFolder empty: the user's home folder.
  explicit LocalItemsPicker(QString startFolder = QString());

  void pickLocalItems(QObject *anchor, std::function<void(QStringList paths)> done) override;

  // The dialog currently open, if any (tests).
  LocalItemsDialog *openDialog() const { return m_open; }

 private:
  // The folder of the last pick once there was one; shared with the open
  // dialog, which may outlive the picker.
  std::shared_ptr<QString> m_startFolder;
  QPointer<LocalItemsDialog> m_open;
};
