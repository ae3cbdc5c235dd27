#pragma once
// One app on the device, as the device's app list describes it, or as a
// screen names it for a switch or a state query (only pack and stat set).
// Plain value; a new one has every text absent and every flag false.

#include <QJsonObject>
#include <QString>

#include <optional>

struct PluginInfo {
  std::optional<QString> pack;     // "pack": the name the device knows the app by
  std::optional<QString> version;  // "ver"
  std::optional<QString> name;     // "name"
  std::optional<QString> stat;     // "stat": "on" when the app is switched on
  std::optional<QString> logo;     // "logo"
  std::optional<QString> url;      // "url"
  bool canDel = false;             // "candel"
  bool canStat = false;            // "canstat"
  bool canOff = false;             // "canoff"

  // The record of one app entry of the list; with nothing, an empty record.
  // Texts are taken as the device sent them; the flags are truth values
  // (missing reads as false).
  static PluginInfo initPluginInfo(const std::optional<QJsonObject> &entry);

  // True when stat is exactly "on".
  bool isOpened() const { return stat == QStringLiteral("on"); }
};
