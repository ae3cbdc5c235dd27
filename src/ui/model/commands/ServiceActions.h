#pragma once
// ServiceActions: the tool-bar buttons of the spaces that deal with the Baidu
// netdisk, offline downloads and fast folders (tags 3001, 3003, 3004, 2015,
// 2016 and 2026; performTag).
//
// - newBaiduFolder: the new-folder sheet for the Baidu netdisk in the current
//   folder (the kit's ToolbarManager for the space, from the file commands).
// - baiduTaskList, creatOffine, offineList: the registered service window;
//   the Baidu task list is the device's own on firmware that runs the tasks
//   itself (ICommandDevice::baiduNeedsDeviceUnbind), the netdisk's otherwise.
// - removeFastFile: the removal flow for the last selected row's path (an
//   empty path without a selection), by the kit's ToolbarManager.
// - baiduUnbund: "确定解绑当前百度账号吗？"; on OK, a multi-user Baidu app is
//   unbound on the device (waiting panel, then "解绑百度网盘成功！" or the
//   device's message); otherwise the account server forgets the binding and,
//   on firmware that asks for it, the device's own unbinding follows (its
//   answer not awaited). The waiting panel and the success go to the space's
//   page (the home screen when the page is gone); a failure goes to the home
//   screen, which outlives the space; without a home screen it is dropped.
//
// Threading: main thread. The services outlive it.

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/commands/CommandPorts.h"

#include <QObject>
#include <QPointer>

#include <functional>

class PrivateSpaceViewModel;
class FileCommands;

struct ServiceActionServices {
  ICommandDevice *device = nullptr;
  IServiceWindows *windows = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  // The home screen's child container (feedback of the unbinding); null
  // when there is no home screen.
  std::function<QObject *()> homeContainer;
  // A Baidu unbinding succeeded (onDevice: the multi-user app's); the Baidu
  // page clears the cookies and checks the binding again.
  std::function<void(bool onDevice)> baiduUnbound;
};

class ServiceActions : public QObject {
  Q_OBJECT

 public:
  static constexpr int kNewBaiduFolderTag = 3001;
  static constexpr int kBaiduTaskListTag = 3003;
  static constexpr int kBaiduUnbindTag = 3004;
  static constexpr int kNewOfflineTaskTag = 2015;
  static constexpr int kOfflineTaskListTag = 2016;
  static constexpr int kRemoveFastFolderTag = 2026;

  // commands gives the kit's dialogs of the space (toolbarManager).
  ServiceActions(ServiceActionServices services, PrivateSpaceViewModel *space, FileCommands *commands,
                 QObject *parent = nullptr);

  // Runs the button's action; false for a tag that is not one of these.
  bool performTag(int tag);

  void newBaiduFolder();
  void baiduTaskList();
  void creatOffine();
  void offineList();
  void removeFastFile();
  void baiduUnbund();
  // The unbinding without the question.
  void unbindBaiduAccount();
  void doMultiUnbind();

 private:
  QObject *pageAnchor() const;
  void pageToast(const QString &text);
  void homeToast(const QString &text);

  ServiceActionServices m_services;
  QPointer<PrivateSpaceViewModel> m_space;
  QPointer<FileCommands> m_commands;
};
