/*
 * Drives the device identifier through its two homes, a keychain item under the bundle identifier
 * and a cached user default. An empty cache leads to a new identifier, which is written to both; a
 * filled one is handed back as it is. Each test opens a SessionSandbox first, because its
 * secrets() is the store that the keychain calls reach.
 */
#include "common/MainKeychain/MainKeychain.h"

#include "common/AppIdentity.h"
#include "common/DRVUserDefault.h"
#include "fakes/SessionSandbox.h"

#include <gtest/gtest.h>
#include <QRegularExpression>

namespace {

TEST(MainKeychainTest, IdentifierIsMadeOnceAndReused) {
  testkit::SessionSandbox box;
  const auto first = MainKeychain::getDeviceIDInKeychain();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
          .match(*first)
          .hasMatch())
      << first->toStdString();
  EXPECT_EQ(DRVUserDefault::getMainKeyChainID(), first);
  EXPECT_EQ(MainKeychain::load(AppIdentity::bundleIdentifier()), first);
  EXPECT_EQ(MainKeychain::getDeviceIDInKeychain(), first);
}

TEST(MainKeychainTest, AnEmptyCacheMakesANewIdentifierThatReplacesTheItem) {
  testkit::SessionSandbox box;
  const auto first = MainKeychain::getDeviceIDInKeychain();
  // The keychain still holds the first identifier here, so the empty cache alone forces a new one.
  DRVUserDefault::setMainKeyChainID(QString(""));
  const auto second = MainKeychain::getDeviceIDInKeychain();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  EXPECT_EQ(MainKeychain::load(AppIdentity::bundleIdentifier()), second);
  EXPECT_EQ(box.secrets().items().size(), 1);
}

TEST(MainKeychainTest, KeychainFailureGivesNothingAndClearsTheCache) {
  testkit::SessionSandbox box;
  DRVUserDefault::setMainKeyChainID(QString(""));
  box.secrets().setFailing(true);
  EXPECT_FALSE(MainKeychain::getDeviceIDInKeychain().has_value());
  // The entry must be gone, not left holding the empty text that was set above.
  EXPECT_FALSE(DRVUserDefault::contains(QStringLiteral("MAIN_KEY_CHAIN_ID")));
  box.secrets().setFailing(false);
  EXPECT_TRUE(MainKeychain::getDeviceIDInKeychain().has_value());
}

TEST(MainKeychainTest, ItemsThatAreNotAnArchivedTextLoadAsNothing) {
  testkit::SessionSandbox box;
  // Writing past save() plants an item that load() finds but can't unarchive; the later save()
  // overwrites it under the same key.
  box.secrets().write(QStringLiteral("k"), QByteArray("\x9f\x01", 2));
  EXPECT_FALSE(MainKeychain::load(QStringLiteral("k")).has_value());
  EXPECT_FALSE(MainKeychain::load(QStringLiteral("missing")).has_value());
  MainKeychain::save(QStringLiteral("k"), QStringLiteral("v"));
  EXPECT_EQ(MainKeychain::load(QStringLiteral("k")), std::optional<QString>(QStringLiteral("v")));
  EXPECT_TRUE(MainKeychain::deleteItem(QStringLiteral("k")));
  EXPECT_FALSE(MainKeychain::load(QStringLiteral("k")).has_value());
}

}  // namespace
