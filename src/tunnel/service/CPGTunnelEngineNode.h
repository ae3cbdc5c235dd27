#pragma once
// CPGTunnelEngineNode: the engine node the tunnel service runs on — a
// transport (CPGSocketProc with its built-in UDP drivers and its own I/O
// thread), a session layer over it (engine timer and dispatch thread) and a
// node with the peer class (pgPeerNodeParts). It is the IPGNode the node
// adapter's factory hands out: every call goes to the node, and Release
// takes the whole engine down in a safe order.
//
// The transport opens its sockets when the node is initialised, not when it
// is created: the node adapter gives the own address (SetAddr) in between,
// and a bound one ("bind#ADDR:PORT") is where the sockets are bound.
//
// Teardown: the transport's up-calls are cut off first (none reaches the
// layer once it is gone), then the node with its layer is released, then
// the transport stops its thread.

#include <memory>
#include <mutex>

#include "CPGSockConnect.h"
#include "CPGSocket.h"
#include "CPGSocketProc.h"
#include "IPGNode.h"

class CPGTunnelEngineNode final : public IPGNode {
 public:
  // An engine with its node, or null when a part cannot be made; its
  // transport starts with Initialize.
  static IPGNode *Create(unsigned peerMax = 64);
  // Callers release through Release.
  ~CPGTunnelEngineNode() override;

  void *GetSockDrivPriv(unsigned int drivType) override;
  unsigned int ExtRegister(IPGExt *ext, unsigned int slot, unsigned int size) override;
  unsigned int ExtLink(unsigned int slotFrom, unsigned int slotTo) override;
  unsigned int ClassRegister(IPGClass *cls, unsigned int slot, unsigned int size) override;
  unsigned int SetRelayList(const void *relayList, unsigned int count) override;
  unsigned int SetNodeParam(const char *param) override;
  unsigned int SetOption(unsigned int code, const char *value) override;
  unsigned int Reserved() override { return 0; }
  unsigned int Initialize(unsigned int context, IPGNodeProc *proc, const PGNodeCfg *cfg) override;
  void Clean() override;
  unsigned int SetAddr(const char *addr, unsigned int family) override;
  unsigned int GetSelfAddr(char *buf, unsigned int size, unsigned int family) override;
  unsigned int ObjectAdd(const char *name, unsigned int classIndex, unsigned int group,
                         unsigned int flags) override;
  void ObjectDelete(unsigned int object) override;
  unsigned int ObjectEnum(unsigned int object, unsigned int classIndex) override;
  unsigned int ObjectGetByName(const char *name) override;
  unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) override;
  unsigned int ObjectGetClass(unsigned int object, unsigned int *classIndex) override;
  unsigned int ObjectGetPrivID(unsigned int object, unsigned int *privId) override;
  unsigned int ObjectSetGroup(unsigned int object, unsigned int group) override;
  unsigned int ObjectGetGroup(unsigned int object, unsigned int *group) override;
  unsigned int ObjectSync(unsigned int object, unsigned int peer, unsigned int action) override;
  unsigned int ObjectRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                             unsigned int handle) override;
  unsigned int ObjectReply(unsigned int object, unsigned int errCode, const void *data, unsigned int len,
                           unsigned int handle) override;
  void Release() override;

 private:
  // Hands the transport's up-calls to the session layer while it lives.
  class Up final : public IPGSocketProcUp {
   public:
    void Attach(CPGSocket *layer);
    void SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnnt,
                       uint32_t drv) override;
    void SockEventConnect(uint32_t sockId, uint32_t action) override;
    void SockEventReport(uint32_t sockId, uint32_t code) override;
    void SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnnt, uint32_t cost) override;
    void BatchFlush() override;
    void SockEventBurst(bool open) override;

   private:
    std::mutex m_mutex;
    CPGSocket *m_layer = nullptr;
  };

  CPGTunnelEngineNode() = default;

  Up m_up;
  CPGSockConnect m_proto;
  std::unique_ptr<CPGSocketProc> m_proc;
  PGSocketProcConfig m_procConfig;
  bool m_procStarted = false;
  IPGNode *m_node = nullptr;
};
