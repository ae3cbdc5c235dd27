// The engine node of the tunnel service: transport, session layer and node.

#include "tunnel/service/CPGTunnelEngineNode.h"

#include <new>
#include <utility>

#include "tunnel/class/PGPeerNodeParts.h"

namespace {
// Joins a socket transport, a session layer and a node into one object behind the IPGNode
// interface. Create builds and links them without starting the transport; the first Initialize
// does that. Incoming socket events pass through the Up relay to the session layer, while calls
// from the owner go straight to the inner node. The relay's mutex guards its layer pointer, so the
// layer can be detached before the node is released. The owner ends the object with Release, which
// takes the parts down in a fixed order.
constexpr uint32_t kUdpBufKB = 1024;
}  // namespace

void CPGTunnelEngineNode::Up::Attach(CPGSocket *layer) {
  // Takes the same lock as the event methods, so once Attach(nullptr) returns, no event is still
  // running inside the old layer and none will enter it.
  std::lock_guard lock(m_mutex);
  m_layer = layer;
}
void CPGTunnelEngineNode::Up::SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId,
                                            uint32_t cnnt, uint32_t drv) {
  // The lock is held during the whole call into the layer, not just while the pointer is read;
  // otherwise the layer could be destroyed in the middle of the call.
  std::lock_guard lock(m_mutex);
  if (m_layer) m_layer->SockEventData(src, buf, sockId, cnnt, drv);
}
void CPGTunnelEngineNode::Up::SockEventConnect(uint32_t sockId, uint32_t action) {
  std::lock_guard lock(m_mutex);
  // An event that arrives before Create attaches the layer, or after the destructor detaches it,
  // is dropped here.
  if (m_layer) m_layer->SockEventConnect(sockId, action);
}
void CPGTunnelEngineNode::Up::SockEventReport(uint32_t sockId, uint32_t code) {
  std::lock_guard lock(m_mutex);
  if (m_layer) m_layer->SockEventReport(sockId, code);
}
void CPGTunnelEngineNode::Up::SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnnt, uint32_t cost) {
  std::lock_guard lock(m_mutex);
  if (m_layer) m_layer->SockEventPath(sockId, add, cnnt, cost);
}
void CPGTunnelEngineNode::Up::SockEventBurst(bool open) {
  std::lock_guard lock(m_mutex);
  if (m_layer) m_layer->SockEventBurst(open);
}
void CPGTunnelEngineNode::Up::BatchFlush() {
  std::lock_guard lock(m_mutex);
  if (m_layer) m_layer->BatchFlush();
}

IPGNode *CPGTunnelEngineNode::Create(unsigned peerMax) {
  // The unique_ptr owns the half-built object, so each early return below runs the destructor and
  // frees what exists so far.
  std::unique_ptr<CPGTunnelEngineNode> self(new (std::nothrow) CPGTunnelEngineNode());
  if (!self) return nullptr;
  PGSocketProcEnv env;
  // The transport is given addresses of members, so the object has to stay where it is on the heap
  // until the transport has been cleaned.
  env.up = &self->m_up;
  env.proto = &self->m_proto;
  self->m_proc = std::make_unique<CPGSocketProc>(env);
  PGSocketProcConfig config;
  config.uPeerMax = peerMax;
  // KB of UDP socket buffer each way: a session's whole window may arrive
  // in one burst (the system's default holds about a hundred datagrams).
  config.uBufTotal = kUdpBufKB;
  // Kept for later, because the transport is not started here but in the first Initialize.
  self->m_procConfig = config;
  auto layer = std::make_unique<CPGSocket>(self->m_proc.get());
  // The plain pointer is taken before the layer moves into the node's parts; after the move it is
  // the only way left to attach the layer to the relay.
  CPGSocket *raw = layer.get();
  self->m_node = pgNodeNew(pgPeerNodeParts(std::move(layer)));
  if (!self->m_node) return nullptr;
  // Attached only when the node exists. After a failed creation the pointer could refer to a layer
  // that is already gone.
  self->m_up.Attach(raw);
  // Ownership passes to the caller, who gives it back through Release and not through delete.
  return self.release();
}

CPGTunnelEngineNode::~CPGTunnelEngineNode() {
  // The order matters. Events are cut off first, since releasing the node may destroy the layer
  // they lead to. The node goes next, while the transport its layer was built on still exists, and
  // the transport is cleaned last. The null tests cover an object that Create gave up halfway.
  m_up.Attach(nullptr);
  if (m_node) m_node->Release();
  if (m_proc) m_proc->Clean();
}

void CPGTunnelEngineNode::Release() {
  // The object must come from Create, on the heap, and must not be touched after this call.
  delete this;
}

