#pragma once
// Request nonces and the two request signatures of the account server.
//
// The signature inputs are deployment values (application id and key, the
// signature constant, the QR word); they come in as a ServerIdentity so that
// nothing secret is built into the code, and they are never logged.
//
// Thread-safe: every function may be called from any thread.

#include <QString>
#include <QtGlobal>

#include <functional>

struct ServerIdentity {
  QString appId;         // 16 upper-case letters and digits
  QString appKey;        // 16 upper-case hexadecimal digits
  QString signConstant;  // 10 ASCII characters, part of the SHA-256 signature
  QString qrWord;        // 8 lower-case letters, part of the QR signature; never sent
};

namespace ServerSigning {

// One random 32-bit draw. Tests install fixed draws; nullptr restores the
// system generator.
using RandomDraw = std::function<quint32()>;
void setRandomDraw(RandomDraw draw);

// The nonce of one draw: r % 10000 + 100000 in decimal, "100000" to "109999".
QString nonceFromDraw(quint32 draw);

// A fresh nonce from the installed random draw.
QString newNonce();

// SHA-256 over nonce + signConstant + appId + "." + appKey, as 64 lower-case
// hexadecimal digits.
QString requestSignature(const QString &nonce, const ServerIdentity &identity);

// MD5 over "appid=" + qrWord + "&random=" + nonce, as 32 lower-case
// hexadecimal digits.
QString qrSignature(const QString &nonce, const ServerIdentity &identity);

}  // namespace ServerSigning
