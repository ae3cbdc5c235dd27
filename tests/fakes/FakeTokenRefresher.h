#pragma once
// A token keeper that counts refresh requests. Thread-safe. Links drv_network.
// With holdRenewals(), a request waiting for a renewal (refreshThen) waits
// until the test ends the renewal with finishRenewals().

#include "network/Manager/call/TokenRefresher.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace testkit {

class FakeTokenRefresher : public TokenRefresher {
 public:
  void doRefreshToken() override { ++m_requests; }
  void refreshThen(RenewalDone done) override {
    {
      std::lock_guard g(m_mutex);
      if (m_hold) {
        ++m_requests;
        m_waiting.push_back(std::move(done));
        return;
      }
    }
    TokenRefresher::refreshThen(std::move(done));
  }
  int requests() const { return m_requests; }

  void holdRenewals() {
    std::lock_guard g(m_mutex);
    m_hold = true;
  }
  int waiting() const {
    std::lock_guard g(m_mutex);
    return int(m_waiting.size());
  }
  // Ends the renewal the held requests wait for (call on the main thread).
  void finishRenewals(bool renewed) {
    std::vector<RenewalDone> waiting;
    {
      std::lock_guard g(m_mutex);
      waiting.swap(m_waiting);
    }
    for (const RenewalDone &done : waiting) done(renewed, std::nullopt);
  }

 private:
  std::atomic<int> m_requests{0};
  mutable std::mutex m_mutex;
  bool m_hold = false;
  std::vector<RenewalDone> m_waiting;
};

}  // namespace testkit
