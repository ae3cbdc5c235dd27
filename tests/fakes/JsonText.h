#pragma once
// Reads a JSON object written as a literal in a test (an empty object when
// the text is not one), so replies and records read as the device sends them.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace testkit {

inline QJsonObject json(const char *text) {
  return QJsonDocument::fromJson(QByteArray(text)).object();
}

}  // namespace testkit
