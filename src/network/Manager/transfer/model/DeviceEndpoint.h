#pragma once
// Where the transfer engine's requests go: the signed-in device's base URL
// ("http://host:port") and its session token. Queues take a source of it
// through their services, so tests point them at a local server.
//
// Thread-safe.

#include <QString>

#include <functional>
#include <optional>

struct DeviceEndpoint {
  QString baseUrl;
  QString session;
};

using DeviceEndpointSource = std::function<std::optional<DeviceEndpoint>()>;

// The current session's device, or nothing before sign-in.
std::optional<DeviceEndpoint> currentDeviceEndpoint();
