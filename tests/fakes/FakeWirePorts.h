#pragma once
// The recording fake of the wired network pages' device port: every request
// is logged as one line ("getwire bond0", "setwire {...}", "infowire",
// "ifconfig") and waits in a queue of its kind until the test answers it.

#include "fakes/FakeHomePorts.h"
#include "fakes/JsonText.h"
#include "ui/model/settings/network/NetworkSettingsPorts.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace wirefakes {

using homefakes::Pending;

inline WireReply ok(const char *json = "{}") {
  return {true, testkit::jsonValue(json), false, QStringLiteral("请求成功")};
}
inline WireReply refused(const QString &text = QStringLiteral("请求失败")) {
  return {false, QJsonValue(QJsonValue::Undefined), true, text};
}
inline WireReply lost() {
  return {false, QJsonValue(QJsonValue::Undefined), false, QStringLiteral("请求异常")};
}

class FakeWireDevice : public IWireDevice {
 public:
  QStringList calls;
  Pending<const WireReply &> reads, sets, summaries, configurations;

  void interfaceOf(const QString &iface, Done done) override {
    add(reads, "getwire " + iface, std::move(done));
  }
  void setWire(const QJsonObject &params, Done done) override {
    add(sets, "setwire " + QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact)),
        std::move(done));
  }
  void summary(Done done) override { add(summaries, "infowire", std::move(done)); }
  void configuration(Done done) override { add(configurations, "ifconfig", std::move(done)); }

 private:
  void add(Pending<const WireReply &> &pending, const QString &line, Done done) {
    calls << line;
    pending.add(std::move(done));
  }
};

}  // namespace wirefakes
