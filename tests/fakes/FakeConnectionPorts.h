/*
 * Lets a test walk through a connection attempt one step at a time. When the three fakes are given
 * the same list, device requests, host steps and sheet steps stand in it in the order they
 * happened. Device completions wait in a queue per kind and are run through answer(), so the test
 * chooses the order between kinds. The fakes hold the log by reference, so the list must outlive
 * them.
 */
#pragma once
// Recording fakes of the connection roads' ports: a device whose calls wait
// for the test to answer them (oldest first, per kind), a shell host and a
// sign-on sheet that log every call as one line to a shared log.

#include "ui/model/devices/ConnectionPorts.h"

#include <gtest/gtest.h>
#include <QStringList>

#include <deque>
#include <functional>

namespace devicefakes {

class FakeDeviceConnection : public IDeviceConnection {
 public:
  explicit FakeDeviceConnection(QStringList &log) : m_log(log) {}

  bool hasFacade = true;
  std::deque<DataDone> probes, standbys;
  std::deque<std::function<void(bool)>> tests;
  std::deque<LoginDone> logins;
  std::deque<std::function<void(std::optional<QJsonObject>)>> networks;
  std::deque<std::function<void(std::optional<QJsonObject>, QString)>> disks;

  void probe(const QString &url, DataDone done) override {
    m_log << QStringLiteral("probe ") + url;
    probes.push_back(std::move(done));
  }
  void testProtocol(const QString &url, int timeout, std::function<void(bool)> done) override {
    // The timeout is only logged; no clock runs here, and the test decides when and how the call
    // ends.
    m_log << QStringLiteral("testProtocol %1 %2").arg(url).arg(timeout);
    tests.push_back(std::move(done));
  }
  void standby(const QString &operation, const QString &url, DataDone done) override {
    m_log << QStringLiteral("standby %1 %2").arg(operation, url);
    standbys.push_back(std::move(done));
  }
  void tokenLogin(const QString &token, const QString &url, LoginDone done) override {
    m_log << QStringLiteral("tokenLogin %1 %2").arg(token, url);
    logins.push_back(std::move(done));
  }
  void networkInfo(const QString &url, std::function<void(std::optional<QJsonObject>)> done) override {
    m_log << QStringLiteral("networkInfo ") + url;
    networks.push_back(std::move(done));
  }
  bool diskGroups(std::function<void(std::optional<QJsonObject>, QString)> done) override {
    m_log << QStringLiteral("diskGroups");
    // The attempt is logged before this check, so a refused call still shows in the log. Its
    // completion is dropped without being run, and the false return is all the caller gets.
    if (!hasFacade) return false;
    disks.push_back(std::move(done));
    return true;
  }

  // Runs the oldest waiting completion of one queue with the given values, as in
  // answer(device.tests, true).
  template <typename Queue, typename... Args>
  static void answer(Queue &queue, Args &&...args) {
    // A fatal gtest assertion needs a function returning void. It leaves only answer(), so the
    // calling test goes on after the failure is recorded.
    ASSERT_FALSE(queue.empty());
    auto done = std::move(queue.front());
    // Popped before the completion runs: if that leads to another answer() on the same queue, it
    // must take the next entry, not this one again.
    queue.pop_front();
    done(std::forward<Args>(args)...);
  }
  // A login result as NetworkLogin makes it.
  static std::shared_ptr<UserInfo> loginResult(const QString &url, const QString &session) {
    auto r = std::make_shared<UserInfo>();
    r->setBaseUrl(url);
    r->setSession(session);
    // User id, admin flag and model are the same in every result; only the address and session
    // come from the caller.
    r->setUserId(1000);
    r->setAdmin(1);
    r->setModel(QStringLiteral("LOGIN-MODEL"));
    return r;
  }

 private:
  QStringList &m_log;
};

class FakeConnectionHost : public IConnectionHost {
 public:
  explicit FakeConnectionHost(QStringList &log) : m_log(log) {}
  // A single slot, not a queue: a second refreshPermissions() replaces a completion that has not
  // been run yet.
  std::function<void()> pendingPermissions;

  void renewFacade() override { m_log << QStringLiteral("renewFacade"); }
  void startServices() override { m_log << QStringLiteral("startServices"); }
  void closeAllOtherWindows() override { m_log << QStringLiteral("closeAllOtherWindows"); }
  void refreshPermissions(std::function<void()> done) override {
    m_log << QStringLiteral("refreshPermissions");
    pendingPermissions = std::move(done);
  }
  void openHomeWindow() override { m_log << QStringLiteral("openHomeWindow"); }

 private:
  QStringList &m_log;
};

class FakeSheetSide : public ISignOnSheetSide {
 public:
  FakeSheetSide(QStringList &log, QObject *background) : m_log(log), m_background(background) {}
  // Not logged, unlike the steps below. The object is not owned and must stay alive as long as it
  // may be asked for.
  QObject *background() const override { return m_background; }
  void closeSheet() override { m_log << QStringLiteral("closeSheet"); }
  void enableLogin() override { m_log << QStringLiteral("enableLogin"); }
  void showSignOnPage() override { m_log << QStringLiteral("showSignOnPage"); }
  void showDeviceList() override { m_log << QStringLiteral("showDeviceList"); }

 private:
  QStringList &m_log;
  QObject *m_background;
};

}  // namespace devicefakes
