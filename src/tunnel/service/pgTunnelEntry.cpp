// The exported C entry points: each acts on the process's one module.

#include "tunnel/service/CPGTunnelEngineNode.h"
#include "tunnel/service/CPGTunnelModule.h"
#include "tunnel/service/CPGTunnelNode.h"
#include "tunnel/service/pgTunnel.h"

// Hands each exported C call to the method of the same purpose on one module object and returns
// the result as it comes, with the arguments in the same order and unchanged. The function below
// builds that object and the node adapter it points to on the first call, whichever entry point
// makes it. Nothing is checked, locked or converted at this level, so null texts, missing outputs
// and time-outs reach the module exactly as the caller gave them. A new command therefore needs
// its checks in the module, and here just one forwarding line.
CPGTunnelModule &pgTunnelModule() {
  // The node adapter outlives the module, which stops its thread first; each
  // start builds a whole engine node.
  static CPGTunnelNode node([] { return CPGTunnelEngineNode::Create(); }, {});
  // Function-local statics are destroyed in reverse order of construction, so declaring the module
  // second makes it go first, while the node it points to still exists. The language also makes
  // concurrent first callers wait until one of them has finished the construction.
  static CPGTunnelModule module(CPGTunnelDeps{&node, {}, true});
  return module;
}

extern "C" {

int pgTunnelCallbackSet(PGTunnelEventCallback callback) {
  return pgTunnelModule().CallbackSet(callback);
}
int pgTunnelParamSet(const char *param) {
  return pgTunnelModule().ParamSet(param);
}
int pgTunnelStart(const char *cfgPath, const char *sysInfo, void *reserved, PGTunnelLogCallback log) {
  return pgTunnelModule().Start(cfgPath, sysInfo, reserved, log);
}
// The module object is static and outlives this call, so later commands still have something to
// reach.
void pgTunnelStop(void) {
  pgTunnelModule().Stop();
}
int pgTunnelSysInfoGet(const char *cfgPath, char *out, unsigned int size) {
  return pgTunnelModule().SysInfoGet(cfgPath, out, size);
}
int pgTunnelNetCardSet(const char *name) {
  return pgTunnelModule().NetCardSet(name);
}
// No size travels with the pointer, so nothing below this call can notice a buffer that is too
// short.
int pgTunnelVersionGet(char *version) {
  return pgTunnelModule().VersionGet(version);
}
int pgTunnelStatusGet(unsigned int option, int *status) {
  return pgTunnelModule().StatusGet(option, status);
}
int pgTunnelDomainSet(const char *passcode) {
  return pgTunnelModule().DomainSet(passcode);
}
int pgTunnelDomainGet(char *domain) {
  return pgTunnelModule().DomainGet(domain);
}
int pgTunnelCommentSet(const char *comment) {
  return pgTunnelModule().CommentSet(comment);
}
int pgTunnelCommentGet(char *comment) {
  return pgTunnelModule().CommentGet(comment);
}
int pgTunnelTunnelSet(const char *passcode, const char *comment) {
  return pgTunnelModule().TunnelSet(passcode, comment);
}
int pgTunnelPeerInfoGet(const char *peerId, PGTunnelPeerInfo *info) {
  return pgTunnelModule().PeerInfoGet(peerId, info);
}
int pgTunnelConnectAdd(const char *session, const char *peerId, unsigned int type, unsigned int encrypt,
                       const char *listenAddr, const char *clientAddr, char *clientAddrOut) {
  return pgTunnelModule().ConnectAdd(session, peerId, type, encrypt, listenAddr, clientAddr, clientAddrOut);
}
int pgTunnelConnectDelete(const char *session, const char *peerId, unsigned int type, unsigned int encrypt,
                          const char *listenAddr, const char *clientAddr) {
  return pgTunnelModule().ConnectDelete(session, peerId, type, encrypt, listenAddr, clientAddr);
}
int pgTunnelConnectQuery(const char *peerId, unsigned int type, unsigned int encrypt, const char *listenAddr,
                         char *clientAddr) {
  return pgTunnelModule().ConnectQuery(peerId, type, encrypt, listenAddr, clientAddr);
}
int pgTunnelConnectLocalDelete(const char *session, const char *clientAddr) {
  return pgTunnelModule().ConnectLocalDelete(session, clientAddr);
}
int pgTunnelConnectLocalQuery(const char *clientAddr, PGTunnelCnntInfo *info) {
  return pgTunnelModule().ConnectLocalQuery(clientAddr, info);
}
// The caller sets out->capacity before the call: with 16, at most 15 characters and the NUL are
// copied.
int pgTunnelUserExtend(const char *text, PGTunnelBuf *out, unsigned int timeoutMs) {
  return pgTunnelModule().UserExtend(text, out, timeoutMs);
}
int pgTunnelPushGet(PGTunnelBuf *out, unsigned int timeoutMs) {
  return pgTunnelModule().PushGet(out, timeoutMs);
}
int pgTunnelSelfGet(char *self) {
  return pgTunnelModule().SelfGet(self);
}
int pgTunnelConnectEnum(unsigned int index, PGTunnelCnntInfo *info) {
  return pgTunnelModule().ConnectEnum(index, info);
}
int pgTunnelControl(unsigned int control, const char *param) {
  return pgTunnelModule().Control(control, param);
}
int pgTunnelChannelSet(const char *peerId, unsigned int type, const char *param) {
  return pgTunnelModule().ChannelSet(peerId, type, param);
}
// The numbers are signed so that a negative can mean "leave out": speed 0 is sent as a value,
// speed -1 is not.
int pgTunnelPeerFwdCfg(int speed, int gate, int use, int maxSess, const char *option) {
  return pgTunnelModule().PeerFwdCfg(speed, gate, use, maxSess, option);
}
int pgTunnelPeerAuthSet(const char *peerId, const char *info) {
  return pgTunnelModule().PeerAuthSet(peerId, info);
}
int pgTunnelPeerAuthReply(const char *handle, unsigned int error, const char *param) {
  return pgTunnelModule().PeerAuthReply(handle, error, param);
}

}  // extern "C"
