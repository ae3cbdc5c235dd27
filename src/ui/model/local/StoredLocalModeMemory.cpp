/*
 * Reads and writes the two remembered texts through the settings store, passing an empty string as
 * the default for a text that was not stored yet.
 */
#include "ui/model/local/StoredLocalModeMemory.h"

#include "common/DRVUserDefault.h"

QString StoredLocalModeMemory::lastAddress() const {
  return DRVUserDefault::textSetting(kAddressKey, QString());
}

QString StoredLocalModeMemory::lastUserName() const {
  return DRVUserDefault::textSetting(kUserNameKey, QString());
}

void StoredLocalModeMemory::remember(const QString &address, const QString &userName) {
  DRVUserDefault::setValue(kAddressKey, address);
  DRVUserDefault::setValue(kUserNameKey, userName);
}
