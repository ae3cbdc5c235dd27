#pragma once
// IFilePicker on the desktop. The platform's file dialog picks either files or
// folders, never both in one selection, so the picker is a small window-modal
// dialog of its own: the local file tree (hidden files left out, links not
// followed into), several rows at once, "上传" and "取消", with the usual
// places beside it (the home folder, its desktop, documents, downloads,
// pictures, music and videos folders, mounted disks and the file system's
// root): a click on one shows its tree. The disks join the places when a
// read off the GUI thread answers (MountedDisks). Sizes and dates are written
// as the client's file lists write them, kinds the Chinese way, whatever the
// system's locale. It opens on the anchor's window (else the active window),
// on the folder of the last pick (the start folder before any), and answers
// after it closes.
//
// Threading: GUI thread. Ownership: each dialog deletes itself when closed.

#include "ui/model/commands/CommandPorts.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class IExecutor;
class QFileSystemModel;
class QListWidget;
class QTreeView;

// A place the picker offers beside its tree.
struct LocalPlace {
  QString name;
  QString path;
  bool operator==(const LocalPlace &) const = default;
};

// The disks mounted where desktops mount them (/media/<user>/<disk>,
// /run/media/<user>/<disk>, /mnt/<disk>), read off the GUI thread: the read
// stats every mount, and a stale network mount hangs it. One read at a time:
// a read asked for while one is under way takes that one's answer, so a hung
// mount holds one worker of the pool, not one per opening of the picker.
// Copies share their reads.
//
// Threading: read() on the GUI thread; the reader runs on the executor's
// background pool; answers come on the GUI thread, never inside read().
class MountedDisks {
 public:
  using Reader = std::function<QList<LocalPlace>()>;

  // executor null: processExecutor() (it must outlive every read); reader
  // null: readThisMachine.
  explicit MountedDisks(IExecutor *executor = nullptr, Reader reader = {});

  // Hands done the disks later, unless context is gone by then.
  void read(QObject *context, std::function<void(QList<LocalPlace>)> done);

  // This machine's disks, in the order of its mount table. Blocks while a
  // mount does not answer: never on the GUI thread.
  static QList<LocalPlace> readThisMachine();

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// The dialog itself (tests drive it directly).
class LocalItemsDialog : public QDialog {
  Q_OBJECT

 public:
  // The tree starts at the home folder (the file system's root when the
  // start folder lies elsewhere), opened down to the start folder. The
  // mounted disks come from disks.
  LocalItemsDialog(const QString &startFolder, QWidget *parent = nullptr,
                   MountedDisks disks = MountedDisks());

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

  // The places the dialog opens with: those of the standard folders that
  // exist (home first) and the file system's root. The mounted disks join
  // before the root when their read answers.
  static QList<LocalPlace> folderPlaces();

 private:
  void showRoot(const QString &folder);
  void addPlace(const LocalPlace &place, int row);

  QFileSystemModel *m_model;
  QTreeView *m_tree;
  QListWidget *m_placeList;
  QList<LocalPlace> m_places;
};

class LocalItemsPicker : public IFilePicker {
 public:
  // startFolder empty: the user's home folder. Every dialog reads its disks
  // through disks.
  explicit LocalItemsPicker(QString startFolder = QString(), MountedDisks disks = MountedDisks());

  void pickLocalItems(QObject *anchor, std::function<void(QStringList paths)> done) override;

  // The dialog currently open, if any (tests).
  LocalItemsDialog *openDialog() const { return m_open; }

 private:
  // The folder of the last pick once there was one; shared with the open
  // dialog, which may outlive the picker.
  std::shared_ptr<QString> m_startFolder;
  MountedDisks m_disks;
  QPointer<LocalItemsDialog> m_open;
};
