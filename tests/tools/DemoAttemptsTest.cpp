// The demo device's count of failed attempts: an account's count follows the
// account whatever loopback address guesses, names that are no account are
// counted by address, a caller whose local user is known is counted as that
// user alone, no crowd of made-up entries makes the guard forget an
// account's delay, and no crowd of any kind, each count holding a delay,
// keeps a known user's right login out.
#include "DemoGuards.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using demo::DemoAttempts;
using Outcome = DemoAttempts::Outcome;

// The n-th address of 127.0.0.0/8 past 127.0.0.1.
QString loopback(size_t n) {
  ++n;
  return QStringLiteral("127.%1.%2.%3").arg((n >> 16) & 0xff).arg((n >> 8) & 0xff).arg(n & 0xff);
}

class DemoAttemptsTest : public ::testing::Test {
 protected:
  bool guess(const QString &source, const QString &account, Outcome outcome = Outcome::Wrong) {
    return m_attempts.attempt(QStringLiteral("login"), source, account, [&] { return outcome; });
  }

  qint64 m_now = 1'700'000'000;
  DemoAttempts m_attempts{[this] { return m_now; }};
};

TEST_F(DemoAttemptsTest, AnAccountsCountFollowsItFromEveryAddress) {
  const QString admin = QStringLiteral("admin");
  for (int i = 0; i < DemoAttempts::kFree; ++i) EXPECT_TRUE(guess(loopback(i), admin)) << i;
  for (const char *source : {"127.0.0.1", "127.0.0.9", "127.1.2.3", "::1"})
    EXPECT_FALSE(guess(QLatin1String(source), admin, Outcome::Right)) << source;
  EXPECT_TRUE(guess(QStringLiteral("127.0.0.1"), QString())) << "a name that is no account has its own count";
  m_now += DemoAttempts::kFirstDelay;
  EXPECT_TRUE(guess(QStringLiteral("127.0.0.9"), admin, Outcome::Right));
  EXPECT_TRUE(guess(QStringLiteral("127.0.0.9"), admin)) << "a success wiped the count";
}

TEST_F(DemoAttemptsTest, NamesThatAreNoAccountAreCountedByAddress) {
  for (int i = 0; i < DemoAttempts::kFree; ++i)
    EXPECT_TRUE(guess(QStringLiteral("127.0.0.1"), QString())) << i;
  EXPECT_FALSE(guess(QStringLiteral("127.0.0.1"), QString()));
  EXPECT_TRUE(guess(QStringLiteral("127.0.0.2"), QString())) << "another address has a count of its own";
}

