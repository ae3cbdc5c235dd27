#pragma once
// MessagePushInfo: one event pushed by the device over its event stream
// (account changes, sleep, reboot and halt, the reboot after a firmware
// upgrade, upgrade progress, stepped progress of a disk format, ...).
//
// Decoded from the event's JSON object exactly as the device sent it: a
// negative number stays negative and texts keep every character.
// Plain value type; copy freely between threads.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct MessagePushInfo {
  // The event's "name"; for "upgrade" the content's "status".
  std::optional<QString> name;
  QString channel;  // "user", "sys", "standby", ...
  QString user;
  QString action;  // "clear", "modify_admin", "delete", "sleep", "upgrade", "format", ...
  QString path;    // never sent by the stream
  // "percent"; for "format" the step as a percentage (step 6 of 6, steps 1-5
  // of 10); for "upgrade" the content's "percent" (below 0 on failure).
  qint64 progress = 0;
  // For "format" the event's "state"; for "upgrade" the content's "errno".
  qint64 state = 0;
  std::optional<QJsonObject> content;

  bool operator==(const MessagePushInfo &) const = default;

  // The record of one event object. Text fields take a text as it is and a
  // whole number in decimal; integers take a number or a numeric text (0 when
  // missing).
  static MessagePushInfo fromEvent(const QJsonObject &event);
  // The records of one event's text: a JSON object gives one. When the text
  // does not parse as one value and holds several lines, each line is tried
  // on its own (a device that leaves out the blank line between events).
  // Values that are not objects give nothing.
  static QList<MessagePushInfo> decodeEventText(const QString &text);
};
