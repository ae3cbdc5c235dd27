#pragma once
// The fakes the settings window is built with (the session, settings, cache,
// clipboard, sheets, toasts, clock, members, account server, device flows,
// safe box and wired interfaces), and the signed-in viewer: uid "1000", token "tok", device
// address "192.168.1.20" and MAC "02:00:00:00:00:01".

#include "fakes/FakeDeviceSettingsPorts.h"
#include "fakes/FakeSafeBoxPorts.h"
#include "fakes/FakeSettingsPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/FakeUserSettingsPorts.h"
#include "fakes/FakeWirePorts.h"
#include "ui/model/settings/device/DeviceExitFlows.h"
#include "ui/model/settings/window/SettingAppAndSysViewModel.h"

#include <memory>

namespace windowfakes {

class SettingsWindowFixture : public ::testing::Test {
 protected:
  SettingsWindowFixture() { signIn(1, QStringLiteral("DEMO00000001")); }
  void signIn(int admin, const QString &sn) {
    UserInfo info;
    info.setAdmin(admin);
    info.setUid(QStringLiteral("1000"));
    info.setSn(sn);
    info.setAccess_token(QStringLiteral("tok"));
    info.setDeviceIP(QStringLiteral("192.168.1.20"));
    info.setDeviceMac(QStringLiteral("02:00:00:00:00:01"));
    m_session.record = info;
  }
  // The services of a new window (with new device flows).
  SettingAppAndSysServices services() {
    m_flows = std::make_unique<DeviceExitFlows>(DeviceManagerServices{
        &m_session, &m_device, &m_deviceAccount, &m_dialogs, &m_toasts, &m_clock, &m_exits, &m_cache});
    return {&m_session,
            &m_settings,
            &m_cache,
            &m_clipboard,
            &m_dialogs,
            &m_toasts,
            &m_members,
            &m_account,
            m_flows.get(),
            {&m_safeBox, &m_transfers, &m_dialogs, &m_toasts},
            {&m_wire, &m_toasts, &m_clock}};
  }

  sessionfakes::FakeSessionFacts m_session;
  sessionfakes::FakeSettingsStore m_settings;
  settingsfakes::RecordingClientCache m_cache;
  sharefakes::RecordingClipboard m_clipboard;
  homefakes::FakeHomeDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_clock;
  sharefakes::FakeAccountUsers m_members;
  userfakes::FakeUserAccounts m_account;
  devicefakes::FakeDeviceSystem m_device;
  devicefakes::FakeDeviceAccount m_deviceAccount;
  devicefakes::RecordingExits m_exits;
  safeboxfakes::FakeSafeBoxService m_safeBox;
  QStringList m_transferLog;
  safeboxfakes::FakeSafeBoxTransfers m_transfers{m_transferLog};
  wirefakes::FakeWireDevice m_wire;
  std::unique_ptr<DeviceExitFlows> m_flows;
};

}  // namespace windowfakes
