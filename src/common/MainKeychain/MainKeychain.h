#pragma once
// The installation identifier in the system keychain: one item whose service
// and account are both the application's bundle identifier, holding an archive
// of the identifier text (a random upper-case UUID, made once per
// installation). The settings store caches it under "MAIN_KEY_CHAIN_ID".
//
// The identifier is no secret (it travels in requests), but the keychain is
// where it lives; the item goes through the shared SecretStore, so tests run
// on an in-memory store. Same threading as SecretStore: waits for the keychain.

#include <QByteArray>
#include <QString>

#include <optional>

class MainKeychain {
 public:
  MainKeychain() = delete;

  // The description of the keychain item for a key.
  struct Query {
    QString service;
    QString account;
    // Readable once the user's keyring has been unlocked after login.
    bool afterFirstUnlock = true;
  };

  // The installation identifier: the cached text when "MAIN_KEY_CHAIN_ID" holds
  // a non-empty one; otherwise a new UUID replaces the keychain item, is read
  // back from it and cached. An item already in the keychain is not read first,
  // so clearing the settings gives a new identifier. Nothing when the keychain
  // fails (the cache is then removed, and the next call tries again).
  static std::optional<QString> getDeviceIDInKeychain();

  static Query getKeychainQuery(const QString &key);
  // Deletes any item for the key, then adds one holding the archived value.
  // Failures are logged and otherwise ignored.
  static void save(const QString &key, const QString &value);
  // The value of the single item for the key; nothing when there is none or it
  // cannot be read.
  static std::optional<QString> load(const QString &key);
  // Deletes the item. True when it is gone.
  static bool deleteItem(const QString &key);
};
