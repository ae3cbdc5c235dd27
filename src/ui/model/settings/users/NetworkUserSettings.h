#pragma once
// The user pages' ports over the landed managers: the system manager of the
// session (none before a device sign-in: every request answers nothing with
// "请求异常") and the account-server client. Thin adapters: every request and
// text is the manager's own. The space read, which blocks in the manager,
// runs on the executor's background pool and answers on the GUI thread.
//
// Threading: GUI thread.

#include "ui/model/settings/users/UserSettingsPorts.h"

#include <QObject>

#include <memory>

class IExecutor;
class NetworkSystemManager;

class NetworkDeviceUsers : public IDeviceUsers {
 public:
  NetworkDeviceUsers(std::shared_ptr<NetworkSystemManager> system, IExecutor *executor);

  void users(UsersDone done) override;
  void space(const QString &userName, SpaceDone done) override;
  void permissions(const QString &userName, const QStringList &permNames, ReplyDone done) override;
  void setPermission(const QString &cmd, const QString &perm, const QString &userName,
                     const QString &permName, ReplyDone done) override;
  void sambaGuest(ReplyDone done) override;

 private:
  std::shared_ptr<NetworkSystemManager> m_system;
  IExecutor *m_executor;
  QObject m_context;  // answers of the space read are dropped once this goes
};

class NetworkUserAccounts : public IUserAccounts {
 public:
  void setRemark(const QString &remark, const QString &uid, DataDone done) override;
  void terminalLimit(const QString &uid, const QString &sn, DataDone done) override;
  void terminals(const QString &uid, const QString &sn, DataDone done) override;
  void removeTerminal(const QString &uid, const QString &sn, const QString &terminalId,
                      DataDone done) override;
  void inviteCode(const QString &token, const QString &sn, DataDone done) override;
};
