/*
 * Makes the six-digit nonces of the account server and hashes them with the deployment values into
 * two signatures. A caller draws a nonce first and passes that same text to the signature it
 * needs, since nothing here remembers it. The only shared state is the replaceable random draw,
 * kept under a mutex.
 */
#include "network/server/ServerSigning.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <mutex>

namespace ServerSigning {
namespace {

std::mutex g_drawMutex;
RandomDraw g_draw;

QString hexDigest(const QString &text, QCryptographicHash::Algorithm algorithm) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), algorithm).toHex());
}

}  // namespace

void setRandomDraw(RandomDraw draw) {
  std::lock_guard lock(g_drawMutex);
  g_draw = std::move(draw);
}

QString nonceFromDraw(quint32 draw) {
  // A draw of 123456789 leaves 6789 and gives "106789"; the added 100000 keeps the length at six
  // digits even for a remainder of 0.
  return QString::number(draw % 10000u + 100000u);
}

QString newNonce() {
  quint32 draw;
  {
    std::lock_guard lock(g_drawMutex);
    // An installed draw runs with the lock held, so it must not call setRandomDraw or newNonce
    // itself: the mutex is not recursive.
    draw = g_draw ? g_draw() : QRandomGenerator::system()->generate();
  }
  return nonceFromDraw(draw);
}

QString requestSignature(const QString &nonce, const ServerIdentity &identity) {
  return hexDigest(nonce + identity.signConstant + identity.appId + QLatin1Char('.') + identity.appKey,
                   QCryptographicHash::Sha256);
}

QString qrSignature(const QString &nonce, const ServerIdentity &identity) {
  return hexDigest(QStringLiteral("appid=") + identity.qrWord + QStringLiteral("&random=") + nonce,
                   QCryptographicHash::Md5);
}

}  // namespace ServerSigning
