/*
 * Installs the maker of the group-space screen and holds the services that screen works with. The
 * screen is built through HomeSpaceKit::makeSpaceScreen, which supplies the file commands, and
 * this kit adds the group requests and the member screens.
 */
#include "app/GroupSpaceKit.h"

#include "app/HomeSpaceKit.h"
#include "ui/widgets/group/GroupMemberDialogs.h"
#include "ui/widgets/group/GroupSpaceScreen.h"
#include "ui/widgets/home/HomeChildFactory.h"

GroupSpaceKit &GroupSpaceKit::install(HomeChildFactory &factory, const SessionServices &services,
                                      HomeSpaceKit &spaces) {
  // The factory owns the kit, so the maker may hold it by reference; spaces is held the same way
  // and must live as long.
  GroupSpaceKit &kit = factory.keep(std::make_unique<GroupSpaceKit>(services));
  factory.setMaker(HomeChild::GroupSpace, [&kit, &spaces](QWidget *parent) {
    // Filled by the inner lambda, which runs before makeSpaceScreen returns, so capturing it by
    // reference is sound and it is set when used below.
    GroupSpaceScreen *made = nullptr;
    HomeChildEntry entry = spaces.makeSpaceScreen(
        parent, [&kit, &made](SpaceServices space, SpaceScreenServices screen, QWidget *into) {
          GroupSpaceViewModel::Services group;
          group.groups = &kit.m_groups;
          group.members = kit.m_memberScreens.get();
          group.toolbar.requests = &kit.m_requests;
          group.toolbar.dialogs = kit.m_services.dialogs;
          group.toolbar.toasts = kit.m_services.toasts;
          made = new GroupSpaceScreen(std::make_unique<GroupSpaceViewModel>(std::move(space), group),
                                      std::move(screen), into);
          return made;
        });
    made->setObjectName(HomeChildNames::className(HomeChild::GroupSpace));
    entry.group = made;
    return entry;
  });
  return kit;
}

GroupSpaceKit::GroupSpaceKit(const SessionServices &services)
    : m_services(services), m_groups(services.system), m_deviceUsers(services.system, services.executor) {
  // Built last because it takes the addresses of members that must already exist.
  m_memberScreens = std::make_unique<GroupMemberScreens>(
      GroupMemberServices{&m_groups, &m_accountUsers, services.session, services.toasts, services.dialogs,
                          services.scheduler, &m_deviceUsers});
}

// Defined here because the header only declares IGroupMemberScreens, and destroying the unique
// pointer needs the full type.
GroupSpaceKit::~GroupSpaceKit() = default;
