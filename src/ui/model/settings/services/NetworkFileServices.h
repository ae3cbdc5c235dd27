#pragma once
// The file-service pages' device port over the session's system manager and
// the safe box's manager (none before a device sign-in: every request
// answers at once with "请求异常"). Thin forwards: every request and text is
// the manager's own.
//
// Threading: GUI thread.

#include "ui/model/settings/services/FileServicePorts.h"

#include <memory>

class NetworkOthersManager;
class NetworkSystemManager;

class NetworkFileServices : public IFileServiceDevice {
 public:
  NetworkFileServices(std::shared_ptr<NetworkSystemManager> system,
                      std::shared_ptr<NetworkOthersManager> others)
      : m_system(std::move(system)), m_others(std::move(others)) {}

  void appStat(const QString &pack, Done done) override;
  void switchApp(const QString &pack, const QString &stat, Done done) override;
  void sambaGuest(int option, Done done) override;
  void sambaScan(int option, Done done) override;
  void readSambaFolders(Done done) override;
  void writeSambaFolders(bool offDownload, bool usb, bool appDownload, Done done) override;
  void lanAccount(Done done) override;
  void setLanPassword(const QString &password, Done done) override;
  void safeBoxStatus(Done done) override;

 private:
  std::shared_ptr<NetworkSystemManager> m_system;
  std::shared_ptr<NetworkOthersManager> m_others;
};
