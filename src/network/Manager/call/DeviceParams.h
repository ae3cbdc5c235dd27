#pragma once
// Builds the "params" object of a device request. Every setter is nil-safe:
// an absent value (null QString, undefined QJsonValue, empty optional, null
// pointer text) leaves its key out, and an earlier value under the key stays.
//
//   DeviceParams().set("path", path).set("cmd", "rename").set("num", 200)
//
// A plain value; build it on any thread.

#include "network/API/streamcontroller/DRVSetObjectNil.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

class DeviceParams {
 public:
  DeviceParams() = default;

  DeviceParams &set(const QString &key, const QJsonValue &value) {
    setMYObject(m_params, key, value);
    return *this;
  }
  DeviceParams &set(const QString &key, const QString &value) {
    setMYObject(m_params, key, value);
    return *this;
  }
  DeviceParams &set(const QString &key, const char *value) {
    setMYObject(m_params, key, value);
    return *this;
  }
  DeviceParams &set(const QString &key, int value) { return set(key, QJsonValue(value)); }
  DeviceParams &set(const QString &key, qint64 value) { return set(key, QJsonValue(value)); }
  DeviceParams &set(const QString &key, double value) { return set(key, QJsonValue(value)); }
  DeviceParams &set(const QString &key, const QJsonArray &value) { return set(key, QJsonValue(value)); }
  DeviceParams &set(const QString &key, const QStringList &value) {
    return set(key, QJsonValue(QJsonArray::fromStringList(value)));
  }
  template <typename T>
  DeviceParams &set(const QString &key, const std::optional<T> &value) {
    if (value) set(key, *value);
    return *this;
  }

  const QJsonObject &object() const { return m_params; }
  operator QJsonObject() const { return m_params; }

 private:
  QJsonObject m_params;
};
