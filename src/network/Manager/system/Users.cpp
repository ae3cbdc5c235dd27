/*
 * Turns one users-list entry into a record, and storage numbers into display texts; the two jobs
 * share no state.
 */
#include "network/Manager/system/Users.h"

#include "network/Manager/call/DeviceJson.h"
#include "utils/FileUtils.h"

Users Users::initUserWithDictionary(const std::optional<QJsonObject> &entry) {
  Users user;
  if (!entry) return user;
  const auto text = [&](const char *key) { return DeviceJson::textValue(entry->value(QLatin1String(key))); };
  user.uid = text("uid");
  const QJsonValue name = entry->value(QStringLiteral("username"));
  // Needs uid read first. Only an explicit null takes the uid: a missing key gives undefined, for
  // which isNull() is false.
  user.username = name.isNull() ? user.uid : DeviceJson::textValue(name);
  user.nickname = text("nickname");
  user.nation = text("nation");
  user.avatar = text("avatar");
  user.type = entry->value(QStringLiteral("type"));
  user.invitor = text("invitor");
  user.create_at = entry->value(QStringLiteral("create_at"));
  user.login_at = entry->value(QStringLiteral("login_at"));
  // An absent key becomes 0, while a null the device sent stays null.
  if (user.login_at.isUndefined()) user.login_at = QJsonValue(0);
  user.alias_name = text("alias_name").value_or(QStringLiteral(""));
  user.isAdmin = DeviceJson::truthValue(entry->value(QStringLiteral("admin")));
  return user;
}

void SpaceInfo::fillTexts() {
  // The texts don't follow later changes of the numbers; call again after those.
  totalSpace = FileUtils::getMemoySpaceFormat(total);
  freeSpace = FileUtils::getMemoySpaceFormat(free);
  usedSpace = FileUtils::getMemoySpaceFormat(used);
}
