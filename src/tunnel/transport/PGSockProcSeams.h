#pragma once
// The transport manager's seams to the layers around it.
//
// IPGSocketProcUp: every up-call of the transport. The session layer
// implements the IPGSockTransportSink half (received datagrams, connect,
// report and path events, the batch flush); the hooks are the node's thread
// and tick notices. The transport calls it only with no lock of its own held,
// from its I/O thread (events, data) or from the caller's thread after an
// operation released the lock (reports of OnAddr and OnReport).
//
// IPGSockConnectProto: the transport's connect protocol (path messages
// 'A'..'Q', registration with the servers, multipath upkeep), plugged in
// by the layer that implements it. Every call is made under the transport
// lock from the transport's own code paths; an implementation works on the
// transport's records through CPGSocketProc's locked accessors and posts
// work with PostMsg, never calling up directly. PGSockConnectNone does
// nothing: a transport with it moves datagrams for peers whose connect
// addresses or LAN bit are set by other means.

#include <cstdint>

#include "PGAddr.h"
#include "PGSockLanPriv.h"
#include "PGSockTransport.h"
#include "PGSocketDriv.h"

class CPGSocketProc;
struct PGSockPeer;
struct PGCnntAddr;

class IPGSocketProcUp : public IPGSockTransportSink {
 public:
  // The I/O thread starts (1) or ends (0).
  virtual void SockThreadHook(uint32_t start) { (void)start; }
  // At initialisation (1) and clean (0); 0 fails the initialisation.
  virtual int SockHookInit(uint32_t on) {
    (void)on;
    return 1;
  }
  // After every one-second tick.
  virtual void SockHookTick() {}
};

class IPGSockConnectProto {
 public:
  // A path message (kinds 65..127, at least 84 bytes) from src over a driver.
  virtual void OnPathMsg(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf) = 0;
  // One connect step of a peer; 1 when its connect is complete.
  virtual uint32_t PeerCnntStep(CPGSocketProc &proc, PGSockPeer &peer, uint32_t drivFilter,
                                uint32_t restart) = 0;
  // Registration upkeep; the current server's peer handle when it has a path, else 0.
  virtual uint32_t CnntMainCheck(CPGSocketProc &proc, uint32_t drivFilter, uint32_t restart) = 0;
  // Connect requests to every candidate address of a peer.
  virtual void PeerCnntSendAll(CPGSocketProc &proc, PGSockPeer &peer) = 0;
  // Connect requests to one connect address on every applicable driver.
  virtual void CnntAddrRequest(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &cnnt) = 0;
  // Once a second in client mode: multipath and keep-alive upkeep.
  virtual void CnntTimer(CPGSocketProc &proc) = 0;
  // Once a second in server mode: the relay return table sweep.
  virtual void ServerSweep(CPGSocketProc &proc) = 0;
  // A session datagram from an address without a peer record (client mode).
  virtual void NoteIncoming(CPGSocketProc &proc, const PGAddr &mainAddr, const PGAddr &from) = 0;
  // A new peer record: pending incoming connects of its address become
  // connect addresses; its alternate main when one is known.
  virtual void PeerAdopt(CPGSocketProc &proc, PGSockPeer &peer) = 0;
  // Path drop notices for the driver addresses a connect address used.
  virtual void CnntDropNotice(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &cnnt) = 0;
  // Once every address check (61 s): stale alternate-main entries go.
  virtual void AddrCheck(CPGSocketProc &proc) = 0;
  // The through check of a peer (ranks its paths; may post message 8).
  virtual void ThroughCheck(CPGSocketProc &proc, PGSockPeer &peer) = 0;
  // Reorders a peer's connect addresses (best path first); the transport
  // asks after path changes and, per connect address, at most every 10 s
  // while data arrives on it.
  virtual void CnntReorder(CPGSocketProc &proc, PGSockPeer &peer) = 0;
  // Every list and table of the protocol is freed.
  virtual void Clean(CPGSocketProc &proc) = 0;
  // Server mode: a driver control datagram (kind 128 or above) that a
  // station sent to its server (UDP4 kinds of pgUdp4ServerBound). The
  // engine's own server has no NAT services and ignores them; a test
  // server's layers answer them.
  virtual void OnServerControl(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf) {
    (void)proc;
    (void)drivType;
    (void)src;
    (void)buf;
  }
  virtual ~IPGSockConnectProto() = default;
};

class PGSockConnectNone final : public IPGSockConnectProto {
 public:
  void OnPathMsg(CPGSocketProc &, uint32_t, const PGAddr &, PGSocketBuf &) override {}
  uint32_t PeerCnntStep(CPGSocketProc &, PGSockPeer &, uint32_t, uint32_t) override { return 0; }
  uint32_t CnntMainCheck(CPGSocketProc &, uint32_t, uint32_t) override { return 0; }
  void PeerCnntSendAll(CPGSocketProc &, PGSockPeer &) override {}
  void CnntAddrRequest(CPGSocketProc &, PGSockPeer &, PGCnntAddr &) override {}
  void CnntTimer(CPGSocketProc &) override {}
  void ServerSweep(CPGSocketProc &) override {}
  void NoteIncoming(CPGSocketProc &, const PGAddr &, const PGAddr &) override {}
  void PeerAdopt(CPGSocketProc &, PGSockPeer &) override {}
  void CnntDropNotice(CPGSocketProc &, PGSockPeer &, PGCnntAddr &) override {}
  void AddrCheck(CPGSocketProc &) override {}
  void ThroughCheck(CPGSocketProc &, PGSockPeer &) override {}
  void CnntReorder(CPGSocketProc &, PGSockPeer &) override {}
  void Clean(CPGSocketProc &) override {}
};

// A driver that is not built into this transport (yet): it initialises and
// enables without opening anything and sends nothing.
class PGSockDrivAbsent final : public IPGSocketDriv {
 public:
  void *GetPriv(uint32_t) override { return nullptr; }
  int Initialize(uint32_t, IPGSocketProc *, const PGSocketDrivConfig *) override { return 1; }
  int Enable(uint32_t) override { return 1; }
  void Clean() override {}
  int Send(uint32_t, const PGAddr *, PGSocketBuf *, const PGAddr *, uint32_t) override { return -1; }
  int GetAddrInfo(uint32_t, const PGAddr *, uint32_t *, PGAddr *, PGAddr *, PGAddr *) override { return 0; }
  int AddrIsLocal(uint32_t, const PGAddr *, uint32_t) override { return 0; }
  void TryConnect(uint32_t, const PGAddr *, const PGAddr *, uint32_t) override {}
  void PeerAddrNotify(uint32_t, const PGAddr *) override {}
  int SetInitProxy(const PGAddr *) override { return 1; }
  int SetLocalAddr(const PGAddr *) override { return 1; }
  int SetOption(uint32_t, const void *, uint32_t) override { return 1; }
  int GetOption(uint32_t, uintptr_t, uintptr_t) override { return 0; }
  int NetChange(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  void SelectProc(int, uint32_t, uint32_t, uint32_t) override {}
  void MsgProc(uint32_t, uint32_t, uint32_t) override {}
  void TimerProc(uint32_t) override {}
};
