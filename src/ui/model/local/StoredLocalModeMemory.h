#pragma once
// ILocalModeMemory over the client's settings store (DRVUserDefault), beside
// the other sign-in facts: two plain texts, "localModeLastAddress" and
// "localModeLastUserName", written through at once. The password is never
// kept here: it stays in the keychain with the stored session.
//
// Threading: main thread.

#include "ui/model/local/LocalModePorts.h"

class StoredLocalModeMemory : public ILocalModeMemory {
 public:
  static inline const QString kAddressKey = QStringLiteral("localModeLastAddress");
  static inline const QString kUserNameKey = QStringLiteral("localModeLastUserName");

  QString lastAddress() const override;
  QString lastUserName() const override;
  void remember(const QString &address, const QString &userName) override;
};
