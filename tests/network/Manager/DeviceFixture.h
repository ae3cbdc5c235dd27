#pragma once
// The fake device for the connection tests: a fake HTTP server on 127.0.0.1,
// a private session sandbox (settings, secrets, global state), and helpers to
// make the current session record point at the fake device or elsewhere.

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/ServerReady.h"
#include "fakes/SessionSandbox.h"
#include "network/API/streamcontroller/NetworkStreamController.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QTcpSocket>

#include <chrono>

namespace devicetest {

inline QJsonObject obj(const char *json) {
  return QJsonDocument::fromJson(json).object();
}
// Case tables write "nothing" as nullptr.
inline std::optional<QJsonValue> jsonOrNothing(const char *json) {
  return json ? std::optional<QJsonValue>(obj(json)) : std::nullopt;
}
inline std::optional<QString> textOrNothing(const char *text) {
  return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    LogHelpers::setSwitch(nullptr);
    waitUntilServing();
    m_device.clearRequests();
  }
  void TearDown() override {
    NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(1000));
    LogHelpers::setSwitch(nullptr);
  }

  QString address() const { return m_device.baseUrl(); }

  // Makes the current session record one of the device at baseUrl.
  static void signInTo(const QString &baseUrl, const QString &session = QStringLiteral("sess-1"),
                       const QString &model = QString()) {
    UserInfo record;
    record.setBaseUrl(baseUrl);
    record.setSession(session);
    if (!model.isEmpty()) record.setModel(model);
    record.setUid(QStringLiteral("u-7"));
    record.setAdmin(1);
    DRVGlobalInfo::setGlobalUserInfo(record);
  }

  // Time-outs in milliseconds instead of seconds, for the time-out cases.
  static void shortTimeouts() {
    NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(25));
  }

  // A server stopped before its loop ran would not stop; tests that may send
  // nothing wait for it first.
  void waitUntilServing() { testkit::waitUntilServing(m_device); }

  testkit::SessionSandbox m_sandbox;
  testkit::FakeHttpServer m_device;
};

}  // namespace devicetest
