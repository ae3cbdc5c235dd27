#pragma once
// Recording fakes of the device-list screen's ports: the account server's
// device list and tunnel status (answered by the test), a tunnel whose links
// answer from a script, each call logged as one line, and the LAN discovery
// and the account's binding requests (answered by the test).

#include "network/lan/LanDiscovery.h"
#include "ui/model/devices/DeviceListPorts.h"

#include <QJsonArray>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <utility>

namespace devicefakes {

class FakeDeviceListAccount : public IDeviceListAccount {
 public:
  QString token = QStringLiteral("tok-1");
  QStringList calls;
  std::deque<std::function<void(std::optional<QJsonArray>, const QString &)>> lists;
  std::deque<std::function<void(std::optional<QJsonArray>)>> statuses;

  QString accessToken() const override { return token; }
  void deviceList(const QString &t,
                  std::function<void(std::optional<QJsonArray>, const QString &)> done) override {
    calls << QStringLiteral("deviceList ") + t;
    lists.push_back(std::move(done));
  }
  void tunnelStatus(const QStringList &sids, const QString &t,
                    std::function<void(std::optional<QJsonArray>)> done) override {
    calls << QStringLiteral("tunnelStatus %1 %2").arg(sids.join(QLatin1Char(',')), t);
    statuses.push_back(std::move(done));
  }
  std::deque<std::function<void(std::optional<QJsonObject>)>> refreshes;
  void refreshToken(const QString &refresh, std::function<void(std::optional<QJsonObject>)> done) override {
    calls << QStringLiteral("refreshToken ") + refresh;
    refreshes.push_back(std::move(done));
  }
  void answerRefresh(std::optional<QJsonObject> data) {
    auto done = std::move(refreshes.front());
    refreshes.pop_front();
    done(std::move(data));
  }
  void answerList(std::optional<QJsonArray> list, const QString &message = QString()) {
    auto done = std::move(lists.front());
    lists.pop_front();
    done(std::move(list), message);
  }
  void answerStatus(std::optional<QJsonArray> states) {
    auto done = std::move(statuses.front());
    statuses.pop_front();
    done(std::move(states));
  }
};

// Answers links at once: a fresh link gets the next port of `nextPort` unless
// the peer is in `refused`; a link at an address fails for `refusedAt`.
class FakeTunnelLinks : public ITunnelLinks {
 public:
  QStringList calls;
  int nextPort = 6000;
  QStringList refused;
  QStringList refusedAt;

  bool running = true;
  void start(std::function<void(bool)> done) override {
    calls << QStringLiteral("start");
    if (done) done(running);
  }
  void peerInfo(const QString &sid) override { calls << QStringLiteral("peerInfo ") + sid; }
  void linkFresh(const QString &sid, std::function<void(const QString &)> done) override {
    calls << QStringLiteral("linkFresh ") + sid;
    done(refused.contains(sid) ? QString() : QStringLiteral("127.0.0.1:%1").arg(nextPort++));
  }
  void linkAt(const QString &sid, const QString &address,
              std::function<void(const QString &)> done) override {
    calls << QStringLiteral("linkAt %1 %2").arg(sid, address);
    done(refusedAt.contains(address) ? QString() : address);
  }
};

// A LAN discovery whose scans the test ends; a new scan replaces the
// pending completion, as the real one does.
class FakeLanDiscovery : public LanDiscovery {
 public:
  int starts = 0;
  Completion pending;

  void startScanDeviceByUdp(Completion completion) override {
    ++starts;
    pending = std::move(completion);
  }
  void answer(std::optional<LanReply::Records> records, std::optional<QString> error = std::nullopt) {
    auto done = std::exchange(pending, {});
    if (done) done(std::move(records), std::move(error));
  }
};

// Bind-information and bind requests, logged and answered by the test in
// call order.
class FakeDeviceBinding : public IDeviceBinding {
 public:
  QStringList calls;
  std::deque<std::function<void(bool)>> checks;
  std::deque<std::function<void(const QString &)>> binds;

  void isBound(const QString &token, const QString &sn, std::function<void(bool)> done) override {
    calls << QStringLiteral("isBound %1 %2").arg(token, sn);
    checks.push_back(std::move(done));
  }
  void bind(const QString &sn, const QString &mac, const QString &token,
            std::function<void(const QString &)> done) override {
    calls << QStringLiteral("bind %1 %2 %3").arg(sn, mac, token);
    binds.push_back(std::move(done));
  }
  void answerCheck(bool bound) {
    auto done = std::move(checks.front());
    checks.pop_front();
    done(bound);
  }
  void answerBind(const QString &message) {
    auto done = std::move(binds.front());
    binds.pop_front();
    done(message);
  }
};

}  // namespace devicefakes
