// The shell's ways out of a device and out of the sign-in: the one leave
// routine closes the windows, empties the queues, resets the device count and
// shows the device list; signing out erases the stored account's secrets and
// keeps the user's automatic sign-in option.
#include "ui/model/home/NetworkHomeServices.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/FakeShell.h"
#include "fakes/SessionSandbox.h"

#include <gtest/gtest.h>

namespace {

UserInfo signedIn() {
  UserInfo info;
  info.setUserName(QStringLiteral("alice"));
  info.setSn(QStringLiteral("SN0001"));
  info.setBaseUrl(QStringLiteral("http://127.0.0.1:8080"));
  info.setSession(QStringLiteral("sess-SECRET-1"));
  info.setAccess_token(QStringLiteral("at-SECRET-2"));
  info.setRefresh_token(QStringLiteral("rt-SECRET-3"));
  info.setDevicesNum(3);
  return info;
}

TEST(ShellAccountExitsTest, LeavingTheDeviceIsOneRoutine) {
  testkit::SessionSandbox box;
  DRVGlobalInfo::setGlobalUserInfo(signedIn());
  testkit::FakeWindowRegistry windows;
  ShellAccountExits exits(&windows, {});
  exits.leaveDevice();
  EXPECT_EQ(windows.calls(), QStringList({"closeAllOtherWindows", "showDeviceList"}));
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->devicesNum(), 1);
  EXPECT_TRUE(DRVGlobalInfo::getGlobalUserInfo()->access_token().has_value()) << "the sign-in stays";
}

TEST(ShellAccountExitsTest, SigningOutErasesTheStoredTokensAndKeepsTheUsersOption) {
  testkit::SessionSandbox box;
  DRVUserDefault::setLastUserInfo(signedIn());
  DRVGlobalInfo::setGlobalUserInfo(signedIn());
  ASSERT_FALSE(box.secrets().items().isEmpty());
  DRVGlobalInfo::setIsLogin(true);
  DRVUserDefault::setIsAutoLogin(true);
  DRVUserDefault::setIsAutoLoginForSetting(true);
  ShellAccountExits exits(nullptr, {});
  exits.clearSignIn();
  EXPECT_TRUE(box.secrets().items().isEmpty());
  const auto stored = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->access_token().has_value());
  EXPECT_FALSE(stored->refresh_token().has_value());
  EXPECT_FALSE(stored->session().has_value());
  // Nor in memory, where a late reply could store them again.
  const auto current = DRVGlobalInfo::getGlobalUserInfo();
  EXPECT_FALSE(current->access_token().has_value());
  EXPECT_FALSE(current->refresh_token().has_value());
  EXPECT_FALSE(current->session().has_value());
  EXPECT_TRUE(current->userName().has_value()) << "who signed out stays known";
  EXPECT_FALSE(DRVGlobalInfo::getIsLogin());
  EXPECT_FALSE(DRVUserDefault::getIsAutoLogin());
  EXPECT_TRUE(DRVUserDefault::getIsAutoLoginForSetting());
}

}  // namespace
