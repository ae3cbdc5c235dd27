// The keychain store asks a refusing keychain once: a locked keyring whose
// prompt the user cancelled is not asked again for every secret of the
// session record, and says so once, until the next sign-in asks again.
#include "common/DRVUserDefault.h"
#include "common/SecretQueue.h"
#include "common/SecretStore.h"
#include "fakes/RefusingKeychain.h"
#include "fakes/SessionSandbox.h"

#include <gtest/gtest.h>

namespace KeychainSecretStoreTestFile {  // own names in a unity batch

namespace {

UserInfo signedInRecord() {
  UserInfo info;
  info.setNickname(QStringLiteral("Alice"));
  info.setSession(QStringLiteral("sess-1"));
  info.setAccess_token(QStringLiteral("at-2"));
  info.setRefresh_token(QStringLiteral("rt-3"));
  info.setMarvekUserMM(QStringLiteral("pw-4"));
  return info;
}

TEST(KeychainSecretStoreTest, ARefusedKeychainIsAskedOnceUntilTheNextSignIn) {
  testkit::SessionSandbox box;
  auto state = std::make_shared<testkit::RefusingKeychain::State>();
  const auto store = testkit::RefusingKeychain::store(state);
  int told = 0;
  store->setRefusedHandler([&] { ++told; });
  SecretStore::setShared(store);

  // Saving the session twice and reading it back: one question in all.
  DRVUserDefault::setLastUserInfo(signedInRecord());
  DRVUserDefault::setLastUserInfo(signedInRecord());
  SecretQueue::settle();  // the keychain has been asked
  const auto back = DRVUserDefault::getLastUserInfo();
  DRVUserDefault::clearLastUserSecrets();
  SecretQueue::settle();
  EXPECT_EQ(state->asked, 1);
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->nickname(), QStringLiteral("Alice"));
  EXPECT_FALSE(back->session().has_value()) << "never kept in the clear instead";

  // The next sign-in asks again; now the keyring opens.
  store->askAgain();
  state->refuse = false;
  DRVUserDefault::setLastUserInfo(signedInRecord());
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->session(), QStringLiteral("sess-1"));
  SecretQueue::settle();
  EXPECT_EQ(told, 1);
  SecretStore::setShared(nullptr);
}

}  // namespace

}  // namespace KeychainSecretStoreTestFile
