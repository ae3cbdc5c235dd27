#pragma once
// Query texts of account-server URLs.
//
// Every value is percent-encoded: a ticket, share code, extraction password or
// folder name from outside can then neither add nor override a parameter. The
// unreserved characters of RFC 3986 (letters, digits, "-", ".", "_", "~") stay
// as they are, so tokens, serial numbers and digits go out byte for byte.

#include <QList>
#include <QPair>
#include <QString>

namespace ServerQuery {

using Pairs = QList<QPair<QString, QString>>;

// The value's UTF-8 bytes, every byte outside the unreserved set written as
// "%" and two upper-case hexadecimal digits.
QString encodeValue(const QString &value);

// path + "?" + "key=value" pairs joined by "&", in the given order; the path
// alone when there are no pairs. Keys are written as they are (they are ours).
QString withQuery(const QString &path, const Pairs &pairs);

}  // namespace ServerQuery
