// The session record's keychain items follow the record in the background:
// storing a record never waits for the keychain (which runs the event loop
// while it works), a read sees what is queued, and a sign-out that runs in
// the middle of a keychain write leaves no token in the keychain or in memory.
#include "common/SecretQueue.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/SessionGeneration.h"
#include "fakes/EventLoop.h"
#include "fakes/SessionSandbox.h"

#include <gtest/gtest.h>

namespace {

UserInfo signedIn(const QString &tag) {
  UserInfo info;
  info.setUserName(QStringLiteral("alice"));
  info.setSn(QStringLiteral("SN0001"));
  info.setSession(QStringLiteral("sess-") + tag);
  info.setAccess_token(QStringLiteral("at-") + tag);
  info.setRefresh_token(QStringLiteral("rt-") + tag);
  info.setMarvekUserMM(QStringLiteral("pw-") + tag);
  return info;
}

bool holdsAnySecret(const UserInfo &info) {
  return info.session() || info.access_token() || info.refresh_token() || info.marvekUserMM();
}

TEST(SecretQueueTest, StoringARecordNeverWaitsForTheKeychainAndReadsSeeIt) {
  testkit::SessionSandbox box;
  int writesInside = 0;
  bool inside = true;
  box.secrets().setDuringWrite([&](const QString &) { writesInside += inside ? 1 : 0; });
  DRVUserDefault::setLastUserInfo(signedIn(QStringLiteral("1")));
  const auto back = DRVUserDefault::getLastUserInfo();
  inside = false;
  EXPECT_EQ(writesInside, 0) << "a keychain write ran inside the store";
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token(), std::optional<QString>(QStringLiteral("at-1")));

  // A later record and a sign-out queued behind it: the last word wins, read
  // back at once and once the queue ran.
  DRVUserDefault::setLastUserInfo(signedIn(QStringLiteral("2")));
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->access_token(),
            std::optional<QString>(QStringLiteral("at-2")));
  DRVUserDefault::clearLastUserSecrets();
  EXPECT_FALSE(holdsAnySecret(*DRVUserDefault::getLastUserInfo()));
  EXPECT_TRUE(testkit::waitUntil([] { return SecretQueue::idle(); }));
  EXPECT_TRUE(box.secrets().items().isEmpty());
  EXPECT_FALSE(holdsAnySecret(*DRVUserDefault::getLastUserInfo()));
}

// A reply of the current session stores the renewed record (as the session
// port's saveUser does: the keychain, then the record in memory); the
// account menu's sign-out is a timer that runs while the keychain works on
// one of the items, the first, a middle or the last.
TEST(SecretQueueTest, ASignOutDuringAKeychainWriteLeavesNoTokenBehind) {
  for (const int at : {1, 3, 4}) {
    SCOPED_TRACE(at);
    testkit::SessionSandbox box;
    DRVGlobalInfo::setGlobalUserInfo(signedIn(QStringLiteral("old")));
    int writes = 0;
    bool signedOut = false;
    box.secrets().setDuringWrite([&](const QString &) {
      if (++writes != at || signedOut) return;
      signedOut = true;
      testkit::SessionSandbox::signOut();
    });

    const quint64 generation = SessionGeneration::current();
    const UserInfo renewed = signedIn(QStringLiteral("new"));
    if (SessionGeneration::storeLastUserInfo(renewed, generation)) DRVGlobalInfo::setGlobalUserInfo(renewed);
    EXPECT_TRUE(testkit::waitUntil([] { return SecretQueue::idle(); }));

    EXPECT_TRUE(signedOut);
    EXPECT_TRUE(box.secrets().items().isEmpty()) << "a token stayed in the keychain";
    const auto current = DRVGlobalInfo::getGlobalUserInfo();
    ASSERT_TRUE(current);
    EXPECT_FALSE(holdsAnySecret(*current)) << "a token stayed in memory";
    EXPECT_FALSE(holdsAnySecret(*DRVUserDefault::getLastUserInfo()));
  }
}

}  // namespace
