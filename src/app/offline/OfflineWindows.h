#pragma once
// The offline-download windows of one session, as the spaces' ServiceActions
// ask for them (IServiceWindows): "新建下载任务" brings the add dialog forward,
// "任务列表" the task list, each made once and kept in its window-registry
// slot. The windows hold this session's adapters (the back ends, the device
// files, the local picker), so they never outlive what they use; a window
// left in its slot by an earlier session is dropped and made anew, so a new
// sign-in starts with an empty list, then fetches. The Baidu task lists
// are not among these windows: asking for them does nothing here.
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "ui/model/commands/CommandPorts.h"
#include "ui/model/offline/OfflinePorts.h"

#include <memory>

class OfflineWindows : public IServiceWindows {
 public:
  explicit OfflineWindows(const SessionServices &services);
  ~OfflineWindows() override;

  void showRegisteredWindow(ServiceWindow window) override;

  // The ports the windows are made with.
  offline::OfflineServices services() const;

 private:
  struct Backends;
  SessionServices m_session;
  std::shared_ptr<Backends> m_backends;
};
