#pragma once
// ISessionFacts over the session core: the current record and the process
// flags of DRVGlobalInfo, the stored record of DRVUserDefault (secrets in the
// keychain) and the shared device feature table of DRVProtocolManager.
// Stateless: every read asks the session core again, so one instance serves
// the whole process and follows every sign-in.
//
// Threading: main thread (the stored record's secrets wait for the keychain).

#include "ui/model/session/SessionPorts.h"

class NetworkSessionFacts : public ISessionFacts {
 public:
  std::optional<UserInfo> user() const override;
  bool hasFeature(int code) const override;
  QString centerAddress() const override;
  QVariantMap groupDictionary() const override;
  std::optional<UserInfo> storedUser(bool withSecrets = true) const override;
  bool isSignedIn() const override;
  bool isInDevice() const override;
  QString defaultDownloadFolder() const override;
  QString userTempFolder() const override;

  quint64 sessionGeneration() const override;
  bool isCurrentSession(quint64 generation) const override;
  bool setUser(const UserInfo &user, quint64 generation) override;
  bool saveUser(const UserInfo &user, quint64 generation) override;
  bool storeUser(const UserInfo &user, quint64 generation) override;
  bool setGroupDictionary(const QVariantMap &groups, quint64 generation) override;
  void forgetDevice() override;
  void setSignedIn(bool on) override;
  void setInDevice(bool on) override;
  void setOnDeviceList(bool on) override;
};
