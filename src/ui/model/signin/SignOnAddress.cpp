/*
 * Builds the sign-on page address, its callback address and the legal page list from host
 * settings, and recognises those addresses when the web view reports them back. The host helpers
 * ask the settings store on every call, so nothing is cached here. callback() feeds both the query
 * of signOnPage() and the comparison in ticketFrom(), which keeps the address sent out and the
 * address accepted in step.
 */
#include "ui/model/signin/SignOnAddress.h"

#include <QUrlQuery>

#include <utility>

namespace SignOnAddress {
namespace {

const QString kCallbackPath = QStringLiteral("/callback/tuvelink");
const QString kTicketKey = QStringLiteral("marvekid.wust");

QString setting(const ISettingsStore &settings, const char *key, const char *fallback) {
  return settings.deploymentText(QLatin1String(key), QLatin1String(fallback));
}

QString shopHost(const ISettingsStore &settings) {
  return setting(settings, "SIGNON_SHOP_HOST", "shop.marvek.example");
}

QString mainHost(const ISettingsStore &settings) {
  return setting(settings, "SIGNON_MAIN_HOST", "www.marvek.example");
}

QString source(const ISettingsStore &settings) {
  return setting(settings, "SIGNON_SOURCE", "tuvelink.marvek.example");
}

// Query values keep "/" and ":" (the callback) and escape everything else
// that could change the query's shape.
QString queryValue(const QString &value) {
  // The encoder works on UTF-8 and returns plain ASCII, so reading it as Latin-1 loses nothing. A
  // value "a&b=c" becomes "a%26b%3Dc" and stays one parameter.
  return QString::fromLatin1(QUrl::toPercentEncoding(value, "/:"));
}

}  // namespace

QString accountHost(const ISettingsStore &settings) {
  return setting(settings, "SIGNON_ACCOUNT_HOST", "id.marvek.example");
}

QString storeHost(const ISettingsStore &settings) {
  return setting(settings, "SIGNON_STORE_HOST", "store.marvek.example");
}

QString callback(const ISettingsStore &settings) {
  return QStringLiteral("https://") + storeHost(settings) + kCallbackPath;
}

QUrl signOnPage(const ISettingsStore &settings) {
  // An array keeps the parameters in the order written. Keys go into the query unescaped, so a new
  // key must not contain "&", "=", "#" or "%".
  const std::pair<const char *, QString> params[] = {
      {"marvekid.action", QStringLiteral("uilogin")},
      {"marvekid.realm", QStringLiteral("com.marvek.tuvelink")},
      {"marvekid.cb", callback(settings)},
      {"marvekid.source", source(settings)},
      {"marvekid.hidewechat", QStringLiteral("0")},
      {"marvekid.hideqrlogin", QStringLiteral("0")},
      {"marvekid.hideautologin", QStringLiteral("1")},
      {"marvekid.hidelanguage", QStringLiteral("1")},
      {"marvekid.hideqq", QStringLiteral("0")},
      {"marvekid.hideloginreg", QStringLiteral("1")},
      {"marvekid.hidesina", QStringLiteral("0")},
      {"marvekid.hideregmobile", QStringLiteral("1")},
      {"marvekid.hideregemail", QStringLiteral("1")},
      {"marvekid.hidesmslogin", QStringLiteral("1")},
      {"marvekid.webstate", QStringLiteral("0")},
      {"marvekid.hidemaillogin", QStringLiteral("1")},
      {"marvekid.authnseq", QStringLiteral("1")},
  };
  QStringList query;
  for (const auto &[key, value] : params) query << QLatin1String(key) + QLatin1Char('=') + queryValue(value);
  // Strict parsing turns a malformed host setting into an invalid QUrl instead of a silently
  // corrected one.
  return QUrl(QStringLiteral("https://") + accountHost(settings) + QStringLiteral("/cnwebauthnv3/preLogin?") +
                  query.join(QLatin1Char('&')),
              QUrl::StrictMode);
}

std::optional<QString> ticketFrom(const QUrl &url, const ISettingsStore &settings) {
  return ticketFrom(url, QUrl(callback(settings), QUrl::StrictMode));
}

std::optional<QString> ticketFrom(const QUrl &url, const QUrl &expected) {
  if (!url.isValid() || !expected.isValid()) return std::nullopt;
  if (url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty()) return std::nullopt;
  if (url.host() != expected.host() || url.port(443) != expected.port(443)) return std::nullopt;
  // Comparing the encoded form keeps "%2F" distinct from a real "/", so "/callback%2Ftuvelink"
  // does not match.
  if (url.path(QUrl::FullyEncoded) != expected.path(QUrl::FullyEncoded)) return std::nullopt;
  // The query is split while still encoded, so an escaped "&" or "=" inside the ticket cannot cut
  // it short.
  const QList<std::pair<QString, QString>> items =
      QUrlQuery(url.query(QUrl::FullyEncoded)).queryItems(QUrl::FullyEncoded);
  if (items.isEmpty() || items.first().first != kTicketKey) return std::nullopt;
  // Decoding comes last: "a%2Bb" gives "a+b". An empty value still returns a filled optional,
  // which the caller must tell apart from nullopt: it is a callback without a ticket, not another
  // page.
  return QUrl::fromPercentEncoding(items.first().second.toLatin1());
}

QList<QUrl> legalPages(const ISettingsStore &settings) {
  return {
      QUrl(QStringLiteral("https://") + shopHost(settings) + QStringLiteral("/investor/html/legal.html")),
      QUrl(QStringLiteral("https://") + shopHost(settings) + QStringLiteral("/investor/html/privacy.html")),
      QUrl(QStringLiteral("https://") + mainHost(settings) + QStringLiteral("/statement/privacy.html")),
      QUrl(QStringLiteral("https://") + accountHost(settings) + QStringLiteral("/staticid/zh/rule.html"))};
}

bool isLegalPage(const QUrl &url, const ISettingsStore &settings) {
  // Equality covers the whole address, so a legal page with an added query or fragment does not
  // match.
  return legalPages(settings).contains(url.adjusted(QUrl::None));
}

}  // namespace SignOnAddress
