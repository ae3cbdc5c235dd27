#pragma once
// Reads JSON written as a literal in a test, so replies and records read as
// the device sends them.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace testkit {

// An object; an empty one when the text is not one.
inline QJsonObject json(const char *text) {
  return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Any value, scalars too; undefined when the text is not JSON.
inline QJsonValue jsonValue(const char *text) {
  return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

}  // namespace testkit
