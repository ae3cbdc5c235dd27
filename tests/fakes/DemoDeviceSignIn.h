#pragma once
// Signs in to a device over the native login as its admin ("admin",
// "pass-1"), as the sign-in sheet does, and makes that session the global
// user. Fails the test when the device does not answer in time or refuses;
// call it under ASSERT_NO_FATAL_FAILURE.

#include "common/DRVGlobalInfo.h"
#include "common/UserInfo.h"
#include "fakes/EventLoop.h"
#include "network/Manager/connection/NetworkLogin.h"

#include <gtest/gtest.h>
#include <QJsonObject>
#include <QJsonValue>

namespace testkit {

inline void signInAsAdmin(const QString &baseUrl, int waitMs) {
  NetworkLogin login;
  Completion<std::optional<QJsonValue>, std::optional<QString>> done;
  login.doNativeLoginWithUrl(baseUrl, "admin", "pass-1", done.callback());
  ASSERT_TRUE(done.wait(waitMs));
  ASSERT_TRUE(done.arg<0>().has_value());
  UserInfo info;
  info.setBaseUrl(baseUrl);
  info.setSession(done.arg<0>()->toObject().value("session").toString());
  info.setUserName("admin");
  info.setAdmin(1);
  DRVGlobalInfo::setGlobalUserInfo(info);
}

}  // namespace testkit
