/*
 * Supplies the deployment settings, session values and host facts that account-server requests are
 * built from. Nothing is cached here: each call asks its source again, so two calls may see
 * different session records. The optional text getters share one filter that turns empty text into
 * nullopt, which lets ServerFrame::insertPresent leave the field out of a request.
 */
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/MainKeychain/MainKeychain.h"
#include "common/UserInfo.h"
#include "network/server/ServerFrame.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace ServerEnvironment {
namespace {

// Deployment values of the request signatures. Like the application key they
// are settings, so a deployment sets its own; the defaults only have the form
// the server expects.
const QString kDefaultSignConstant = QStringLiteral("Fm7#kR2qLx");
const QString kDefaultQrWord = QStringLiteral("fermival");

std::optional<QString> presentText(const std::optional<QString> &text) {
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

QString centerUrl() {
  return DRVGlobalInfo::getCenterURL();
}

ServerIdentity identity() {
  // The braces fill ServerIdentity by position, so this order has to follow its declaration.
  return {DRVGlobalInfo::getAPPID(), DRVGlobalInfo::getAPPKey(),
          DRVUserDefault::textSetting(QStringLiteral("SERVER_SIGN_CONSTANT"), kDefaultSignConstant),
          DRVUserDefault::textSetting(QStringLiteral("SERVER_QR_WORD"), kDefaultQrWord)};
}

std::optional<QString> installationId() {
  return presentText(MainKeychain::getDeviceIDInKeychain());
}

std::optional<QString> currentAccessToken() {
  // The local shared_ptr keeps the record alive while its token is read, even if the global one is
  // replaced meanwhile.
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  return user ? presentText(user->access_token()) : std::nullopt;
}

std::optional<QString> currentSn() {
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  return user ? presentText(user->sn()) : std::nullopt;
}

std::optional<QString> currentThirdRefreshToken(int type) {
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  if (!user) return std::nullopt;
  return presentText(type == 0 ? user->baidu_refreshToken() : user->tianyi_refreshToken());
}

qint64 currentThirdExpiresIn(int type) {
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  // Without a user the result is 0, which a caller cannot tell from a record that holds 0.
  if (!user) return 0;
  return type == 0 ? user->baidu_expires_in() : user->tianyi_expires_in();
}

std::optional<QString> hostName() {
  return presentText(QSysInfo::machineHostName());
}

std::optional<QString> buildVersion() {
  return presentText(QCoreApplication::applicationVersion());
}

QString shortVersion() {
  // Unlike buildVersion, an unset version comes back as empty text here, not as nullopt.
  return QCoreApplication::applicationVersion();
}

}  // namespace ServerEnvironment
