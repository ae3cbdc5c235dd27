#pragma once
// AddOfflineTaskWindow: the dialog "新建离线下载任务". A header with the title,
// the two tabs "种子下载" and "链接下载" (the kit's SegmentChooseView, 250
// wide, centred), then either the device's torrent files (icon, name, date,
// size; one row can be selected; a picture when there is none) or the link
// field, and at the bottom "本地种子…" (a torrent on this computer), "取消" and
// "确定". Its model is AddOfflineViewModel; the success notice is a sheet
// through IDialogs ("提示", "知道了"), after which the window closes.
//
// One window per process: the window registry's AddOfflineTask slot holds it;
// showing it again empties the link field and reloads the torrent list, the
// tab staying as it was.
//
// Threading: GUI thread.

#include "ui/model/offline/AddOfflineViewModel.h"
#include "ui/widgets/ShellWindow.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class SegmentChooseView;

class AddOfflineTaskWindow : public ShellWindow {
  Q_OBJECT
 public:
  AddOfflineTaskWindow(const offline::OfflineServices &services, WindowRegistryCore *registry);

  static RegisteredWindow *showRegistered(WindowRegistryCore &registry,
                                          const std::function<AddOfflineTaskWindow *()> &make);

  AddOfflineViewModel *viewModel() const { return m_vm; }
  SegmentChooseView *segments() const { return m_segments; }
  QTableWidget *btTableView() const { return m_table; }
  QLabel *emptyIconView() const { return m_empty; }
  QLineEdit *linkField() const { return m_link; }
  QPushButton *okBtn() const { return m_ok; }
  QPushButton *cancelBtn() const { return m_cancel; }
  QPushButton *localTorrentBtn() const { return m_local; }

  void didSelectSegment(int index);
  void okClicked();

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  void reloadTorrents();
  void reloadTab();
  void showNotice(const QString &notice);

  offline::OfflineServices m_services;
  AddOfflineViewModel *m_vm;
  SegmentChooseView *m_segments = nullptr;
  QTableWidget *m_table = nullptr;
  QLabel *m_empty = nullptr;
  QLineEdit *m_link = nullptr;
  QPushButton *m_ok = nullptr;
  QPushButton *m_cancel = nullptr;
  QPushButton *m_local = nullptr;
};
