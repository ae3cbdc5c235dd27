#pragma once
// CPGClassPeerService: the peer class's service messages: time-stamp
// probes and their answers, the echo (speed test) and its answer, the
// server's name lookups answered through the resolution queue, the
// server's memory requests handed to the memory client (whose finished
// requests are polled each second), and the debug text for traced peers.
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>
#include <memory>

#include "tunnel/class/CPGClassPeerResolve.h"
#include "tunnel/class/CPGClassPeerTable.h"
#include "tunnel/class/CPGPeerMemoryClt.h"

class CPGClassPeerService {
 public:
  CPGClassPeerService(CPGClassPeerTable &table, CPGClassPeerResolve &resolve)
      : m_t(table), m_resolve(resolve) {}

  // A time-stamp probe to the peer, at most one every 10 s.
  void SendStampProbe(unsigned int index);
  // The server's name lookup answered: the name (cut to 79 characters) and
  // the address found, empty when none. 1 when sent.
  unsigned int SendResolveReply(const char *name, const PGAddr &addr);
  // Each second while logged in: the memory client's finished requests go
  // to the server.
  void HelperMemoryPoll();
  // The memory client (null: the engine's own, which takes no request).
  void SetMemoryClient(std::unique_ptr<IPGPeerMemoryClt> clt);
  // A debug text for the application (extension request 31 on the peer
  // object), only for peers added with kPGPeerAddTrace.
  void HelperDebugOut(unsigned int index, const char *format, ...) __attribute__((format(printf, 3, 4)));

  // What peers send; the dispatch checked the gate and the least sizes of
  // 21 to 24.
  void recvStampProbe(unsigned int i, const uint8_t *d);
  void recvEcho(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvEchoAnswer(unsigned int i, const PGSocketMsg &m, const uint8_t *d);
  void recvNameLookup(unsigned int i, const uint8_t *d, unsigned int len);
  void recvMemoryRequest(unsigned int i, const uint8_t *d, unsigned int len);

 private:
  unsigned int serviceSend(unsigned int i, unsigned int method, unsigned int prio, unsigned int param,
                           const void *data, unsigned int len);

  CPGClassPeerTable &m_t;
  CPGClassPeerResolve &m_resolve;
  std::unique_ptr<IPGPeerMemoryClt> m_memClt = std::make_unique<CPGPeerMemoryClt>();
};
