// Zeroing a secret's buffer never reaches into a copy someone else still
// holds: a shared buffer is only let go of, and the wiped object is empty.
#include "common/SecretWipe.h"
#include "common/UserInfoSecrets.h"

#include <gtest/gtest.h>

namespace {

TEST(SecretWipeTest, ASharedBufferIsLetGoOfAndTheOtherOwnerKeepsIt) {
  QByteArray mine = QByteArray("tok-").append("12345");
  const QByteArray theirs = mine;
  SecretWipe::wipe(mine);
  EXPECT_TRUE(mine.isEmpty());
  EXPECT_EQ(theirs, QByteArray("tok-12345"));

  QString text = QStringLiteral("pw-").append(QStringLiteral("6789"));
  const QString kept = text;
  SecretWipe::wipe(text);
  EXPECT_TRUE(text.isEmpty());
  EXPECT_EQ(kept, QStringLiteral("pw-6789"));

  std::optional<QString> field = QStringLiteral("rt-").append(QStringLiteral("42"));
  SecretWipe::wipe(field);
  EXPECT_FALSE(field.has_value());
}

// Every secret of the stored record can be read, set and forgotten by its
// key, and forgetting leaves who was signed in.
TEST(UserInfoSecretsTest, EverySecretKeyNamesAField) {
  UserInfo record;
  record.setSn(QStringLiteral("SN1"));
  for (const QString &key : UserInfo::secretArchiveKeys()) {
    UserInfoSecrets::set(record, key, QStringLiteral("s-") + key);
    EXPECT_EQ(UserInfoSecrets::get(record, key), QStringLiteral("s-") + key) << key.toStdString();
  }
  record.setBaidu_accessToken(QStringLiteral("b"));
  record.setTianyi_refreshToken(QStringLiteral("t"));
  UserInfoSecrets::forget(record);
  for (const QString &key : UserInfo::secretArchiveKeys())
    EXPECT_FALSE(UserInfoSecrets::get(record, key).has_value()) << key.toStdString();
  EXPECT_FALSE(record.baidu_accessToken().has_value());
  EXPECT_FALSE(record.tianyi_refreshToken().has_value());
  EXPECT_EQ(record.sn(), QStringLiteral("SN1"));
  EXPECT_FALSE(UserInfoSecrets::get(record, QStringLiteral("sn")).has_value()) << "not a secret";
}

}  // namespace
