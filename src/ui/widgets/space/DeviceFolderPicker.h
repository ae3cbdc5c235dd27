#pragma once
// The device folder picker as the file commands' IFolderPicker: it owns the
// picker's DirectoryBrowserViewModel and its item model and, for each pick,
// sets the model up for the mode and shows it in the registry's one
// DirectoryBrowserWindow (made when missing).
//
// DirectoryBrowserView: the picker's screen in that window: the mode's title,
// the tree of spaces and folders (a QTreeView over DirectoryTreeItemModel,
// each row listed when it is expanded), and the button bar: "新建文件夹" (the
// mode's new-folder button), "取消" (closes, no callback) and the mode's OK
// button. The view model's selection is the truth the tree mirrors: a row it
// refuses is not selected.
//
// Ownership: the picker is owned by its user (the spaces' kit); the window
// lives in the registry and deletes an earlier view when it gets a new one.
// Threading: GUI thread.

#include "ui/model/commands/CommandPorts.h"
#include "ui/model/spaceview/DirectoryBrowserViewModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class DirectoryTreeItemModel;
class QLabel;
class QPushButton;
class QTreeView;
class WindowRegistryCore;

class DirectoryBrowserView : public QWidget {
  Q_OBJECT
 public:
  DirectoryBrowserView(DirectoryBrowserViewModel *viewModel, DirectoryTreeItemModel *items,
                       QWidget *parent = nullptr);

  DirectoryBrowserViewModel *viewModel() const { return m_viewModel; }
  QTreeView *treeView() const { return m_tree; }
  QLabel *titleLabel() const { return m_title; }
  QPushButton *okBtn() const { return m_ok; }
  QPushButton *closeBtn() const { return m_newFolder; }
  QPushButton *cancelBtn() const { return m_cancel; }

 private:
  void showTexts();
  void showSelection();
  void selectionMade();

  QPointer<DirectoryBrowserViewModel> m_viewModel;
  DirectoryTreeItemModel *m_items;
  QLabel *m_title;
  QTreeView *m_tree;
  QPushButton *m_newFolder;
  QPushButton *m_cancel;
  QPushButton *m_ok;
  bool m_syncing = false;
};

class DeviceFolderPicker : public IFolderPicker {
 public:
  DeviceFolderPicker(WindowRegistryCore *registry, DirectoryBrowserViewModel::Services services);
  ~DeviceFolderPicker() override;

  bool pickFolder(QObject *anchor, FolderPickMode mode,
                  std::function<void(const FileAttributeInfoPtr &folder)> chosen,
                  std::function<void(const FileAttributeInfoPtr &folder)> newFolderIn) override;

  DirectoryBrowserViewModel *viewModel() const { return m_viewModel.get(); }
  DirectoryTreeItemModel *itemModel() const { return m_items; }
  // The picker's screen while it is in the window (none before the first pick).
  DirectoryBrowserView *view() const { return m_view; }

 private:
  WindowRegistryCore *m_registry;
  std::unique_ptr<DirectoryBrowserViewModel> m_viewModel;
  DirectoryTreeItemModel *m_items;  // child of the view model
  QPointer<DirectoryBrowserView> m_view;
};
