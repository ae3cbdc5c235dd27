#pragma once
// Readers for the device's JSON replies, shared by the login, the feature
// table and the event stream. The device is loose about types (a user id may
// come as a number or as a numeric text), so every reader says exactly what it
// accepts. Pure functions; callable from any thread.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace DeviceJson {

// The integer value of a number (cut toward zero) or of a text that starts
// with an optionally signed run of digits after leading blanks ("12abc" reads
// 12). Anything else, absent values included, reads 0. Values beyond the
// 64-bit range are clamped.
qint64 integerValue(const QJsonValue &value);

// A truth value: true, a non-zero number, or a text that reads as one
// ("true", "yes", or a non-zero number after leading blanks). Absent, null,
// objects and lists read false.
bool truthValue(const QJsonValue &value);

// A device error code: only a JSON number without a fraction is a code; a
// code sent as text is none.
std::optional<qint64> numericCode(const QJsonValue &value);

// "error"."code" of a reply (nothing when absent or of another kind).
std::optional<qint64> errorCode(const QJsonObject &reply);
// "error"."msg" of a reply in its text form (anyTextForm): a device that sends
// a number or an object there still has its words shown. Nothing when absent
// or null.
std::optional<QString> errorMessage(const QJsonObject &reply);

// A text value as the device meant it: a text as it is, a whole number in
// decimal; nothing for any other kind.
std::optional<QString> textValue(const QJsonValue &value);

// The text of any JSON value: a text as it is, a number in decimal (a whole
// number without a fraction, others in their shortest exact form: 2.5 reads
// "2.5"), a truth value as "1" or "0", a list or an object as compact JSON.
// Nothing for null and absent values.
std::optional<QString> anyTextForm(const QJsonValue &value);

// integerValue cut to 32 bits (two's complement), then widened: what the
// device records read as 32-bit fields.
qint64 int32Value(const QJsonValue &value);

// textValue, with "(null)" for a value it gives nothing for: the form the
// device records have always shown for an owner or group the device left out.
QString textForm(const QJsonValue &value);

// The object under key, or an empty object when the member is absent or is
// not an object.
QJsonObject objectMember(const QJsonObject &object, const QString &key);

// Whether two device addresses name the same origin (scheme, host and port,
// the scheme's default port filled in). Empty or unparsable addresses never
// match.
bool sameDevice(const QString &a, const QString &b);

}  // namespace DeviceJson
