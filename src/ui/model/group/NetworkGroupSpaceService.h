#pragma once
// IGroupSpaceService over the session's system manager: one-line forwards
// with the method "group_space"; every request and text is the manager's
// own. Without a system manager (no device sign-in) a request fails at once
// with an empty text.

#include "ui/model/group/GroupSpacePorts.h"

#include <memory>

class NetworkSystemManager;

class NetworkGroupSpaceService : public IGroupSpaceService {
 public:
  explicit NetworkGroupSpaceService(std::shared_ptr<NetworkSystemManager> system);

  void groupSpaces(GroupDataDone done) override;
  void members(qint64 gid, GroupDataDone done) override;
  void addMembers(qint64 gid, const QStringList &userNames, GroupDataDone done) override;
  void removeMember(qint64 gid, const QString &userName, GroupDataDone done) override;
  void setMemberPerm(qint64 gid, const QString &userName, const QString &perm, GroupDataDone done) override;
  void handOver(qint64 gid, const QString &toUser, GroupDataDone done) override;

 private:
  std::shared_ptr<NetworkSystemManager> m_system;
};
