#pragma once
// The transport's driver of type 3: finds other engines on the local network
// and carries engine datagrams to them over one UDP socket bound to the first
// free port of 7654, 7655 and 7656.
//
// A scan sends a small request (kind 128, carrying this node's label) by
// broadcast to the three ports and, on IPv4, by subnet broadcast and by a
// unicast sweep over every host of each local /24 network. An engine that
// hears a request whose label matches its own (or where either is empty)
// answers with its peer name (kind 129); the scanner keeps every answer in
// its LAN peer table. The node reaches scans and the table through the
// private interface (GetPriv), IPGSocketLANPriv.
//
// Replies whose peer name does not fit a table entry (127 characters) are
// ignored rather than cut into another name; the table holds at most
// kPGLanPeerMax entries; datagrams that come back from
// one of this machine's addresses on the bound port are this station's own
// broadcasts and are dropped; every record's length is checked before its
// text is read.
//
// Threading: SelectProc, MsgProc and TimerProc run on the transport's I/O
// thread, Send and the other slots under the transport lock, the private
// slots on the node's threads. The driver lock guards the socket, the peer
// table, the peer name and the label.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "PGSockLocalAddrs.h"
#include "PGSockProcSeams.h"
#include "PGSocketDriv.h"
#include "PGWireLan.h"

inline constexpr unsigned kPGLanRecvBuf = 2048;
// Seconds a peer that answered still counts as found.
inline constexpr uint32_t kPGLanResultAge = 175;
// Seconds of sending without hearing back before an entry goes.
inline constexpr uint32_t kPGLanSendOnlyAge = 180;
// Entries of the LAN peer table. Anyone on the network may answer (or
// pretend to), under as many names as it likes: a full table makes room by
// dropping the entry heard from longest ago. A /24 sweep over three ports
// finds far fewer engines.
inline constexpr unsigned kPGLanPeerMax = 256;
inline constexpr unsigned kPGLanSweepStep = 32;
inline constexpr unsigned kPGLanSweepEnd = 768;

class CPGSockDrivLAN;

// The LAN driver's private interface (PGSockLanPriv.h) as the transport,
// the node and its class modules use it.
class CPGSockDrivLANPriv final : public IPGSocketLANPriv {
 public:
  explicit CPGSockDrivLANPriv(CPGSockDrivLAN &driv) : m_driv(driv) {}
  int PrivEnable(uint32_t flag, uint32_t mode, const char *peer, const char *label) override;
  int PrivReEnable() override;
  bool PrivIsLanPeer(const PGAddr &addr) override;
  int PrivScanLaunch(uint32_t age) override;
  // Copies up to count entries as 148-byte peer-list records (PGWireLan.h)
  // into records; with null records, the number of entries.
  uint32_t PrivPeerList(void *records, uint32_t count) override;
  int PrivScanHasResult(const char *peer) override;

 private:
  CPGSockDrivLAN &m_driv;
};

class CPGSockDrivLAN final : public IPGSocketDriv {
 public:
  enum : uint32_t { kMsgSock = 0, kMsgScanLaunch = 1, kMsgScanUnicast = 2, kMsgAddrNetUpdate = 3 };
  enum : uint32_t { kModeIPv4 = 0, kModeIPv6 = 1, kModeOff = 2 };

  // sleepMs pauses the I/O thread between broadcast passes (pgSleep by default).
  explicit CPGSockDrivLAN(PGSockNetEnv net = PGSockNetEnv::System(),
                          std::function<void(unsigned)> sleepMs = nullptr);
  ~CPGSockDrivLAN() override;

  // The interface pointer itself, so the void pointer converts back to
  // IPGSocketLANPriv (CPGSocket::SockDrivGet(3)).
  void *GetPriv(uint32_t) override { return static_cast<IPGSocketLANPriv *>(&m_priv); }
  CPGSockDrivLANPriv &Priv() { return m_priv; }
  int Initialize(uint32_t node, IPGSocketProc *proc, const PGSocketDrivConfig *config) override;
  int Enable(uint32_t enable) override;
  void Clean() override;
  int Send(uint32_t peer, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *proxy, uint32_t flags) override;
  int GetAddrInfo(uint32_t peer, const PGAddr *remote, uint32_t *through, PGAddr *localEnd, PGAddr *remoteEnd,
                  PGAddr *relayEnd) override;
  int AddrIsLocal(uint32_t, const PGAddr *, uint32_t) override { return 0; }
  void TryConnect(uint32_t, const PGAddr *, const PGAddr *, uint32_t) override {}
  void PeerAddrNotify(uint32_t, const PGAddr *) override {}
  int SetInitProxy(const PGAddr *server) override;
  int SetLocalAddr(const PGAddr *bind) override { return bind ? 1 : 0; }
  int SetOption(uint32_t, const void *, uint32_t) override { return 1; }
  int GetOption(uint32_t, uintptr_t, uintptr_t) override { return 1; }
  int NetChange(uint32_t zero0, uint32_t kind, uint32_t zero1, uint32_t zero2) override;
  void SelectProc(int fd, uint32_t ready, uint32_t priv, uint32_t nowMs) override;
  void MsgProc(uint32_t type, uint32_t a, uint32_t b) override;
  void TimerProc(uint32_t nowMs) override;

  bool IsOpen() const { return m_open.load() != 0; }
  uint16_t BoundPort() const { return uint16_t(m_port.load()); }
  bool SendErrorFlag() const { return m_sendErr.load() != 0; }
  int Fd();
  uint32_t Second() const { return m_second.load(); }

 private:
  friend class CPGSockDrivLANPriv;
  struct Entry {
    uint32_t lastSend = 0;
    uint32_t lastRecv = 0;
    PGAddr addr{};
    std::string peer;
  };

  bool sockOpenLocked(uint32_t mode);
  void sockCloseLocked();
  // Takes the socket out of the driver without closing it; its number.
  int sockReleaseLocked();
  bool sockEnable(uint32_t flag, uint32_t mode);
  int sockSend(const void *data, unsigned length, const PGAddr &dst, bool counted);
  void ctrlProc(const PGAddr &from, const unsigned char *data, unsigned length);
  void lanAddLocked(const PGAddr &addr, const std::string &peer);
  void lanCleanLocked(const char *why);
  std::vector<unsigned char> scanRequest();
  void scanLaunch(uint32_t age);
  void scanUnicast(uint32_t pos);
  void addrNetUpdate();
  bool tryGetLocalAddr4();
  bool isOwnDatagram(const PGAddr &from) const;

  PGSockNetEnv m_net;
  std::function<void(unsigned)> m_sleep;
  IPGSocketProc *m_proc = nullptr;
  PGSocketDrivConfig m_config{};
  CPGSockDrivLANPriv m_priv;
  std::atomic<uint32_t> m_open{0};
  std::atomic<uint32_t> m_sendErr{0};
  std::atomic<uint32_t> m_sendErrCount{0};
  std::atomic<uint32_t> m_privEnabled{0};
  std::atomic<uint32_t> m_mode{kModeOff};
  std::atomic<uint32_t> m_second{0};
  std::atomic<uint32_t> m_port{0};
  std::atomic<uint32_t> m_addrChanged{0};
  // The I/O thread's: this machine's IPv4 addresses as last listed.
  std::vector<PGAddr> m_local;

  std::mutex m_mutex;
  int m_fd = -1;
  std::string m_peer;
  std::string m_label;
  std::list<Entry> m_table;
  std::vector<unsigned char> m_recv;
};
