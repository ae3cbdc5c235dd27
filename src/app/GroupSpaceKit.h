#pragma once
// The group spaces' kit: the group-space screen (GroupSpaceScreen, made
// through the spaces' kit so that inside a group it has the file commands of
// every space) and the ports behind it: the device's group-space requests
// over the session's system manager, the kit's sheets of a new, renamed or
// deleted group, and the member screens with the account server's users of
// the device (in local mode the device's own users). install gives the home window's child factory the maker
// of HomeChild::GroupSpace, whose entry is the home screen's group screen.
//
// Ownership: the factory keeps the kit until every screen it made is gone.
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "ui/model/group/NetworkGroupSpaceService.h"
#include "ui/model/kit/NetworkToolbarRequests.h"
#include "ui/model/settings/users/NetworkUserSettings.h"
#include "ui/model/share/NetworkShareService.h"

#include <memory>

class HomeChildFactory;
class HomeSpaceKit;
class IGroupMemberScreens;

class GroupSpaceKit {
 public:
  static GroupSpaceKit &install(HomeChildFactory &factory, const SessionServices &services,
                                HomeSpaceKit &spaces);

  explicit GroupSpaceKit(const SessionServices &services);
  ~GroupSpaceKit();

 private:
  SessionServices m_services;
  NetworkGroupSpaceService m_groups;
  NetworkAccountUsers m_accountUsers;
  NetworkDeviceUsers m_deviceUsers;  // local mode's users of the device
  NetworkToolbarRequests m_requests;
  std::unique_ptr<IGroupMemberScreens> m_memberScreens;
};
