#pragma once
// What the TCP tunnel and the HTTP tunnel share: the HTTP proxy setting,
// socket opening, the three buffers (unsent bytes 8192, received stream
// 32768, the record last delivered 4096), the framed record stream from the
// relay, record sending with at most one partly sent record, the relay-side
// address requests and the push renewal.
//
// Records (PGWireTunnel.h): a 24-byte head {BE length 0..4096, command,
// flag, 20-byte address} and the data. The relay answers address requests
// (4 -> 5, 6 -> 7) with this station's relay-side addresses, carries engine
// datagrams (0/2 up, 1/3 down) and may notify pushes (8 asks, 9 notifies).
//
// Threading: everything runs in the transport's I/O thread through the
// driver, except Send, which runs in a sender's thread under the transport
// lock. The send lock guards the unsent bytes; the address lock guards the
// relay-side addresses; the state flags are atomic. Lock order: send lock,
// then address lock (both leaves below the driver).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CPGSysNet.h"
#include "PGSocketTunnel.h"

class PGSocketTunnelBase : public IPGSocketTunnel {
 public:
  // Up to max addresses of "host:port", waiting at most waitMs.
  using ResolveFn = std::function<unsigned(const char *name, PGAddr *out, unsigned max, unsigned waitMs)>;

  static constexpr uint32_t kUnsentSize = 8192;
  static constexpr uint32_t kRecvSize = 32768;
  static constexpr uint32_t kRecordSize = 4096;
  // What the record stream logs, per tunnel.
  struct StreamTexts {
    const char *cls;  // "CPGSocketTunnelTCP"
    const char *tag;  // "SocketTunnelTCP::Receive. " or "SocketTunnelHTTP::Receive. get "
  };
  // What a handshake step logs on a closed or failed connection.
  struct HeadTexts {
    const char *reset;  // "%sconnect reset"
    const char *fail;   // "%srecv failed, errno=%d"
  };

  int Initialize() override;
  void Clean() override;
  int SetPush(uint32_t value) override {
    m_push = value;
    return 1;
  }

  // A descriptor connected (non-blocking) to target, or -1; buffers sized
  // from the buffer total (KB; 0 keeps the system's sizes).
  static int SocketOpen(const PGAddr &target, uint32_t bufTotal);

 protected:
  // Flags shared by both tunnels (bits 16 and 17).
  enum : uint32_t { kWant4 = 1u << 16, kWant6 = 1u << 17 };
  // Outcome of one receive into the stream buffer.
  enum class Got { Bytes, Closed, Error, Later };

  // net null: the process-wide setting; resolve null: pgDomainToAddr.
  PGSocketTunnelBase(IPGSysNet *net, ResolveFn resolve, uint32_t readyBit, uint32_t pushRenewSec);

  // Reads the proxy setting; false when it cannot be read.
  bool proxyInfo(const char *cls);
  void resetBuffers();
  // The common part of Open and Close.
  void keepOpen(const PGAddr &relay, const PGAddr &server, const char *serverName);
  void clearCommon();

  // One receive into the stream buffer, at most up to limit bytes filled.
  Got recvSome(int fd, uint32_t limit, int *err);
  // The buffered text (for handshake heads) and dropping its first n bytes.
  std::string_view buffered() const;
  void dropFront(uint32_t n);
  // True when a whole record waits at the read position.
  bool wholeRecordBuffered() const;
  // The record stream (Receive steps for a ready tunnel): reads from fd,
  // delivers at most one record; answers go to answerFd.
  uint32_t recvRecords(int fd, bool connected, const StreamTexts &texts, int answerFd, PGSocketBuf *buf,
                       PGAddr *src);

  // A handshake text through the unsent buffer: 1 all sent, 0 partly (the
  // rest goes at the next call), -1 failure.
  int sendHead(int fd, const std::string &text);
  // The proxy's CONNECT request for the relay, through sendHead.
  int sendProxyConnect(int fd);
  // One receive for a handshake head: 1 bytes or nothing yet, 0 closed
  // before the connection was up, -1 reset or failed.
  int recvHeadBytes(int fd, bool connected, const HeadTexts &texts);
  // The proxy's reply to the CONNECT request from fd: 1 accepted (the head
  // is dropped, the bytes behind it stay buffered), 0 not yet, -1 refused or
  // failed.
  int recvProxyHead(int fd, bool connected, const char *cls, const HeadTexts &texts);
  // The pending error of a connecting socket (0: none yet or connected).
  static int connectError(int fd);
  // Record bytes: the length, 0 or negative (the record is dropped); *left
  // says whether unsent bytes remain.
  int sendRaw(int fd, const void *data, uint32_t length, bool *left);
  // Engine datagram as a record (Send of a ready tunnel).
  int sendData(int fd, uint32_t priv, PGSocketBuf *buf, const PGAddr &dst, int *fdOut, uint32_t *privOut);
  // 1 while unsent bytes remain (or the send failed), 0 when flushed.
  int flush(int fd);
  void addrRequest(int fd, uint32_t family);
  // The relay-side address requests the tunnel wants, once it is ready.
  void requestAddrs(int fd);
  void sendPush(int fd, uint8_t on);
  int selfAddr(int fd, uint32_t family, PGAddr *out);
  void pushTimer(int fd, uint32_t second);

  bool ready() const { return (m_flags.load() & m_readyBit) != 0; }

  IPGSysNet *m_net;
  ResolveFn m_resolve;
  const uint32_t m_readyBit;
  const uint32_t m_pushRenewSec;

  std::atomic<uint32_t> m_flags{0};
  uint32_t m_second = 0;
  PGAddr m_server{};
  std::string m_serverName;
  bool m_proxyInUse = false;
  PGAddr m_proxyAddr{};
  std::string m_proxyUser, m_proxyPass;
  PGAddr m_relay{};
  std::atomic<uint32_t> m_mode{0};
  std::atomic<uint32_t> m_push{0};
  uint32_t m_lastPush = 0;

  std::vector<uint8_t> m_recv, m_record;
  uint32_t m_fill = 0, m_read = 0;

 private:
  uint32_t processRecord(const StreamTexts &texts, int answerFd, PGSocketBuf *buf, PGAddr *src);

  std::mutex m_sendLock;
  std::vector<uint8_t> m_unsent;
  uint32_t m_pending = 0, m_sent = 0;

  std::mutex m_addrLock;
  PGAddr m_self4{}, m_self6{};
};
