#pragma once
// CPGPeerSockets: the peer class's session calls (IPGPeerSockets) over the
// engine's session layer CPGSocket. Most calls pass straight through; the
// few whose shapes differ are converted here:
// - SendCheckDup answers 1 for a duplicate still queued, 0 otherwise (the
//   layer's own answer is 0 for a duplicate);
// - PeerIsLan answers the flag itself (0 when the session is unknown);
// - SetLocalAddr carries the bind flag in the record's flag word, the way
//   the drivers read it;
// - SetPeerProxy takes the proxies as address texts: a literal address or
//   the engine's hexadecimal text, never a host name (no lookup runs under
//   the node lock). An empty or missing text means no proxy; a text that is
//   not a literal address fails the call;
// - the LAN calls reach the LAN driver through its private interface
//   (CPGSocket::SockDrivGet(3), PGSockLanPriv.h), in IPv4 mode; the UDP4
//   options and forwarding figures reach the UDP4 driver through its own
//   (SockDrivGet(0), PGSockUdp4Priv.h). Without the driver (or a UDP4
//   driver without relay forwarding) they answer as the interface's
//   defaults do.
//
// Ownership: the layer is the node's and outlives the peer class that
// holds this adapter.
//
// Threading: as IPGPeerSockets (node lock held); CPGSocket takes its own
// locks inside each call.

#include "CPGSocket.h"
#include "PGSockLanPriv.h"
#include "PGSockUdp4Priv.h"
#include "PGSocketDriv.h"
#include "tunnel/class/PGPeerSockets.h"

class CPGPeerSockets final : public IPGPeerSockets {
 public:
  explicit CPGPeerSockets(CPGSocket &layer) : m_layer(layer) {}

  unsigned Add(PGAddr *addr, unsigned newId, unsigned param, unsigned restart) override;
  void Delete(unsigned sockId) override { m_layer.Delete(sockId); }
  unsigned Move(unsigned sockId, unsigned srcSockId) override { return m_layer.Move(sockId, srcSockId); }
  unsigned GetName(unsigned sockId, char *buf, unsigned size) override {
    return m_layer.GetName(sockId, buf, size);
  }
  unsigned EventModifyParam(unsigned sockId, unsigned param) override {
    return m_layer.EventModifyParam(sockId, param);
  }
  int Reconnect(unsigned sockId) override { return m_layer.Reconnect(sockId); }
  unsigned GetRecvStamp(unsigned sockId) override { return m_layer.GetRecvStamp(sockId); }
  int NewBufGet(unsigned newId, PGSocketMsg *msg) override { return m_layer.NewBufGet(newId, msg); }
  void NewDelete(unsigned newId) override { m_layer.NewDelete(newId); }

  int Send(unsigned sockId, PGSocketMsg *msg, unsigned sendFlags) override {
    return m_layer.Send(sockId, msg, sendFlags);
  }
  int Receive(unsigned sockId, PGSocketMsg *msg, unsigned mode) override {
    return m_layer.Receive(sockId, msg, mode);
  }
  int ReceiveCheck(unsigned sockId, unsigned *prio, unsigned object, unsigned method) override {
    return m_layer.ReceiveCheck(sockId, prio, object, method);
  }
  // The layer answers 0 for a queued duplicate and below 0 for none (or a
  // call it refuses); the class asks "1 when queued".
  int SendCheckDup(unsigned sockId, const PGSocketMsg *msg, unsigned sendFlags, unsigned cmpLen,
                   unsigned resumeOff) override {
    return m_layer.SendCheckDup(sockId, msg, sendFlags, cmpLen, resumeOff) == 0 ? 1 : 0;
  }
  int SendDropByHandle(unsigned sockId, unsigned prio, unsigned handle) override {
    return m_layer.SendDropByHandle(sockId, prio, handle);
  }
  int SendDropByObject(unsigned sockId, unsigned prio, unsigned object) override {
    return m_layer.SendDropByObject(sockId, prio, object);
  }
  int EventPush(unsigned sockId, unsigned v0, unsigned v1, unsigned v2, unsigned v3, unsigned v4) override {
    return m_layer.EventPush(sockId, v0, v1, v2, v3, v4);
  }
  unsigned GetSecond() override { return m_layer.GetSecond(); }

