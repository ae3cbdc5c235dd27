#pragma once
// A keychain backend for KeychainSecretStore that answers like a locked
// keyring whose unlock prompt the user cancelled (or like a working one,
// when told to), and counts how often it was asked.

#include "common/SecretStore.h"

#include <QHash>

#include <atomic>
#include <memory>

namespace testkit {

class RefusingKeychain : public KeychainSecretStore::Backend {
 public:
  struct State {
    std::atomic<int> asked{0};
    std::atomic<bool> refuse{true};
    QHash<QString, QByteArray> items;
  };
  explicit RefusingKeychain(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  KeychainSecretStore::Outcome write(const QString &key, const QByteArray &data) override {
    if (ask()) return KeychainSecretStore::Outcome::Refused;
    m_state->items.insert(key, data);
    return KeychainSecretStore::Outcome::Done;
  }
  KeychainSecretStore::Outcome read(const QString &key, QByteArray &data) override {
    if (ask()) return KeychainSecretStore::Outcome::Refused;
    if (!m_state->items.contains(key)) return KeychainSecretStore::Outcome::NotFound;
    data = m_state->items.value(key);
    return KeychainSecretStore::Outcome::Done;
  }
  KeychainSecretStore::Outcome remove(const QString &key) override {
    if (ask()) return KeychainSecretStore::Outcome::Refused;
    m_state->items.remove(key);
    return KeychainSecretStore::Outcome::Done;
  }

  // A store over a refusing keychain and the state to watch it by.
  static std::shared_ptr<KeychainSecretStore> store(const std::shared_ptr<State> &state) {
    return std::make_shared<KeychainSecretStore>(QStringLiteral("test"),
                                                 std::make_unique<RefusingKeychain>(state));
  }

 private:
  bool ask() {
    ++m_state->asked;
    return m_state->refuse;
  }
  std::shared_ptr<State> m_state;
};

}  // namespace testkit
