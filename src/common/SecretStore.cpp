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
  bool finished = false;
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  job.setAutoDelete(false);
  job.start();
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return true;
}

}  // namespace

std::shared_ptr<SecretStore> SecretStore::shared() {
  std::lock_guard g(sharedLock());
  if (!sharedStore()) sharedStore() = std::make_shared<KeychainSecretStore>(AppIdentity::bundleIdentifier());
  return sharedStore();
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
  std::lock_guard g(sharedLock());
  sharedStore() = std::move(store);
}

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

bool KeychainSecretStore::write(const QString &key, const QByteArray &data) {
  QKeychain::WritePasswordJob job(m_service);
  job.setKey(key);
  job.setBinaryData(data);
  if (!runJob(job)) return false;
  if (job.error() != QKeychain::NoError) {
    DRVLOG("keychain write of %s failed: %d %s", qUtf8Printable(key), static_cast<int>(job.error()),
           qUtf8Printable(job.errorString()));
    return false;
  }
  return true;
}

std::optional<QByteArray> KeychainSecretStore::read(const QString &key) {
  QKeychain::ReadPasswordJob job(m_service);
  job.setKey(key);
  if (!runJob(job)) return std::nullopt;
  if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
  if (job.error() != QKeychain::NoError) {
    DRVLOG("keychain read of %s failed: %d %s", qUtf8Printable(key), static_cast<int>(job.error()),
           qUtf8Printable(job.errorString()));
    return std::nullopt;
  }
  return job.binaryData();
}

bool KeychainSecretStore::remove(const QString &key) {
  QKeychain::DeletePasswordJob job(m_service);
  job.setKey(key);
  if (!runJob(job)) return false;
  if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound) return true;
  DRVLOG("keychain delete of %s failed: %d %s", qUtf8Printable(key), static_cast<int>(job.error()),
         qUtf8Printable(job.errorString()));
  return false;
}
