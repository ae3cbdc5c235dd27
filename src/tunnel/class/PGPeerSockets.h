#pragma once
// What the peer class needs of the session layer: the session operations it
// calls on behalf of peer objects, and the few transport settings it passes
// through. The engine hands it an adapter over CPGSocket; tests hand it a
// recording fake.
//
// Results follow the session layer's conventions: -5 not initialised, -4 bad
// id or argument, -1 lock or allocation failure, 0 nothing done or no room,
// a positive count on success; socket ids are 0 for none.
//
// Threading: called with the node lock held only.

#include "PGAddr.h"
#include "PGNodeSocket.h"

class IPGPeerSockets {
 public:
  // ---- Sessions ----
  // The socket id, or 0. With newId naming a staged session the peer's
  // address is written to addr, else addr is read.
  virtual unsigned Add(PGAddr *addr, unsigned newId, unsigned param, unsigned restart) = 0;
  virtual void Delete(unsigned sockId) = 0;
  // Moves the session srcSockId into sockId (the source is deleted); 1/0.
  virtual unsigned Move(unsigned sockId, unsigned srcSockId) = 0;
  // The peer's name as its handshake gave it; 1 when one was copied.
  virtual unsigned GetName(unsigned sockId, char *buf, unsigned size) = 0;
  virtual unsigned EventModifyParam(unsigned sockId, unsigned param) = 0;
  virtual int Reconnect(unsigned sockId) = 0;
  // The layer's second counter at the session's last received datagram.
  virtual unsigned GetRecvStamp(unsigned sockId) = 0;
  // The next queued message of a staged session (above 0), 0 when none.
  virtual int NewBufGet(unsigned newId, PGSocketMsg *msg) = 0;
  virtual void NewDelete(unsigned newId) = 0;

  // ---- Messages ----
  virtual int Send(unsigned sockId, PGSocketMsg *msg, unsigned sendFlags) = 0;
  virtual int Receive(unsigned sockId, PGSocketMsg *msg, unsigned mode) = 0;
  // The size of the message heading the priority's queue (*prio above 3:
  // the first priority with one, written back) when it matches object
  // (0 any) and method (0xFFFF any); 0 when none does. Nothing is taken.
  virtual int ReceiveCheck(unsigned sockId, unsigned *prio, unsigned object, unsigned method) = 0;
  // 1 when a message equal to msg (bytes cmpLen..resumeOff-1 ignored) is
  // still queued on the priority of msg; 0 when not.
  virtual int SendCheckDup(unsigned sockId, const PGSocketMsg *msg, unsigned sendFlags, unsigned cmpLen,
                           unsigned resumeOff) = 0;
  virtual int SendDropByHandle(unsigned sockId, unsigned prio, unsigned handle) = 0;
  virtual int SendDropByObject(unsigned sockId, unsigned prio, unsigned object) = 0;
  virtual int EventPush(unsigned sockId, unsigned v0, unsigned v1, unsigned v2, unsigned v3, unsigned v4) = 0;
  // The layer's second counter.
  virtual unsigned GetSecond() = 0;

  // ---- Transport settings ----
  virtual unsigned ThisStaAddrGet(PGAddr *addr, unsigned type) = 0;
  // 1 when the session runs over the LAN driver.
  virtual unsigned PeerIsLan(unsigned sockId) = 0;
  // Option 0: driver selection, 1: multipath mode; the value as text.
  virtual unsigned PeerOptSet(unsigned sockId, unsigned option, const char *value) = 0;
  virtual unsigned SetLocalAddr(const PGAddr &addr, unsigned bind, unsigned family) = 0;
  // The transport's current server address; 0 when it has none.
  virtual unsigned ProxyAddrGet(PGAddr *addr) = 0;
  virtual unsigned SetPeerProxy(unsigned sockId, const char *proxy4, const char *proxy6) = 0;

