#pragma once
// The small parts every whole-engine rig needs: the transport's up-calls
// handed to the session layer, and a node that leaves the hooks it does not
// need alone.

#include "CPGSocket.h"
#include "CPGSocketProc.h"

namespace enginetest {

// Hands the transport's up-calls to the session layer.
class SessionUp final : public IPGSocketProcUp {
 public:
  CPGSocket *layer = nullptr;
  void SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnnt,
                     uint32_t drv) override {
    layer->SockEventData(src, buf, sockId, cnnt, drv);
  }
  void SockEventConnect(uint32_t sockId, uint32_t action) override {
    layer->SockEventConnect(sockId, action);
  }
  void SockEventReport(uint32_t sockId, uint32_t code) override { layer->SockEventReport(sockId, code); }
  void SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnnt, uint32_t cost) override {
    layer->SockEventPath(sockId, add, cnnt, cost);
  }
  void BatchFlush() override { layer->BatchFlush(); }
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
