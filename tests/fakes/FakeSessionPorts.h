#pragma once
// Recording fakes of the session and settings ports: a session record and
// flags in memory, a settings map that starts at the store's defaults. Every
// session write is logged in order ("saveUser SN1", "setSignedIn 1") and every
// setting written is kept in order (writes), so a test asserts what a screen
// wrote and in which order.

#include "ui/model/session/SessionPorts.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

namespace sessionfakes {

class FakeSessionFacts : public ISessionFacts {
 public:
  std::optional<UserInfo> record;  // the current record
  std::optional<UserInfo> stored;  // the record kept for the next start
  QSet<int> features{3, 5};
  QString center = QStringLiteral("https://center.example");
  std::optional<QVariantMap> groups;
  bool signedIn = false;
  bool inDevice = false;
  bool onDeviceList = false;
  QString downloadFolder = QStringLiteral("/tmp/fake-downloads");
  QString tempFolder = QStringLiteral("/tmp/fake-temp");
  int saves = 0;
  QStringList calls;
  quint64 generation = 0;  // the session's number; endSession() ends it

  std::optional<UserInfo> user() const override { return record; }
  bool hasFeature(int code) const override { return features.contains(code); }
  QString centerAddress() const override { return center; }
  QVariantMap groupDictionary() const override { return groups.value_or(QVariantMap()); }
  std::optional<UserInfo> storedUser(bool) const override { return stored; }
  bool isSignedIn() const override { return signedIn; }
  bool isInDevice() const override { return inDevice; }
  QString defaultDownloadFolder() const override { return downloadFolder; }
  QString userTempFolder() const override { return tempFolder; }

  quint64 sessionGeneration() const override { return generation; }
  bool isCurrentSession(quint64 g) const override { return g == generation; }
  // Writes of an ended session write nothing, and leave no call behind.
  bool setUser(const UserInfo &user, quint64 g) override {
    if (!isCurrentSession(g)) return false;
    record = user;
    note(QStringLiteral("setUser"), user);
    return true;
  }
  bool saveUser(const UserInfo &user, quint64 g) override {
    if (!isCurrentSession(g)) return false;
    record = user;
    stored = user;
    ++saves;
    note(QStringLiteral("saveUser"), user);
    return true;
  }
  bool storeUser(const UserInfo &user, quint64 g) override {
    if (!isCurrentSession(g)) return false;
    stored = user;
    note(QStringLiteral("storeUser"), user);
    return true;
  }
  // The writes of the session now current (a test's own set-up).
  void setUser(const UserInfo &user) { setUser(user, generation); }
  // A sign-out or leaving the device: the session of every reply in flight ends.
  void endSession() {
    ++generation;
    calls << QStringLiteral("endSession");
  }
  bool setGroupDictionary(const QVariantMap &g, quint64 session) override {
    if (!isCurrentSession(session)) return false;
    groups = g;
    calls << QStringLiteral("setGroupDictionary");
    return true;
  }
  void forgetDevice() override {
    features.clear();
    calls << QStringLiteral("forgetDevice");
  }
  void setSignedIn(bool on) override { flag(signedIn, QStringLiteral("setSignedIn"), on); }
  void setInDevice(bool on) override { flag(inDevice, QStringLiteral("setInDevice"), on); }
  void setOnDeviceList(bool on) override { flag(onDeviceList, QStringLiteral("setOnDeviceList"), on); }

 private:
  void note(const QString &call, const UserInfo &user) {
    calls << call + QLatin1Char(' ') + user.sn().value_or("");
  }
  void flag(bool &field, const QString &call, bool on) {
    field = on;
    calls << call + (on ? QStringLiteral(" 1") : QStringLiteral(" 0"));
  }
};

class FakeSettingsStore : public ISettingsStore {
 public:
  // The store's defaults.
  FakeSettingsStore() {
    values = {{Setting::SortOrder, QStringLiteral("name_asc")},
              {Setting::DisplayType, 0},
              {Setting::AutoLogin, false},
              {Setting::AutoLoginSetting, true},
              {Setting::RememberPassword, false},
              {Setting::ShowHiddenFiles, false},
              {Setting::DownloadFolder, QString()},
              {Setting::UploadOverride, true},
              {Setting::PrintLog, true},
              {Setting::DownloadConcurrency, qint64(3)},
              {Setting::UploadConcurrency, qint64(3)},
              {Setting::TransferOnMobile, true},
              {Setting::AllowCollectingData, false},
              {Setting::FirstTimeOpen, true},
              {Setting::GestureLock, false},
              {Setting::GestureLockCode, QString()},
              {Setting::FingerPrintLock, false},
              {Setting::BackUpOnlyOnWifi, false},
              {Setting::PhotoBackUp, false},
              {Setting::VideoBackUp, false},
              {Setting::LastUpgradeTime, qint64(0)},
              {Setting::WpsTip, true}};
  }

  QHash<Setting, QVariant> values;
  QHash<QString, QString> deployment;
  // Every write, in order.
  QList<std::pair<Setting, QVariant>> writes;

  QString deploymentText(const QString &key, const QString &fallback) const override {
    return deployment.value(key, fallback);
  }

 protected:
  QVariant read(Setting setting) const override { return values.value(setting); }
  void write(Setting setting, const QVariant &value) override {
    values[setting] = value;
    writes.append({setting, value});
  }
};

}  // namespace sessionfakes
