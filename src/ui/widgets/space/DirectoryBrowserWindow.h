#pragma once
// The device folder picker's window ("DirectoryBrowser"): a ShellWindow in
// the registry slot DirectoryBrowser that carries the picker's screen.
// Callers take the registered window when there is one and make it
// otherwise (obtain), then set it up for their mode and show it; the slot
// is never emptied, so every later use gets the same window.
//
// DirectoryTableCellView: the cell of the picker's folder tree: a folder
// icon and the folder's name.
//
// Threading: GUI thread.

#include "ui/model/spaceview/DirectoryTreeNodeModel.h"
#include "ui/widgets/ShellWindow.h"

#include <QPointer>

class QLabel;

class DirectoryBrowserWindow : public ShellWindow {
  Q_OBJECT
 public:
  explicit DirectoryBrowserWindow(WindowRegistryCore *registry);

  // The registered picker window, or a new one (registered).
  static DirectoryBrowserWindow *obtain(WindowRegistryCore *registry);

  // The picker's screen for the current use (replaces the previous one,
  // which is deleted).
  void setContentView(QWidget *content);
  QWidget *contentView() const { return m_content; }

 private:
  QPointer<QWidget> m_content;
};

class DirectoryTableCellView : public QWidget {
  Q_OBJECT
 public:
  explicit DirectoryTableCellView(QWidget *parent = nullptr);
  void setNode(const DirectoryTreeNodeModel &node);
  QLabel *textField() const { return m_text; }

 private:
  QLabel *m_icon;
  QLabel *m_text;
};
