// Feeds arbitrary bytes as the address a sign-on page navigates to: only the
// callback itself (https, the store host and port, the exact path) may give a
// ticket. The same bytes, read as JSON, go through the record builders of the
// QR confirmation and the account login, which must take any shape.

#include "ui/model/signin/SignInRecords.h"
#include "ui/model/signin/SignOnAddress.h"

#include <QJsonDocument>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  static const QUrl callback(QStringLiteral("https://store.test:8443/callback/tuvelink"));
  const QUrl url = QUrl::fromEncoded(bytes);
  if (SignOnAddress::ticketFrom(url, callback)) {
    check(url.scheme() == QLatin1String("https"));
    check(url.host() == QLatin1String("store.test") && url.port() == 8443);
    check(url.path(QUrl::FullyEncoded) == QLatin1String("/callback/tuvelink"));
    check(url.userInfo().isEmpty());
  }
  const QJsonObject object = QJsonDocument::fromJson(bytes).object();
  const UserInfo qr = SignInRecords::fromConfirmedCode(object);
  check(!qr.baseUrl() || qr.baseUrl()->startsWith(QLatin1String("http://")));
  const UserInfo login = SignInRecords::fromAccountLogin(object, QStringLiteral("https://c"), true, 1);
  check(login.devicesNum() >= 0 && login.publicPerm() == 1);
  return 0;
}