void *CPGTunnelEngineNode::GetSockDrivPriv(unsigned int drivType) {
  // m_node needs no null test in the forwarding methods, because Create hands out the object only
  // after the node was made.
  return m_node->GetSockDrivPriv(drivType);
}
unsigned int CPGTunnelEngineNode::ExtRegister(IPGExt *ext, unsigned int slot, unsigned int size) {
  return m_node->ExtRegister(ext, slot, size);
}
unsigned int CPGTunnelEngineNode::ExtLink(unsigned int slotFrom, unsigned int slotTo) {
  return m_node->ExtLink(slotFrom, slotTo);
}
unsigned int CPGTunnelEngineNode::ClassRegister(IPGClass *cls, unsigned int slot, unsigned int size) {
  return m_node->ClassRegister(cls, slot, size);
}
unsigned int CPGTunnelEngineNode::SetRelayList(const void *relayList, unsigned int count) {
  return m_node->SetRelayList(relayList, count);
}
unsigned int CPGTunnelEngineNode::SetNodeParam(const char *param) {
  return m_node->SetNodeParam(param);
}
unsigned int CPGTunnelEngineNode::SetOption(unsigned int code, const char *value) {
  return m_node->SetOption(code, value);
}
unsigned int CPGTunnelEngineNode::Initialize(unsigned int context, IPGNodeProc *proc, const PGNodeCfg *cfg) {
  // The transport must run before the node starts on top of it. If it fails, 0 is returned and the
  // flag stays false, so a later call tries again. If only the node fails, the transport stays up
  // and the next call goes straight to the node.
  if (!m_procStarted) {
    if (!m_proc->Initialize(1, m_procConfig)) return 0;
    m_procStarted = true;
  }
  return m_node->Initialize(context, proc, cfg);
}
void CPGTunnelEngineNode::Clean() {
  // Cleans the node alone. The transport keeps running until the destructor, which is why
  // m_procStarted is not reset and a new Initialize can follow.
  m_node->Clean();
}
unsigned int CPGTunnelEngineNode::SetAddr(const char *addr, unsigned int family) {
  return m_node->SetAddr(addr, family);
}
unsigned int CPGTunnelEngineNode::GetSelfAddr(char *buf, unsigned int size, unsigned int family) {
  return m_node->GetSelfAddr(buf, size, family);
}
unsigned int CPGTunnelEngineNode::ObjectAdd(const char *name, unsigned int classIndex, unsigned int group,
                                            unsigned int flags) {
  return m_node->ObjectAdd(name, classIndex, group, flags);
}
void CPGTunnelEngineNode::ObjectDelete(unsigned int object) {
  m_node->ObjectDelete(object);
}
unsigned int CPGTunnelEngineNode::ObjectEnum(unsigned int object, unsigned int classIndex) {
  return m_node->ObjectEnum(object, classIndex);
}
unsigned int CPGTunnelEngineNode::ObjectGetByName(const char *name) {
  return m_node->ObjectGetByName(name);
}
unsigned int CPGTunnelEngineNode::ObjectGetName(unsigned int object, char *buf, unsigned int size) {
  return m_node->ObjectGetName(object, buf, size);
}
unsigned int CPGTunnelEngineNode::ObjectGetClass(unsigned int object, unsigned int *classIndex) {
  return m_node->ObjectGetClass(object, classIndex);
}
unsigned int CPGTunnelEngineNode::ObjectGetPrivID(unsigned int object, unsigned int *privId) {
  return m_node->ObjectGetPrivID(object, privId);
}
unsigned int CPGTunnelEngineNode::ObjectSetGroup(unsigned int object, unsigned int group) {
  return m_node->ObjectSetGroup(object, group);
}
unsigned int CPGTunnelEngineNode::ObjectGetGroup(unsigned int object, unsigned int *group) {
  return m_node->ObjectGetGroup(object, group);
}
unsigned int CPGTunnelEngineNode::ObjectSync(unsigned int object, unsigned int peer, unsigned int action) {
  return m_node->ObjectSync(object, peer, action);
}
unsigned int CPGTunnelEngineNode::ObjectRequest(unsigned int object, unsigned int method, const void *data,
                                                unsigned int len, unsigned int handle) {
  // Arguments and result pass through unchanged, and no lock is taken: the relay's mutex covers
  // events on their way up, not calls going down to the node.
  return m_node->ObjectRequest(object, method, data, len, handle);
}
unsigned int CPGTunnelEngineNode::ObjectReply(unsigned int object, unsigned int errCode, const void *data,
                                              unsigned int len, unsigned int handle) {
  return m_node->ObjectReply(object, errCode, data, len, handle);
}
