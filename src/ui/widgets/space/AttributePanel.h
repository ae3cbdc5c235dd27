#pragma once
// The attribute panels: AttributePanel for a file (icon, name, path, size,
// modification time) and AttributeFolderPanel for a folder (the same and the
// number of files and folders inside it, as the device counted them). Each
// opening makes a new window-modal panel on the file list's window; while it
// is up the home window's title buttons are hidden. The panels show what
// they are given and send nothing.
//
// ShellAttributePanels is the kit's IAttributePanels with them.
//
// Threading: GUI thread. Ownership: a panel deletes itself when closed.

#include "ui/model/WindowRegistryCore.h"
#include "ui/model/kit/ToolbarPorts.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

class AttributePanel : public QDialog {
  Q_OBJECT
 public:
  // folder: the folder panel, with the two counts.
  AttributePanel(bool folder, QWidget *parentWindow, WindowRegistryCore *registry);
  ~AttributePanel() override;

  void loadWithFileInfo(const FileAttributeInfo &info);
  // Shows the panel on its parent window.
  void begin();
  void closePanelAction();
  bool isFolderPanel() const { return m_folder; }

  QWidget *headerView = nullptr;
  QLabel *titleLabel = nullptr;
  QPushButton *cancelBtn = nullptr;
  QLabel *iconView = nullptr;
  QLabel *filenameLabel = nullptr;
  QLabel *fullnameLabel = nullptr;
  QLabel *sizeLabel = nullptr;
  QLabel *modifyDataLabel = nullptr;
  QLabel *fileNumLabel = nullptr;    // folder panel only
  QLabel *folderNumLabel = nullptr;  // folder panel only

 private:
  void setTitleButtonsShown(bool shown);
  void elideTexts();

  bool m_folder;
  QPointer<WindowRegistryCore> m_registry;
  bool m_buttonsHidden = false;
  QString m_name;
  QString m_path;
};

class ShellAttributePanels : public IAttributePanels {
 public:
  explicit ShellAttributePanels(WindowRegistryCore *registry) : m_registry(registry) {}
  void showFolderAttributes(QObject *anchor, const FileAttributeInfoPtr &folder) override;
  void showFileAttributes(QObject *anchor, const FileAttributeInfoPtr &file) override;
  // The panel shown last (none before the first).
  AttributePanel *lastPanel() const { return m_last; }

 private:
  void show(QObject *anchor, const FileAttributeInfoPtr &record, bool folder);

  QPointer<WindowRegistryCore> m_registry;
  QPointer<AttributePanel> m_last;
};
