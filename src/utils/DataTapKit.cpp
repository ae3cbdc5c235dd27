/*
 * Hashes a whole in-memory buffer in one call and returns the digest as hex text; empty input
 * still gives a full-length digest.
 */
#include "utils/DataTapKit.h"

#include <QCryptographicHash>

namespace DataTapKit {

QString DG_MD5HashString(const QByteArray &data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QString DG_SHA1HashString(const QByteArray &data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

}  // namespace DataTapKit
