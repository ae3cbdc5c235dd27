#pragma once
// The recording fake of the storage pages' device port: every request is
// logged as one line ("smart", "raid", "database", "repair", "restart",
// "disktest run") and waits in a queue of its kind until the test answers
// it; the RAID mirror's state answers at once from rebuilding.

#include "fakes/FakeHomePorts.h"
#include "fakes/JsonText.h"
#include "ui/model/settings/storage/StoragePorts.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace storagefakes {

using homefakes::Pending;

inline StorageReply ok(const char *json = "{}") {
  return {true, testkit::jsonValue(json), QStringLiteral("请求成功")};
}
inline StorageReply refused(const QString &text = QStringLiteral("请求失败")) {
  return {false, QJsonValue(QJsonValue::Undefined), text};
}

class FakeStorageDevice : public IStorageDevice {
 public:
  StorageModelFacts facts;
  bool rebuilding = false;
  QStringList calls;
  Pending<const StorageReply &> smart, raid, database, repairs, restarts, tests;

  StorageModelFacts modelFacts() const override { return facts; }
  QString productImage() const override { return QStringLiteral("icon_device"); }
  void smartInfo(Done done) override { add(smart, "smart", std::move(done)); }
  void raidInfo(Done done) override { add(raid, "raid", std::move(done)); }
  void raidRebuilding(std::function<void(bool)> done) override {
    calls << QStringLiteral("rebuilding?");
    done(rebuilding);
  }
  void databaseState(Done done) override { add(database, "database", std::move(done)); }
  void databaseRepair(Done done) override { add(repairs, "repair", std::move(done)); }
  void restart(Done done) override { add(restarts, "restart", std::move(done)); }
  void diskTest(const QString &cmd, Done done) override { add(tests, "disktest " + cmd, std::move(done)); }

 private:
  void add(Pending<const StorageReply &> &pending, const QString &line, Done done) {
    calls << line;
    pending.add(std::move(done));
  }
};

}  // namespace storagefakes
