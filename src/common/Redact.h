#pragma once
// One redaction for everything the application logs: request bodies, replies,
// URLs and error texts. Secrets keep their keys, their values become "***".

#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace Redact {

// The keys whose values are secrets. "code" is a secret only when its value is
// text (an authorisation code); numeric error codes stay visible.
const QStringList &secretKeys();
bool isSecretKey(const QString &key);

// Masks secret values in free text: JSON members ("token": "x"), dictionary
// descriptions ("token": x) and URL or form pairs (token=x).
QString text(const QString &in);

// Masks secret values in a JSON value, recursively through objects and arrays.
QJsonValue json(const QJsonValue &in);

}  // namespace Redact
