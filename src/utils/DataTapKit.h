#pragma once
// Digests of byte buffers as lower-case hex texts. Pure functions; callable
// from any thread.

#include <QByteArray>
#include <QString>

namespace DataTapKit {

// MD5 of the bytes, 32 lower-case hex digits. The resumable download names its
// partial file by this digest, so the text form must not change.
QString DG_MD5HashString(const QByteArray &data);

// SHA-1 of the bytes, 40 lower-case hex digits.
QString DG_SHA1HashString(const QByteArray &data);

}  // namespace DataTapKit
