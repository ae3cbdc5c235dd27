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

  virtual ~IPGPeerSockets() = default;
};
