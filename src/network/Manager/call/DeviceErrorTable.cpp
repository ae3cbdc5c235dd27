#include "network/Manager/call/DeviceErrorTable.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/call/TokenRefresher.h"

namespace {

// The token keeper checks the access token and refreshes it when due; without
// one installed there is nobody to ask.
void requestTokenRefresh() {
  if (const auto keeper = TokenRefresher::shared())
    keeper->doRefreshToken();
  else
    DRVLOG("device session expired; no token keeper to refresh it");
}

}  // namespace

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
    switch (row->effect) {
      case DeviceErrorEffect::None:
        break;
      case DeviceErrorEffect::ExpireThenRefreshToken:
        if (const auto record = DRVGlobalInfo::getGlobalUserInfo()) record->setAccessTokenExpiredTime(0);
        requestTokenRefresh();
        break;
      case DeviceErrorEffect::RefreshToken:
        requestTokenRefresh();
        break;
    }
    return row->text;
  }
  const std::optional<QString> msg = DeviceJson::errorMessage(*reply);
  if (msg) return msg;
  if (unknown == UnknownCodeText::MsgOrEmpty) return QStringLiteral("");
  return std::nullopt;
}
