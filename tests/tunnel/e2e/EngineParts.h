#pragma once
// The small parts every whole-engine rig needs: the transport's up-calls
// handed to the session layer, and a node that leaves the hooks it does not
// need alone.

#include <mutex>

#include "CPGSocket.h"
#include "CPGSocketProc.h"

namespace enginetest {

// Hands the transport's up-calls to the session layer. A rig whose
// transport runs its own I/O thread detaches the layer (Detach) before it
// destroys it: from then on no up-call reaches it, and none is running.
class SessionUp final : public IPGSocketProcUp {
 public:
  void Attach(CPGSocket *to) {
    std::lock_guard lock(m_mutex);
    m_layer = to;
  }
  void Detach() { Attach(nullptr); }
  void SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnnt,
                     uint32_t drv) override {
    std::lock_guard lock(m_mutex);
    if (m_layer) m_layer->SockEventData(src, buf, sockId, cnnt, drv);
  }
  void SockEventConnect(uint32_t sockId, uint32_t action) override {
    std::lock_guard lock(m_mutex);
    if (m_layer) m_layer->SockEventConnect(sockId, action);
  }
  void SockEventReport(uint32_t sockId, uint32_t code) override {
    std::lock_guard lock(m_mutex);
    if (m_layer) m_layer->SockEventReport(sockId, code);
  }
  void SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnnt, uint32_t cost) override {
    std::lock_guard lock(m_mutex);
    if (m_layer) m_layer->SockEventPath(sockId, add, cnnt, cost);
  }
  void BatchFlush() override {
    std::lock_guard lock(m_mutex);
    if (m_layer) m_layer->BatchFlush();
  }

 private:
  // Recursive: an up-call the layer causes on this thread comes back in.
  std::recursive_mutex m_mutex;
  CPGSocket *m_layer = nullptr;
};

// A node whose hooks do nothing; OnSockEvent is the rig's own.
class QuietNode : public IPGSocketNode {
 public:
  void OnSockTick(unsigned) override {}
  int SockHookInit(unsigned, unsigned, const char *, unsigned) override { return 1; }
  int SockHookTick(unsigned) override { return 1; }
  void OnSockNewModify(unsigned, unsigned, unsigned) override {}
  void OnSockDelete(unsigned) override {}
  void SockThreadHook(PGThreadPhase) override {}
};

}  // namespace enginetest
