#pragma once
// A private home for tests of the session core: HOME and the XDG folders point
// into a fresh temporary folder, the settings store uses a file there, secrets
// go to an in-memory store and the global state starts empty. Everything is
// put back when the sandbox goes. Links drv_core.

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/SecretQueue.h"
#include "common/SessionGeneration.h"
#include "fakes/FakeSecretStore.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

namespace testkit {

class SessionSandbox {
 public:
  SessionSandbox() : m_secrets(std::make_shared<FakeSecretStore>()) {
    EXPECT_TRUE(m_dir.isValid());
    const QString root = m_dir.path();
    setEnv("HOME", root + QStringLiteral("/home"));
    setEnv("XDG_CONFIG_HOME", root + QStringLiteral("/home/.config"));
    setEnv("XDG_CACHE_HOME", root + QStringLiteral("/home/.cache"));
    setEnv("XDG_DATA_HOME", root + QStringLiteral("/home/.local/share"));
    setEnv("XDG_STATE_HOME", root + QStringLiteral("/home/.local/state"));
    setEnv("TMPDIR", root + QStringLiteral("/tmp"));
    for (const char *sub : {"/home/.config", "/home/.cache", "/tmp"})
      QDir().mkpath(root + QLatin1String(sub));
    // Whatever an earlier test queued for the keychain goes to its own store.
    SecretQueue::settle();
    m_previousSecrets = SecretStore::shared();
    SecretStore::setShared(m_secrets);
    DRVUserDefault::setStoreFile(settingsFile());
    DRVGlobalInfo::reset();
  }
  ~SessionSandbox() {
    DRVGlobalInfo::reset();
    DRVUserDefault::setStoreFile(QString());
    SecretQueue::settle();
    SecretStore::setShared(m_previousSecrets);
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second)
        qputenv(it->first.constData(), *it->second);
      else
        qunsetenv(it->first.constData());
    }
  }
  SessionSandbox(const SessionSandbox &) = delete;
  SessionSandbox &operator=(const SessionSandbox &) = delete;

  QString root() const { return m_dir.path(); }
  QString home() const { return m_dir.path() + QStringLiteral("/home"); }
  QString settingsFile() const { return m_dir.path() + QStringLiteral("/settings/client.conf"); }
  // The in-memory keychain, once the queued keychain writes have run.
  FakeSecretStore &secrets() {
    SecretQueue::settle();
    return *m_secrets;
  }

  // What a sign-out does to the session core (the token keeper's logout):
  // the session ends, the flags go down, and the stored and the current
  // record forget their secrets.
  static void signOut() {
    SessionGeneration::end();
    DRVGlobalInfo::setIsLogin(false);
    DRVUserDefault::setIsAutoLogin(false);
    DRVUserDefault::clearLastUserSecrets();
    SessionGeneration::forgetSecrets();
  }

 private:
  void setEnv(const char *name, const QString &value) {
    std::optional<QByteArray> old;
    if (qEnvironmentVariableIsSet(name)) old = qgetenv(name);
    m_saved.emplace_back(QByteArray(name), old);
    qputenv(name, value.toUtf8());
  }

  QTemporaryDir m_dir;
  std::shared_ptr<FakeSecretStore> m_secrets;
  std::shared_ptr<SecretStore> m_previousSecrets;
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

}  // namespace testkit
