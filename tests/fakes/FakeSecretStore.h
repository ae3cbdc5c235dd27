#pragma once
// An in-memory secret store for tests: what the keychain would hold, open to
// inspection, with a switch that makes every call fail like a locked keychain,
// and a hook that runs in the middle of a write, where the real keychain runs
// the event loop (a timer, a reply, a sign-out may run there).

#include "common/SecretStore.h"

#include <QMap>
#include <functional>
#include <mutex>

namespace testkit {

class FakeSecretStore : public SecretStore {
 public:
  bool write(const QString &key, const QByteArray &data) override {
    std::function<void(const QString &)> during;
    {
      std::lock_guard g(m_mutex);
      during = m_duringWrite;
    }
    if (during) during(key);
    std::lock_guard g(m_mutex);
    if (m_failing) return false;
    m_items.insert(key, data);
    return true;
  }
  std::optional<QByteArray> read(const QString &key) override {
    std::lock_guard g(m_mutex);
    if (m_failing || !m_items.contains(key)) return std::nullopt;
    return m_items.value(key);
  }
  bool remove(const QString &key) override {
    std::lock_guard g(m_mutex);
    if (m_failing) return false;
    m_items.remove(key);
    return true;
  }

  QMap<QString, QByteArray> items() const {
    std::lock_guard g(m_mutex);
    return m_items;
  }
  void setFailing(bool failing) {
    std::lock_guard g(m_mutex);
    m_failing = failing;
  }
  // Runs inside every write, before the item is stored (with its key).
  void setDuringWrite(std::function<void(const QString &key)> during) {
    std::lock_guard g(m_mutex);
    m_duringWrite = std::move(during);
  }

 private:
  mutable std::mutex m_mutex;
  QMap<QString, QByteArray> m_items;
  bool m_failing = false;
  std::function<void(const QString &)> m_duringWrite;
};

}  // namespace testkit
