#pragma once
// IFolderPicker over the registry's DirectoryBrowserWindow: a tree of the
// device's folders from the private space's root ("/"), each folder listed
// when it is first expanded. "确定" hands the selected folder (the root when
// none is selected) to the caller and closes the window; "新建文件夹" asks
// for a new folder inside the selected one; "取消" closes the window.
//
// Ownership: the picker is owned by its user; the window lives in the
// registry. Threading: GUI thread (listings complete on the main thread).

#include "ui/model/commands/CommandPorts.h"

#include <QPointer>
#include <QTreeWidget>

#include <functional>
#include <memory>

class NetworkFileManager;
class QWidget;
class WindowRegistryCore;

class DeviceFolderPicker : public IFolderPicker {
 public:
  DeviceFolderPicker(WindowRegistryCore *registry, std::shared_ptr<NetworkFileManager> files);

  bool pickFolder(QObject *anchor, FolderPickMode mode,
                  std::function<void(const FileAttributeInfoPtr &folder)> chosen,
                  std::function<void(const FileAttributeInfoPtr &folder)> newFolderIn) override;

  // The tree of the shown picker (none before the first pick).
  QTreeWidget *tree() const { return m_tree; }
  // What the buttons do.
  void confirm();
  void askNewFolder();
  void cancel();

 private:
  QWidget *makeContent(FolderPickMode mode);
  void listChildren(QTreeWidgetItem *item);
  FileAttributeInfoPtr selectedFolder() const;

  WindowRegistryCore *m_registry;
  std::shared_ptr<NetworkFileManager> m_files;
  QPointer<QTreeWidget> m_tree;
  std::function<void(const FileAttributeInfoPtr &)> m_chosen;
  std::function<void(const FileAttributeInfoPtr &)> m_newFolderIn;
};
