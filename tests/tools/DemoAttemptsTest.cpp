// The demo device's count of failed attempts: an account's count follows the
// account whatever loopback address guesses, names that are no account are
// counted by address, and no crowd of made-up entries makes the guard forget
// a delay it holds.
#include "DemoGuards.h"

#include <gtest/gtest.h>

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

TEST_F(DemoAttemptsTest, ACrowdOfMadeUpEntriesNeverEvictsAHeldDelay) {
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
  EXPECT_FALSE(guess(loopback(crowd + DemoAttempts::kMaxEntries), QString()))
      << "a new entry finds no room among delays and waits like a held one";
}

}  // namespace
