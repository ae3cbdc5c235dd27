#pragma once
// The nil-safe setter every request envelope is built with: an absent value
// (or an empty key) leaves the dictionary as it was, so an absent argument is
// left out of the body instead of being sent as null, and an earlier value
// under the same key stays.
//
// "Absent" is: an undefined QJsonValue, a null QString (QString() rather than
// QString("")), an empty std::optional, or a null C string. An empty text and
// a JSON null are values and are stored.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

inline void setMYObject(QJsonObject &dict, const QString &key, const QJsonValue &value) {
  if (key.isEmpty() || value.isUndefined()) return;
  dict.insert(key, value);
}

inline void setMYObject(QJsonObject &dict, const QString &key, const QString &value) {
  if (value.isNull()) return;
  setMYObject(dict, key, QJsonValue(value));
}

inline void setMYObject(QJsonObject &dict, const QString &key, const char *value) {
  if (!value) return;
  setMYObject(dict, key, QJsonValue(QString::fromUtf8(value)));
}

template <typename T>
void setMYObject(QJsonObject &dict, const QString &key, const std::optional<T> &value) {
  if (!value) return;
  setMYObject(dict, key, *value);
}
