#pragma once
// OffineTaskDetailDialog: the files of one qBittorrent download, opened
// window-modal over the task list (open()). A header with the task's icon,
// name and size, the select-all box, one row per file (check box, icon,
// name, size), and "保存" and "关闭". Its model is
// OffineTaskDetailListViewModel: the files load when the dialog is made;
// saving writes the changed priorities and the dialog closes 2 s after a
// successful save; "关闭" closes it at once.
//
// Threading: GUI thread.

#include "ui/model/offline/OffineTaskDetailListViewModel.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

class OffineTaskDetailDialog : public QDialog {
  Q_OBJECT
 public:
  OffineTaskDetailDialog(const offline::OfflineServices &services, const Aria2DownloadItem &element,
                         QWidget *parent = nullptr);

  OffineTaskDetailListViewModel *viewModel() const { return m_vm; }
  QTableWidget *table() const { return m_table; }
  QCheckBox *allSelectBtn() const { return m_all; }
  QPushButton *saveButton() const { return m_save; }
  QPushButton *closeButton() const { return m_close; }
  QLabel *titleLabel() const { return m_title; }

 private:
  void reloadRows();

  OffineTaskDetailListViewModel *m_vm;
  QLabel *m_title = nullptr;
  QTableWidget *m_table = nullptr;
  QCheckBox *m_all = nullptr;
  QPushButton *m_save = nullptr;
  QPushButton *m_close = nullptr;
  bool m_filling = false;
};