  unsigned ThisStaAddrGet(PGAddr *addr, unsigned type) override { return m_layer.ThisStaAddrGet(addr, type); }
  unsigned PeerIsLan(unsigned sockId) override;
  unsigned PeerOptSet(unsigned sockId, unsigned option, const char *value) override {
    return m_layer.PeerOptSet(sockId, option, value) > 0 ? 1 : 0;
  }
  unsigned SetLocalAddr(const PGAddr &addr, unsigned bind, unsigned family) override;
  unsigned ProxyAddrGet(PGAddr *addr) override { return m_layer.ProxyAddrGet(addr); }
  unsigned SetPeerProxy(unsigned sockId, const char *proxy4, const char *proxy6) override;

  unsigned SetPeerAddr(unsigned sockId, const PGAddr &addr) override {
    return m_layer.SetPeerAddr(sockId, &addr);
  }
  unsigned SetName(const char *name) override { return m_layer.SetName(name); }
  unsigned SetProxy(const PGAddr *addrs, unsigned count) override { return m_layer.SetProxy(addrs, count); }
  int SetSvrName(const char *name) override { return m_layer.SetSvrName(name); }
  int SetSockTimeout(unsigned sockId, unsigned seconds) override {
    return m_layer.SetSockTimeout(sockId, seconds);
  }
  int Nat64Detected() override { return m_layer.Nat64Detected(); }
  int Nat64AddrStrip(PGAddr *addr) override { return m_layer.Nat64AddrStrip(addr); }
  int Nat64AddrBuild(PGAddr *addr) override { return m_layer.Nat64AddrBuild(addr); }
  int DrivCtrl(unsigned code, void *out, unsigned *size) override {
    return m_layer.DrivCtrl(code, uintptr_t(out), uintptr_t(size));
  }
  unsigned TransportTune(unsigned item, uint32_t value) override;
  unsigned GetPeerAddrInfo(unsigned sockId, unsigned *through, PGAddr *addrs6) override;
  unsigned SetPeerMDU(unsigned sockId, unsigned mdu) override { return m_layer.SetPeerMDU(sockId, mdu); }
  unsigned SetRelayList(const void *records, unsigned count) override {
    return m_layer.SetRelayList(records, count, 1);
  }
  int GetSockStat(unsigned sockId, uint32_t *stat24) override;
  // Options 0..4 only: option 5 reads three values.
  unsigned Udp4Option(unsigned option, uint32_t value) override;
  unsigned FwdInfoGet(unsigned kind, unsigned *values, unsigned max) override;

  unsigned LanPresent() override { return lan() ? 1 : 0; }
  unsigned LanEnable(unsigned flag, const char *peer, const char *label) override;
  unsigned LanScanLaunch(unsigned keepFresh) override;
  unsigned LanScanHasResult(const char *peer) override;
  unsigned LanPeerList(void *records, unsigned count) override;

  // A proxy text as a record: true with *out set for a literal of the
  // family (0 IPv4, 1 IPv6), true with *none for an empty text, false
  // otherwise.
  static bool proxyParse(const char *text, unsigned family, PGAddr *out, bool *none);

 private:
  // The LAN driver's private interface, or null.
  IPGSocketLANPriv *lan() { return static_cast<IPGSocketLANPriv *>(m_layer.SockDrivGet(kPGDrivLAN)); }
  // The UDP4 driver's private interface, or null.
  IPGSocketUDP4Priv *udp4() { return static_cast<IPGSocketUDP4Priv *>(m_layer.SockDrivGet(kPGDrivUDP4)); }

  CPGSocket &m_layer;
};
