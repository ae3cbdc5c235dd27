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

// Masks secret values in text. A text that is one JSON document or one URL is
// masked by its parsed structure (it keeps its layout where it can); any
// other text by a careful scan: JSON members ("token": "x", whatever the
// value holds, objects and arrays included), dictionary descriptions
// ("token": x, up to the next member or the line's end), key=value pairs of
// URLs, forms and error texts, "Authorization:" headers (to the line's end)
// and passwords in URLs. Never fails; unbalanced text masks to its end.
QString text(const QString &in);

// Masks secret values in a JSON value: every value under a secret key
// becomes "***" (objects and arrays whole; null stays null), and texts
// elsewhere pass through text().
QJsonValue json(const QJsonValue &in);

}  // namespace Redact
