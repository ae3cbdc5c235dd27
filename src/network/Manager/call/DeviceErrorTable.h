#pragma once
// Device error codes to user texts: one table per device manager, kept as
// data so that the tests walk the very rows the managers use.
//
// A device answers a failed operation with
//   {"result": false, "error": {"code": -40010, "msg": "..."}}
// The code is compared as a JSON number only: a code sent as text matches no
// row and falls through to the device's own "msg".
//
// Threading: the tables are immutable; message() runs where the reply
// handlers run, on the main thread (its token-refresh step expects that).

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What a row does besides giving its text.
enum class DeviceErrorEffect {
  None,
  // The device session expired: ask the token keeper for a refresh (it only
  // refreshes when the access token is close to its end).
  RefreshToken,
  // The same, after setting the current session's access-token expiry to 0,
  // which makes the refresh certain.
  ExpireThenRefreshToken,
};

struct DeviceErrorRow {
  qint64 code;
  std::optional<QString> text;  // nothing: the row answers with no text at all
  DeviceErrorEffect effect = DeviceErrorEffect::None;
};

// What a code that matches no row gives.
enum class UnknownCodeText {
  MsgOrNothing,  // the error's "msg" text, else no text
  MsgOrEmpty,    // the error's "msg" text, else the empty text
};

struct DeviceErrorTable {
  QString name;                // names the table in logs and test output
  QList<DeviceErrorRow> rows;  // compared in this order; the first equal code wins
  UnknownCodeText unknown = UnknownCodeText::MsgOrNothing;
  // The text for no reply at all (message of nothing).
  std::optional<QString> noReplyText;
  // The text an operation gives when its exchange brought neither a reply nor
  // a transport error (a body that is not JSON, or no session to send with).
  std::optional<QString> neitherText;

  // The row for the reply's "error"."code", or nullptr.
  const DeviceErrorRow *rowFor(const QJsonObject &reply) const;
  // The text for a reply (nothing: no reply), running the matched row's effect.
  std::optional<QString> message(const std::optional<QJsonObject> &reply) const;
};
