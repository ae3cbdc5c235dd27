/*
 * Stores texts as CBOR items in the shared SecretStore and builds the installation identifier on
 * that: a cached identifier returns early, otherwise save, load and the cache update run in that
 * order.
 */
#include "common/MainKeychain/MainKeychain.h"

#include "common/AppIdentity.h"
#include "common/DRVUserDefault.h"
#include "common/SecretStore.h"

#include <QCborParserError>
#include <QCborValue>
#include <QUuid>

namespace {

// The item's account within the store's service (the bundle identifier). The
// identifier's item uses the bundle identifier for both.
QString itemKey(const QString &key) {
  return key;
}

}  // namespace

MainKeychain::Query MainKeychain::getKeychainQuery(const QString &key) {
  return Query{key, key, true};
}

void MainKeychain::save(const QString &key, const QString &value) {
  const auto store = SecretStore::shared();
  // The result of the removal is not checked; the write follows either way.
  store->remove(itemKey(key));
  store->write(itemKey(key), QCborValue(value).toCbor());
}

std::optional<QString> MainKeychain::load(const QString &key) {
  const auto data = SecretStore::shared()->read(itemKey(key));
  if (!data) return std::nullopt;
  QCborParserError error;
  const QCborValue value = QCborValue::fromCbor(*data, &error);
  // Damaged bytes and CBOR of another type both end as nullopt, so callers cannot tell them from a
  // missing item.
  if (error.error != QCborError::NoError || !value.isString()) return std::nullopt;
  return value.toString();
}

bool MainKeychain::deleteItem(const QString &key) {
  return SecretStore::shared()->remove(itemKey(key));
}

std::optional<QString> MainKeychain::getDeviceIDInKeychain() {
  const std::optional<QString> cached = DRVUserDefault::getMainKeyChainID();
  if (cached && !cached->isEmpty()) return cached;
  const QString bundle = AppIdentity::bundleIdentifier();
  save(bundle, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
  // save returns no result, so only this read back shows whether the new identifier was kept.
  const std::optional<QString> loaded = load(bundle);
  DRVUserDefault::setMainKeyChainID(loaded);
  return loaded;
}
