#pragma once
// The port screens use to look for devices on the LAN (UdpScanDeviceTask is
// the real one; tests give a fake).

#include "network/lan/LanReply.h"

#include <QString>

#include <functional>
#include <optional>

class LanDiscovery {
 public:
  // (records, nothing) when the scan time is over; (nothing, error text) when
  // a probe could not be sent. Called at most once per scan, on the thread
  // that started it, never inside startScanDeviceByUdp; a completion that a
  // later scan replaced is never called.
  using Completion =
      std::function<void(std::optional<LanReply::Records> records, std::optional<QString> error)>;

  virtual ~LanDiscovery() = default;
  virtual void startScanDeviceByUdp(Completion completion) = 0;
};
