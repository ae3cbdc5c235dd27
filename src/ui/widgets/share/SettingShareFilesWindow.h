#pragma once
// SettingShareFilesWindow: the share window ("SettingShareFiles"). It draws
// SettingShareFilesViewModel and forwards input:
//
//   header   the title (the link's title) and the two mode buttons,
//            "链接分享" (tag 1000) and "发给好友" (tag 1001; hidden unless the
//            files may be shared with users); hidden once a link exists;
//   body     Link: the validity choice (1, 7 or 14 days);
//            Users: the member tiles (SharedUserCollectionCell, five a row)
//            in a scroll area whose document is as high as the tiles placed;
//            Result: the link and its extraction code;
//   footer   "取消" and the main button (创建链接 / 分享 / 复制链接密码).
//
// One window per process in the registry's SettingShareFiles slot: opening
// it again for other files brings it forward with them (showFiles). Texts
// are toasts on the window; the view model's close request closes it.
//
// Threading: GUI thread.

#include "ui/model/Toasts.h"
#include "ui/model/share/SettingShareFilesViewModel.h"
#include "ui/widgets/ShellWindow.h"

#include <memory>

class AvatarLoader;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStackedWidget;
class SharedUserCollectionCell;

class SettingShareFilesWindow : public ShellWindow {
  Q_OBJECT
 public:
  static constexpr int kWidth = 460;
  static constexpr int kHeight = 400;

  // The window owns its view model; toasts outlive it.
  SettingShareFilesWindow(std::unique_ptr<SettingShareFilesViewModel> viewModel, IToasts *toasts,
                          WindowRegistryCore *registry);
  ~SettingShareFilesWindow() override;

  // Brings the registered window forward, or makes one with make, and shows
  // the files in it (Link mode, members asked again).
  static SettingShareFilesWindow *showFiles(WindowRegistryCore &registry,
                                            const std::function<SettingShareFilesWindow *()> &make,
                                            const FileRecords &files);

  SettingShareFilesViewModel *viewModel() const { return m_vm.get(); }
  // The parts the tests use.
  QWidget *headerView() const { return m_header; }
  QLabel *titleLabel() const { return m_title; }
  QRadioButton *linkBtn() const { return m_linkBtn; }
  QRadioButton *friendBtn() const { return m_friendBtn; }
  QRadioButton *validityButton(ShareValidity validity) const;
  QScrollArea *userlistScrollView() const { return m_userList; }
  QList<SharedUserCollectionCell *> tiles() const;
  QLineEdit *linkResultField() const { return m_linkField; }
  QLabel *linkCodeField() const { return m_codeField; }
  QPushButton *shareInnerBtn() const { return m_mainBtn; }
  QPushButton *cancelShareInnerBtn() const { return m_cancelBtn; }
  AvatarLoader *avatars() const { return m_avatars; }

 private:
  QWidget *buildHeader();
  QWidget *buildBody();
  QWidget *buildFooter();
  void render();
  void renderMembers();

  std::unique_ptr<SettingShareFilesViewModel> m_vm;
  IToasts *m_toasts;
  AvatarLoader *m_avatars;
  QWidget *m_header = nullptr;
  QLabel *m_title = nullptr;
  QRadioButton *m_linkBtn = nullptr;
  QRadioButton *m_friendBtn = nullptr;
  QStackedWidget *m_body = nullptr;
  QWidget *m_linkShareView = nullptr;
  QWidget *m_innerSharedView = nullptr;
  QWidget *m_linkSharedView = nullptr;
  QRadioButton *m_validity[3] = {nullptr, nullptr, nullptr};
  QScrollArea *m_userList = nullptr;
  QLabel *m_noMembers = nullptr;
  QLineEdit *m_linkField = nullptr;
  QLabel *m_codeField = nullptr;
  QPushButton *m_mainBtn = nullptr;
  QPushButton *m_cancelBtn = nullptr;
};
