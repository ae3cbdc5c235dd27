#pragma once
// A token keeper that counts refresh requests. Thread-safe. Links drv_network.

#include "network/Manager/call/TokenRefresher.h"

#include <atomic>

namespace testkit {

class FakeTokenRefresher : public TokenRefresher {
 public:
  void doRefreshToken() override { ++m_requests; }
  int requests() const { return m_requests; }

 private:
  std::atomic<int> m_requests{0};
};

}  // namespace testkit
