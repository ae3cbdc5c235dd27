/*
 * Keeps small byte values in the system keychain and hands out one process-wide store for them. A
 * call on the store goes to a backend, by default one that runs a qtkeychain job to its end and
 * reduces its error to Done, NotFound or Refused. The first Refused sets a flag that makes later
 * calls fail without reaching the backend, until askAgain() clears it. The shared pointer has its
 * own mutex, which is not held during keychain work.
 */
#include "common/SecretStore.h"

#include "common/AppIdentity.h"
#include "common/LogHelpers.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <mutex>

namespace {

std::mutex &sharedLock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<SecretStore> &sharedStore() {
  static std::shared_ptr<SecretStore> store;
  return store;
}

// Runs a keychain job to its end. The job reports through a signal; a local
// event loop waits for it unless it has already finished. Without an
// application object there is no loop to wait in: the job is not started and
// the call fails.
bool runJob(QKeychain::Job &job) {
  if (!QCoreApplication::instance()) return false;
  // Covers a job that reports from inside start(): quit() has no effect on a loop that is not
  // running yet, so exec() would then wait for a signal already gone.
  bool finished = false;
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  // Jobs delete themselves after finishing by default; this one lives on the caller's stack, and
  // its error and data are read afterwards.
  job.setAutoDelete(false);
  job.start();
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return true;
}

}  // namespace

std::shared_ptr<SecretStore> SecretStore::shared() {
  std::lock_guard g(sharedLock());
  if (!sharedStore()) sharedStore() = std::make_shared<KeychainSecretStore>(AppIdentity::bundleIdentifier());
  // Returned by value, so a caller's store stays alive when setShared() replaces it.
  return sharedStore();
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
  std::lock_guard g(sharedLock());
  sharedStore() = std::move(store);
}

namespace {

KeychainSecretStore::Outcome outcomeOf(const QKeychain::Job &job, const char *what, const QString &key) {
  if (job.error() == QKeychain::NoError) return KeychainSecretStore::Outcome::Done;
  // Kept apart from Refused, so that asking for a missing item does not block later calls.
  if (job.error() == QKeychain::EntryNotFound) return KeychainSecretStore::Outcome::NotFound;
  DRVLOG("keychain %s of %s failed: %d %s", what, qUtf8Printable(key), static_cast<int>(job.error()),
         qUtf8Printable(job.errorString()));
  return KeychainSecretStore::Outcome::Refused;
}

// The Secret Service through qtkeychain.
class QtKeychainBackend : public KeychainSecretStore::Backend {
 public:
  explicit QtKeychainBackend(QString service) : m_service(std::move(service)) {}

  KeychainSecretStore::Outcome write(const QString &key, const QByteArray &data) override {
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setBinaryData(data);
    if (!runJob(job)) return KeychainSecretStore::Outcome::Refused;
    return outcomeOf(job, "write", key);
  }
  KeychainSecretStore::Outcome read(const QString &key, QByteArray &data) override {
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    if (!runJob(job)) return KeychainSecretStore::Outcome::Refused;
    const KeychainSecretStore::Outcome outcome = outcomeOf(job, "read", key);
    if (outcome == KeychainSecretStore::Outcome::Done) data = job.binaryData();
    return outcome;
  }
  KeychainSecretStore::Outcome remove(const QString &key) override {
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(key);
    if (!runJob(job)) return KeychainSecretStore::Outcome::Refused;
    return outcomeOf(job, "delete", key);
  }

 private:
  QString m_service;
};

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::unique_ptr<Backend> backend)
    : m_backend(backend ? std::move(backend) : std::make_unique<QtKeychainBackend>(std::move(service))) {}

KeychainSecretStore::~KeychainSecretStore() = default;

KeychainSecretStore::Outcome KeychainSecretStore::note(Outcome outcome) {
  // exchange() yields the old value, so when several threads are refused together only one runs
  // the handler. The flag is set first: a store call made inside the handler fails at once instead
  // of asking again.
  if (outcome == Outcome::Refused && !m_refused.exchange(true) && m_onRefused) m_onRefused();
  return outcome;
}

bool KeychainSecretStore::write(const QString &key, const QByteArray &data) {
  if (m_refused) return false;
  return note(m_backend->write(key, data)) == Outcome::Done;
}

std::optional<QByteArray> KeychainSecretStore::read(const QString &key) {
  if (m_refused) return std::nullopt;
  QByteArray data;
  if (note(m_backend->read(key, data)) != Outcome::Done) return std::nullopt;
  return data;
}

bool KeychainSecretStore::remove(const QString &key) {
  if (m_refused) return false;
  // NotFound counts as success here, while write() and read() need Done.
  return note(m_backend->remove(key)) != Outcome::Refused;
}

void KeychainSecretStore::askAgain() {
  // Also arms the handler again for the next refusal.
  m_refused = false;
}

void KeychainSecretStore::setRefusedHandler(std::function<void()> handler) {
  m_onRefused = std::move(handler);
}
