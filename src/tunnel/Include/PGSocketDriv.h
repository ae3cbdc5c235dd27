#pragma once
// The contracts between the transport manager and its socket drivers, and
// the records that cross them.
//
// The transport (CPGSocketProc) owns four drivers and calls each through
// IPGSocketDriv; every driver calls back through IPGSocketProc, which the
// transport implements. The slot order of both classes is part of the
// contract: drivers and fakes override every slot.
//
// Threading: the transport's I/O thread ("pgSocketProc") runs SelectProc,
// MsgProc and TimerProc without the transport lock; Initialize .. SetLocalAddr
// and NetChange are called with the transport lock held. The transport lock
// is not recursive: a driver calls OnAddr, OnReceive, OnPeerAddr and
// OnReport only from SelectProc, MsgProc, TimerProc or work it queued for
// itself. PostMsg is safe from any thread (driver timers use it to hand work
// to the I/O thread). Every "now" is given by the caller: drivers keep no
// clock of their own, so tests step them by hand.

#include <cstdint>

#include "PGAddr.h"

// Driver types: also the index in the transport's driver table and the
// target of a driver's queue messages.
enum : unsigned int {
  kPGDrivUDP4 = 0,
  kPGDrivUDP6 = 1,
  kPGDrivTCP = 2,
  kPGDrivLAN = 3,
  // No driver where a type is stored; every driver where a type selects.
  kPGDrivNone = 4,
  kPGDrivAll = 4,
  kPGDrivCount = 4,
};

// A datagram in its buffer: the bytes are pData[uOffset .. uOffset + uLength).
// Datagrams the transport builds start at kPGSocketBufHeadroom, so lower
// layers may prepend a header by lowering uOffset and raising uLength.
struct PGSocketBuf {
  unsigned char *pData;
  uint32_t uOffset;
  uint32_t uCapacity;  // usable bytes from pData
  uint32_t uLength;
};
inline constexpr uint32_t kPGSocketBufHeadroom = 64;

// A transport queue message: five 32-bit words in host byte order, written
// as one datagram to the transport's loopback queue socket.
struct PGSocketProcMsg {
  uint32_t uTarget;  // 0..3 the driver of that type, 4 the transport itself
  uint32_t uType;    // per target
  uint32_t uA;
  uint32_t uB;
  uint32_t uC;  // transport messages only; drivers never receive it
};
static_assert(sizeof(PGSocketProcMsg) == 20, "the queue message is five words");
inline constexpr uint32_t kPGSocketProcTarget = 4;

// The four configuration values a driver gets at Initialize.
struct PGSocketDrivConfig {
  uint32_t uServerMode;
  uint32_t uPeerMax;
  uint32_t uBufTotal;
  uint32_t uOption;
};

// SelectProc ready bits and OnSetSock masks.
enum : unsigned int { kPGSockReadable = 1, kPGSockWritable = 2 };

class IPGSocketProc;

// A socket driver as the transport calls it. Integer results are 1 for
// success and 0 for failure unless stated.
class IPGSocketDriv {
 public:
  // 0: the driver's private interface (UDP4, LAN) or null.
  virtual void *GetPriv(uint32_t value) = 0;
  // 1: once, under the transport lock; 0 aborts the transport's start.
  virtual int Initialize(uint32_t node, IPGSocketProc *proc, const PGSocketDrivConfig *config) = 0;
  // 2: 1 opens the sockets (announced with OnSetSock), 0 closes them.
  virtual int Enable(uint32_t enable) = 0;
  // 3
  virtual void Clean() = 0;
  // 4: bytes sent (> 0), or 0 / negative on failure. peer is the peer
  // record's handle or 0; proxy may be null; flags 0 is a plain send.
  virtual int Send(uint32_t peer, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *proxy,
                   uint32_t flags) = 0;
  // 5: how the driver reaches remote; null outputs are skipped.
  virtual int GetAddrInfo(uint32_t peer, const PGAddr *remote, uint32_t *through, PGAddr *localEnd,
                          PGAddr *remoteEnd, PGAddr *relayEnd) = 0;
  // 6: non-zero while the address still belongs to the driver.
  virtual int AddrIsLocal(uint32_t zero, const PGAddr *addr, uint32_t value) = 0;
  // 7
  virtual void TryConnect(uint32_t peer, const PGAddr *addr, const PGAddr *proxy, uint32_t zero) = 0;
  // 8
  virtual void PeerAddrNotify(uint32_t peer, const PGAddr *addr) = 0;
  // 9: the current server, or null to clear.
  virtual int SetInitProxy(const PGAddr *server) = 0;
  // 10
  virtual int SetLocalAddr(const PGAddr *bind) = 0;
  // 11, 12: driver-defined results.
  virtual int SetOption(uint32_t code, const void *data, uint32_t size) = 0;
  virtual int GetOption(uint32_t code, uintptr_t a, uintptr_t b) = 0;
  // 13: kind 0 network change, kind 1 (UDP4) probe the server now.
  virtual int NetChange(uint32_t zero0, uint32_t kind, uint32_t zero1, uint32_t zero2) = 0;
  // 14..16: the I/O thread, without the transport lock; nowMs from the caller.
  virtual void SelectProc(int fd, uint32_t ready, uint32_t priv, uint32_t nowMs) = 0;
  virtual void MsgProc(uint32_t type, uint32_t a, uint32_t b) = 0;
  virtual void TimerProc(uint32_t nowMs) = 0;
  // 17, 18
  virtual ~IPGSocketDriv() = default;
};

// The transport as its drivers call it. Every slot does nothing while the
// transport is not running.
class IPGSocketProc {
 public:
  // 0: flags bit 0 up, bit 1 learned from outside, bit 2 reset the main first.
  virtual void OnAddr(uint32_t drivType, const PGAddr *addr, uint32_t flags) = 0;
  // 1: mask bit 0 read, bit 1 write, 0 removes the descriptor.
  virtual void OnSetSock(uint32_t drivType, uint32_t fd, uint32_t mask, uint32_t priv) = 0;
  // 2: one received engine datagram of kind below 128.
  virtual uint32_t OnReceive(uint32_t drivType, const PGAddr *src, PGSocketBuf *buf, uint32_t keepSec) = 0;
  // 3: 1 when queued.
  virtual int PostMsg(uint32_t target, uint32_t type, uint32_t a, uint32_t b) = 0;
  // 4
  virtual void OnPeerAddr(uint32_t drivType, const PGAddr *addr, uint32_t up) = 0;
  // 5
  virtual void OnReport(uint32_t drivType, uint32_t code) = 0;
  // 6: a 'P' path message through that driver.
  virtual void SendProbe(uint32_t drivType, const PGAddr *dst, const PGAddr *proxy) = 0;
  // 7: op 0 adds *value, op 1 reads.
  virtual void RelayCount(uint32_t unused, uint32_t op, uint32_t *value) = 0;
  // 8
  virtual void SetFdMask(uint32_t drivType, uint32_t fd, uint32_t bits, uint32_t set) = 0;
  // 9, 10
  virtual ~IPGSocketProc() = default;
  // Not a slot of the contract: entries still free in the descriptor table
  // (OnSetSock refuses a descriptor beyond it), for a driver that registers
  // many. The default knows no table.
  virtual unsigned FdRoom() { return 64; }
  // Not a slot of the contract either: a registered socket the driver is
  // done with. It leaves the descriptor table, and the transport closes it
  // once its I/O loop can no longer be waiting on it, so a loop that copied
  // the table before never registers a closed or reused number. The
  // default, without a loop, closes it at once.
  virtual void RetireFd(uint32_t drivType, int fd);
};
