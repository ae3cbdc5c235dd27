/*
 * Decodes one entry of the device's app list into a plain record, each key going through one of
 * two lambdas, for texts or for flags.
 */
#include "network/Manager/system/PluginInfo.h"

#include "network/Manager/call/DeviceJson.h"

PluginInfo PluginInfo::initPluginInfo(const std::optional<QJsonObject> &entry) {
  PluginInfo info;
  if (!entry) return info;
  // Both lambdas dereference entry unchecked, so they must stay below the early return.
  const auto text = [&](const char *key) { return DeviceJson::textValue(entry->value(QLatin1String(key))); };
  const auto flag = [&](const char *key) { return DeviceJson::truthValue(entry->value(QLatin1String(key))); };
  info.pack = text("pack");
  info.name = text("name");
  info.version = text("ver");
  info.logo = text("logo");
  info.stat = text("stat");
  info.url = text("url");
  info.canDel = flag("candel");
  info.canOff = flag("canoff");
  info.canStat = flag("canstat");
  return info;
}