// One local user (65534) guesses until held off, on the account and on a
// name that is no account, from several addresses: each later attempt is
// held or not by its own caller's count.
TEST_F(DemoAttemptsTest, ALocalUsersGuessesHoldOffThatUserAlone) {
  const QString admin = QStringLiteral("admin");
  const auto asUser = [&](std::optional<uint> user, const QString &source, const QString &account,
                          Outcome outcome) {
    return m_attempts.attempt(
        QStringLiteral("login"), source, account, [&] { return outcome; }, user);
  };
  for (int i = 0; i < DemoAttempts::kFree; ++i) {
    EXPECT_TRUE(asUser(65534u, loopback(i), admin, Outcome::Wrong)) << i;
    EXPECT_TRUE(asUser(65534u, loopback(i), QString(), Outcome::Wrong)) << i;
  }
  const struct {
    const char *what;
    std::optional<uint> user;
    const char *source;
    bool account;
    bool allowed;
  } cases[] = {
      {"the guesser, on the account", 65534u, "127.0.0.9", true, false},
      {"the guesser, on a name that is no account", 65534u, "127.0.0.9", false, false},
      {"another user, on the account", 0u, "127.0.0.1", true, true},
      {"another user, on a name that is no account", 0u, "127.0.0.1", false, true},
      {"a caller that cannot be told, on the account", std::nullopt, "127.0.0.1", true, true},
      {"a caller that cannot be told, by address", std::nullopt, "127.0.0.1", false, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(asUser(c.user, QLatin1String(c.source), c.account ? admin : QString(), Outcome::Neither),
              c.allowed)
        << c.what;
}

TEST_F(DemoAttemptsTest, ACrowdOfMadeUpEntriesNeverEvictsAnAccountsDelay) {
  const QString admin = QStringLiteral("admin");
  for (int i = 0; i < DemoAttempts::kFree + 10; ++i) guess(QStringLiteral("127.0.0.1"), admin);
  ASSERT_FALSE(guess(QStringLiteral("127.0.0.1"), admin, Outcome::Right));
  // Addresses enough to fill the table three times over, each failing once
  // (no delay of its own), then as many again that each hold a delay.
  const size_t crowd = 3 * DemoAttempts::kMaxEntries;
  for (size_t i = 0; i < crowd; ++i) guess(loopback(i), QString());
  EXPECT_FALSE(guess(QStringLiteral("127.0.0.1"), admin, Outcome::Right)) << "the account's delay holds";
  for (size_t i = crowd; i < crowd + DemoAttempts::kMaxEntries; ++i)
    for (int k = 0; k < DemoAttempts::kFree; ++k) guess(loopback(i), QString());
  EXPECT_FALSE(guess(QStringLiteral("127.0.0.1"), admin, Outcome::Right))
      << "still, with a table full of delays";
  // The addresses' share is full of delays: a new address's failure makes it
  // forget its quietest count, the crowd's first address of the last round.
  EXPECT_TRUE(guess(loopback(crowd + DemoAttempts::kMaxEntries), QString()));
  EXPECT_TRUE(guess(loopback(crowd), QString(), Outcome::Neither)) << "its delay went with its count";
  EXPECT_FALSE(guess(loopback(crowd + 1), QString(), Outcome::Neither)) << "the next one's holds";
}

// Another local user fills a share of counts, each holding a delay, on the
// clock held still: as callers the kernel cannot name (it closes its end of
// each connection at once) from 4,096 loopback addresses, or, could it take
// that many, as 4,096 local users. A known user's right login (root's, the
// run's client) gets in at once; the crowd of addresses leaves the known
// users' counts alone (the guesser on the account stays held off).
TEST_F(DemoAttemptsTest, NoCrowdOfDelaysKeepsAKnownUsersRightLoginOut) {
  const QString admin = QStringLiteral("admin");
  const QString local = QStringLiteral("127.0.0.1");
  const struct {
    const char *what;
    bool addresses;  // else local users
  } crowds[] = {{"addresses of callers the kernel does not name", true}, {"local users", false}};
  for (const auto &crowd : crowds) {
    SCOPED_TRACE(crowd.what);
    DemoAttempts attempts{[this] { return m_now; }};
    // Whether the attempt was taken and checked.
    const auto asUser = [&](std::optional<uint> user, const QString &source, const QString &account,
                            Outcome outcome) {
      bool checked = false;
      const bool taken = attempts.attempt(
          QStringLiteral("login"), source, account,
          [&] {
            checked = true;
            return outcome;
          },
          user);
      return taken && checked;
    };
    for (int k = 0; k < DemoAttempts::kFree; ++k) asUser(65534u, local, admin, Outcome::Wrong);
    ASSERT_FALSE(asUser(65534u, local, admin, Outcome::Right)) << "the guesser is held off";
    for (size_t i = 0; i < DemoAttempts::kMaxEntries; ++i) {
      for (int k = 0; k < DemoAttempts::kFree; ++k) {
        if (crowd.addresses)
          asUser(std::nullopt, loopback(i), QString(), Outcome::Wrong);
        else
          asUser(static_cast<uint>(100000 + i), local, admin, Outcome::Wrong);
      }
    }
    if (crowd.addresses) {
      ASSERT_FALSE(asUser(std::nullopt, loopback(0), QString(), Outcome::Neither))
          << "the crowd holds delays";
      EXPECT_FALSE(asUser(65534u, local, admin, Outcome::Right)) << "the guesser is still held off";
    } else {
      ASSERT_FALSE(asUser(100000u + DemoAttempts::kMaxEntries - 1, local, admin, Outcome::Neither))
          << "the crowd holds delays";
    }
    EXPECT_TRUE(asUser(0u, local, admin, Outcome::Right)) << "root signs in at once";
    EXPECT_TRUE(asUser(0u, local, QString(), Outcome::Wrong)) << "and a wrong name of root's is counted";
  }
}

}  // namespace
