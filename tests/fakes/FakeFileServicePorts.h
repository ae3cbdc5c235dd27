#pragma once
// The recording fake of the file-service pages' device port: every request
// is logged as one line ("stat samba", "app webdav on", "guest -1",
// "folders write download=1 usb=0 owapp=1", "lan password") and waits in a
// queue of its kind until the test answers it. The password itself is never
// logged; the last one sent is kept in lastPassword for the test to check.

#include "fakes/FakeHomePorts.h"
#include "fakes/JsonText.h"
#include "ui/model/settings/services/FileServicePorts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace servicefakes {

using homefakes::Pending;

inline ServiceReply ok(const QJsonValue &data = QJsonValue(QJsonValue::Undefined)) {
  return {true, data, QStringLiteral("请求成功")};
}
// A success whose data is the JSON text.
inline ServiceReply okJson(const char *json) {
  return ok(testkit::jsonValue(json));
}
inline ServiceReply refused(const QString &text = QStringLiteral("请求失败")) {
  return {false, QJsonValue(QJsonValue::Undefined), text};
}

class FakeFileServiceDevice : public IFileServiceDevice {
 public:
  QStringList calls;
  QString lastPassword;
  Pending<const ServiceReply &> stats, apps, guests, scans, folderReads, folderWrites, accounts, passwords,
      safeBox;

  void appStat(const QString &pack, Done done) override { add(stats, "stat " + pack, std::move(done)); }
  void switchApp(const QString &pack, const QString &stat, Done done) override {
    add(apps, "app " + pack + " " + stat, std::move(done));
  }
  void sambaGuest(int option, Done done) override {
    add(guests, "guest " + QString::number(option), std::move(done));
  }
  void sambaScan(int option, Done done) override {
    add(scans, "nmbd " + QString::number(option), std::move(done));
  }
  void readSambaFolders(Done done) override { add(folderReads, "folders read", std::move(done)); }
  void writeSambaFolders(bool offDownload, bool usb, bool appDownload, Done done) override {
    add(folderWrites,
        QStringLiteral("folders write download=%1 usb=%2 owapp=%3")
            .arg(int(offDownload))
            .arg(int(usb))
            .arg(int(appDownload)),
        std::move(done));
  }
  void lanAccount(Done done) override { add(accounts, "lan read", std::move(done)); }
  void setLanPassword(const QString &password, Done done) override {
    lastPassword = password;
    add(passwords, "lan password", std::move(done));
  }
  void safeBoxStatus(Done done) override { add(safeBox, "safebox status", std::move(done)); }

 private:
  void add(Pending<const ServiceReply &> &pending, const QString &line, Done done) {
    calls << line;
    pending.add(std::move(done));
  }
};

}  // namespace servicefakes
