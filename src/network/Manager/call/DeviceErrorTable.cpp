/*
 * Turns a failed device reply into the text shown to the user and starts a session renewal where
 * the matched row asks for one. message() looks the row up by numeric code, runs its effect
 * without a callback and returns the row's text, falling back to the device's own words for
 * unlisted codes.
 */
#include "network/Manager/call/DeviceErrorTable.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/call/SessionRenewal.h"

namespace SessionRenewal {

bool renews(const DeviceErrorRow &row) {
  return row.effect == DeviceErrorEffect::RefreshToken ||
         row.effect == DeviceErrorEffect::ExpireThenRefreshToken;
}

void runEffect(const DeviceErrorRow &row, TokenRefresher::RenewalDone then) {
  if (!renews(row)) return;
  if (row.effect == DeviceErrorEffect::ExpireThenRefreshToken) {
    // Must come before the keeper is asked, because its check goes by this expiry.
    if (const auto record = DRVGlobalInfo::getGlobalUserInfo()) record->setAccessTokenExpiredTime(0);
  }
  // The token keeper checks the access token and refreshes it when due;
  // without one installed there is nobody to ask.
  const auto keeper = TokenRefresher::shared();
  if (!keeper) {
    DRVLOG("device session expired; no token keeper to refresh it");
    // Answered here as well, so a request waiting on the renewal still gets its one reply.
    if (then) then(false, std::nullopt);
    return;
  }
  if (then)
    keeper->refreshThen(std::move(then));
  else
    keeper->doRefreshToken();
}

}  // namespace SessionRenewal

const DeviceErrorRow *DeviceErrorTable::rowFor(const QJsonObject &reply) const {
  const std::optional<qint64> code = DeviceJson::errorCode(reply);
  if (!code) return nullptr;
  for (const DeviceErrorRow &row : rows) {
    if (row.code == *code) return &row;
  }
  return nullptr;
}

std::optional<QString> DeviceErrorTable::message(const std::optional<QJsonObject> &reply) const {
  if (!reply) return noReplyText;
  if (const DeviceErrorRow *row = rowFor(*reply)) {
    SessionRenewal::runEffect(*row);
    // A row without text ends here with nothing; the device's "msg" is not consulted.
    return row->text;
  }
  const std::optional<QString> msg = DeviceJson::errorMessage(*reply);
  if (msg) return msg;
  if (unknown == UnknownCodeText::MsgOrEmpty) return QStringLiteral("");
  return std::nullopt;
}
