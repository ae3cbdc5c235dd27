/*
 * Turns plugin, user and storage results into JSON, one object per record and one array per list.
 * The list overloads keep the order of their input and give an empty array for an empty list. The
 * plugin and user overloads hand text fields on to the kit's own conversions, while flags and the
 * storage figures go in unconverted.
 */
#pragma once
// The system manager's results as JSON for the device test kit's completion
// sink, found by argument-dependent lookup.

#include "network/Manager/DeviceTestKit.h"

#include "network/Manager/system/NetworkSystemManager.h"

inline QJsonValue toJson(const PluginInfo &p) {
  using devicetest::toJson;
  return QJsonObject{{"pack", toJson(p.pack)}, {"ver", toJson(p.version)}, {"name", toJson(p.name)},
                     {"stat", toJson(p.stat)}, {"logo", toJson(p.logo)},   {"url", toJson(p.url)},
                     {"candel", p.canDel},     {"canstat", p.canStat},     {"canoff", p.canOff}};
}
inline QJsonValue toJson(const QList<PluginInfo> &apps) {
  QJsonArray out;
  for (const auto &a : apps) out.append(toJson(a));
  return out;
}
inline QJsonValue toJson(const QList<Users> &users) {
  using devicetest::toJson;
  QJsonArray out;
  // QJsonObject drops a key whose value is undefined, so a missing type is written as the string
  // "absent" and stays visible in the output; a null type is still written as null.
  for (const auto &u : users)
    out.append(QJsonObject{{"uid", toJson(u.uid)},
                           {"username", toJson(u.username)},
                           {"nickname", toJson(u.nickname)},
                           {"type", u.type.isUndefined() ? QJsonValue("absent") : u.type},
                           {"login_at", u.login_at},
                           {"alias_name", u.alias_name},
                           {"admin", u.isAdmin}});
  return out;
}
inline QJsonValue toJson(const SpaceInfo &s) {
  return QJsonObject{{"total", s.total},
                     {"free", s.free},
                     {"used", s.used},
                     {"percent", s.percent},
                     {"totalSpace", s.totalSpace},
                     {"freeSpace", s.freeSpace},
                     {"usedSpace", s.usedSpace}};
}
inline QJsonValue toJson(const QList<SpaceInfo> &spaces) {
  QJsonArray out;
  for (const auto &s : spaces) out.append(toJson(s));
  return out;
}