  // ---- Used by authorisation, requests, status and timers ----
  // Defaults answer "none" or "refused"; the engine's adapter overrides them.
  // The session's peer address; 1 when changed.
  virtual unsigned SetPeerAddr(unsigned /*sockId*/, const PGAddr & /*addr*/) { return 0; }
  // The name this station gives in its handshakes; 1 when taken.
  virtual unsigned SetName(const char * /*name*/) { return 0; }
  // The server address list for the transport; 1 when taken.
  virtual unsigned SetProxy(const PGAddr * /*addrs*/, unsigned /*count*/) { return 0; }
  virtual int SetSvrName(const char * /*name*/) { return 0; }
  virtual int SetSockTimeout(unsigned /*sockId*/, unsigned /*seconds*/) { return 0; }
  // NAT64: non-zero once detected; strip turns a NAT64 address back into
  // IPv4 and build the other way (non-zero when the record changed).
  virtual int Nat64Detected() { return 0; }
  virtual int Nat64AddrStrip(PGAddr * /*addr*/) { return 0; }
  virtual int Nat64AddrBuild(PGAddr * /*addr*/) { return 0; }
  // Driver control: code 11 fills 24 bytes (the TCP relay's last failed
  // address record and its reason) into out; non-zero when filled.
  virtual int DrivCtrl(unsigned /*code*/, void * /*out*/, unsigned * /*size*/) { return 0; }
  // The UDP4 driver's forwarding numbers: kind 0 status and session count,
  // 1 speed and byte count, 2 send speed and bytes, receive speed and
  // bytes. The count written, 0 when the driver is missing.
  virtual unsigned FwdInfoGet(unsigned /*kind*/, unsigned * /*values*/, unsigned /*max*/) { return 0; }
  // The session's path: the path code and six addresses in the order proxy,
  // local, remote, local tunnel end, remote tunnel end, remote private
  // address. 1 when filled.
  virtual unsigned GetPeerAddrInfo(unsigned /*sockId*/, unsigned * /*through*/, PGAddr * /*addrs6*/) {
    return 0;
  }
  // The session's MDU; 1 when taken.
  virtual unsigned SetPeerMDU(unsigned /*sockId*/, unsigned /*mdu*/) { return 0; }
  // The TCP relay driver's relay list: count records of 136 bytes (type,
  // load, address text in 128 bytes); 1 when taken.
  virtual unsigned SetRelayList(const void * /*records*/, unsigned /*count*/) { return 0; }
  // An option of the UDP4 driver's private interface: 0 when the driver
  // offers none, else 1.
  virtual unsigned Udp4Option(unsigned /*option*/, uint32_t /*value*/) { return 0; }
  // Transport tuning: 12 initial window, 13 loop speed, 14 receive on/off, 20 transport option
  // 8, 21 main speed, 24 transport option 12. 1 when taken.
  virtual unsigned TransportTune(unsigned /*item*/, uint32_t /*value*/) { return 0; }
  // The session's statistics: per priority 0..3 the round trip (ms), bytes
  // sent, send speed, send-waiting flag, bytes received, receive speed.
  // Above or at 0 when filled; the session layer's negative errors else.
  virtual int GetSockStat(unsigned /*sockId*/, uint32_t * /*stat24*/) { return -5; }
  // The LAN driver's scan: 0 when there is no LAN driver; enable gives 1
  // when the driver took the flag (1 on, 0 off), this node's name on the
  // LAN and its label (IPv4); launch gives 1 when the scan started;
  // has-result 1 once the named peer was found; the list copies up to
  // count 148-byte records (address record, name in 128 bytes) and with
  // null records gives the number found.
  virtual unsigned LanPresent() { return 0; }
  virtual unsigned LanEnable(unsigned /*flag*/, const char * /*peer*/, const char * /*label*/) { return 0; }
  virtual unsigned LanScanLaunch(unsigned /*keepFresh*/) { return 0; }
  virtual unsigned LanScanHasResult(const char * /*peer*/) { return 0; }
  virtual unsigned LanPeerList(void * /*records*/, unsigned /*count*/) { return 0; }

  virtual ~IPGPeerSockets() = default;
};
