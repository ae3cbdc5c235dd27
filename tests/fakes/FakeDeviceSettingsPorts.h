/*
 * Plays the device, the account server, the upgrade event source and the shell for the device
 * pages. FakeDeviceSystem and FakeDeviceAccount write a line to their own `calls` and park the
 * completion in the Pending member for that kind of request. raidRebuilding(), modelFacts() and
 * logOperation() leave nothing to answer. FakeUpgradeEvents passes events straight to its
 * listener, and RecordingExits only notes steps. Each list belongs to one fake, so the order of
 * calls across two fakes cannot be read from them.
 */
#pragma once
// Recording fakes of the device pages' ports: every device and account-server
// request is logged as one line ("power reboot", "deleteUser 1001", "unbind SN1
// tok") and waits in a queue until the test answers it; the event slot keeps
// its listener and the test pushes events through it; the leave-device
// routine's steps are logged in order.

#include "fakes/FakeHomePorts.h"
#include "ui/model/home/AccountExits.h"
#include "ui/model/settings/SettingsPorts.h"
#include "ui/model/settings/device/DeviceSettingsPorts.h"

#include <QPointer>

namespace devicefakes {

using homefakes::Pending;

class FakeDeviceSystem : public IDeviceSystem {
 public:
  QStringList calls;
  DeviceModelFacts facts;
  bool rebuilding = false;
  // Requests are split by the type of their answer: these take a ReplyDone, whose data is an
  // object, and the next line's take a DataDone, whose data may be any JSON value.
  Pending<std::optional<QJsonObject>, const QString &> state, powers, installs, clears, deletes;
  Pending<std::optional<QJsonValue>, const QString &> smart, transfers, sleeps, checks, autoUpgrades;

  void systemState(ReplyDone done) override { add(state, "state", std::move(done)); }
  void smartInfo(DataDone done) override { add(smart, "smart", std::move(done)); }
  void raidRebuilding(std::function<void(bool)> done) override {
    calls << QStringLiteral("raid");
    // Runs before raidRebuilding() returns, with the value `rebuilding` has at that moment, so a
    // test sets it before the action that asks.
    done(rebuilding);
  }
  void power(DevicePower command, ReplyDone done) override {
    // Any command other than Reboot is logged as "power halt".
    add(powers, command == DevicePower::Reboot ? "power reboot" : "power halt", std::move(done));
  }
  void transfersRunning(DataDone done) override { add(transfers, "transfers", std::move(done)); }
  void sleep(DataDone done) override { add(sleeps, "sleep", std::move(done)); }
  void upgradeCheck(DataDone done) override { add(checks, "upgradeCheck", std::move(done)); }
  void install(const QString &url, ReplyDone done) override {
    add(installs, "install " + url.toStdString(), std::move(done));
  }
  void autoUpgrade(const QString &cmd, DataDone done) override {
    add(autoUpgrades, "autoUpgrade " + cmd.toStdString(), std::move(done));
  }
  void clearUsers(ReplyDone done) override { add(clears, "clearUsers", std::move(done)); }
  void deleteUser(const QString &uid, ReplyDone done) override {
    add(deletes, "deleteUser " + uid.toStdString(), std::move(done));
  }
  DeviceModelFacts modelFacts() const override { return facts; }

 private:
  // A template because the queues come in two types. Lines arrive as std::string so that literals
  // and joined text both fit; the way there and back is UTF-8, so non-ASCII text survives.
  template <class P, class Done>
  void add(P &pending, const std::string &line, Done done) {
    calls << QString::fromStdString(line);
    pending.add(std::move(done));
  }
};

class FakeDeviceAccount : public IDeviceAccount {
 public:
  QStringList calls;
  Pending<std::optional<QJsonValue>, const QString &> records, client, unbinds, removes;

  void deviceRecords(const QString &token, const QString &sn, DataDone done) override {
    calls << QStringLiteral("deviceRecords %1 %2").arg(token, sn);
    records.add(std::move(done));
  }
  void clientUpgrade(DataDone done) override {
    calls << QStringLiteral("clientUpgrade");
    client.add(std::move(done));
  }
  // Has no completion, so the log line is the only trace and there is nothing to answer.
  void logOperation(const QString &token, const QString &action, const QString &from,
                    const QString &to) override {
    calls << QStringLiteral("log %1 %2 %3 %4").arg(token, action, from, to);
  }
  void unbind(const QString &sn, const QString &token, DataDone done) override {
    calls << QStringLiteral("unbind %1 %2").arg(sn, token);
    unbinds.add(std::move(done));
  }
  void removeUser(const QString &token, const QString &sn, const QString &uid, DataDone done) override {
    calls << QStringLiteral("removeUser %1 %2 %3").arg(token, sn, uid);
    removes.add(std::move(done));
  }
};

// One listener slot; push() hands an event to the current listener at once.
class FakeUpgradeEvents : public IUpgradeEvents {
 public:
  // Counts every listen() call, including one that replaces a listener; stopListening() does not
  // lower it.
  int listens = 0;

  void listen(QObject *owner, std::function<void(const MessagePushInfo &)> handler) override {
    ++listens;
    m_owner = owner;
    m_handler = std::move(handler);
  }
  void stopListening(QObject *owner) override {
    // Only the current owner can empty the slot. If A listens, then B listens and A stops late, B
    // keeps receiving events.
    if (m_owner != owner) return;
    m_owner = nullptr;
    m_handler = nullptr;
  }
  // The null test matters: `m_owner` is null when nobody listens, and comparing alone would report
  // a null owner as listening.
  bool isListening(QObject *owner) const override { return owner && m_owner == owner; }
  // The QPointer turns null when the owner is destroyed, so a handler left behind by a dead owner
  // no longer counts and is not called.
  bool hasListener() const { return m_owner && m_handler; }

  void push(const QString &name, qint64 progress, const QString &channel = QStringLiteral("sys"),
            const QString &action = QStringLiteral("upgrade")) {
    MessagePushInfo info;
    info.channel = channel;
    info.action = action;
    info.name = name;
    info.progress = progress;
    // Without a live listener the event is dropped, not kept for a later one. Channel and action
    // are not checked here, so a test can push foreign events to see how the handler treats them.
    if (hasListener()) {
      auto handler = m_handler;  // the handler may stop listening
      handler(info);
    }
  }

 private:
  QPointer<QObject> m_owner;
  std::function<void(const MessagePushInfo &)> m_handler;
};

// The shell's ways out, logged in order.
class RecordingExits : public IAccountExits {
 public:
  // One list for all the exits, so a test can compare the whole sequence and not just which steps
  // ran.
  QStringList steps;
  void openUrl(const QUrl &url) override { steps << "openUrl " + url.toString(); }
  void closeSessionWindows() override { steps << "closeSessionWindows"; }
  void clearTransferQueues() override { steps << "clearTransferQueues"; }
  void resetDeviceCount() override { steps << "resetDeviceCount"; }
  void showDeviceList() override { steps << "showDeviceList"; }
  void deleteCookies() override { steps << "deleteCookies"; }
  void clearSignIn() override { steps << "clearSignIn"; }
  void showSignInWindow() override { steps << "showSignInWindow"; }
  void endSession() override { steps << "endSession"; }
  // Counts whole entries equal to this text, so it tells a repeated step from a single one.
  int deviceListShown() const { return steps.count(QStringLiteral("showDeviceList")); }
};

}  // namespace devicefakes
