#pragma once
// The addresses of the maker's sign-on page: the page itself with its fixed
// query, the callback that carries the sign-on ticket, and the four legal
// pages a link of the page may open in the browser.
//
// The hosts are deployment values kept as settings (a host may carry a port):
//   "SIGNON_ACCOUNT_HOST"  the account host (sign-on page, account rules)
//   "SIGNON_STORE_HOST"    the store host (the callback)
//   "SIGNON_SHOP_HOST"     the shop host (legal notice and privacy page)
//   "SIGNON_MAIN_HOST"     the main web host (privacy statement)
//   "SIGNON_SOURCE"        the domain that names the requesting service
//
// Pure functions over the settings store given.

#include "ui/model/session/SessionPorts.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace SignOnAddress {

QString accountHost(const ISettingsStore &settings);
QString storeHost(const ISettingsStore &settings);

// "https://<account host>/cnwebauthnv3/preLogin?marvekid.action=uilogin&..."
// with the seventeen parameters in their fixed order.
QUrl signOnPage(const ISettingsStore &settings);
// "https://<store host>/callback/tuvelink".
QString callback(const ISettingsStore &settings);

// The ticket of a callback address, or nothing when the address is not the
// callback: scheme https, exactly the store host and port, path exactly
// "/callback/tuvelink", and "marvekid.wust" as the first query item (its
// value, decoded, is the ticket; it may be empty). Parsed, never matched as
// a substring, so no other page can hand over a ticket.
std::optional<QString> ticketFrom(const QUrl &url, const ISettingsStore &settings);
// The same against a given callback address (no settings read).
std::optional<QString> ticketFrom(const QUrl &url, const QUrl &callback);

// Whether the address is one of the four legal pages.
bool isLegalPage(const QUrl &url, const ISettingsStore &settings);
QList<QUrl> legalPages(const ISettingsStore &settings);

}  // namespace SignOnAddress
