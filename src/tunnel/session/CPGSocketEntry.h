#pragma once
// CPGSocketEntry: the session layer's datagram entry. Hands a peer
// datagram to the part that reads its kind (handshake, key agreement,
// data, acknowledgement, name query), takes the datagrams the batch
// receive queue held back, answers an InitQ past the accept limit and a
// name query.
//
// No lock of its own: Disp, TakeHeld and NameReply come with the owner's
// section lock held, AcceptLimitReply too; the count of refused datagrams
// is atomic. What it uses of the owner's
// other parts comes through PGSocketEntryEnv.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "CPGSocketBlocks.h"
#include "CPGSocketHandshake.h"
#include "CPGSocketIntake.h"
#include "CPGSocketTable.h"
#include "CPGSocketWork.h"
#include "PGAddr.h"
#include "PGSessionTypes.h"
#include "PGSockTransport.h"

struct PGSocketEntryEnv {
  IPGSockTransport *transport = nullptr;
  CPGSocketTable *table = nullptr;
  CPGSocketWork *sched = nullptr;
  CPGSocketHandshake *hs = nullptr;
  CPGSocketBlocks *blocks = nullptr;
  CPGSocketIntake *intake = nullptr;
  const std::string *name = nullptr;  // this station's name
  const uint32_t *mode = nullptr;     // nonzero on a server
  // Queues a datagram built at mem + headroom toward the session's path.
  std::function<int(PGSocketUnit &u, uint8_t *mem, uint32_t memSize, uint32_t length, uint32_t path,
                    uint32_t flags)>
      transportSend;
};

class CPGSocketEntry {
 public:
  explicit CPGSocketEntry(PGSocketEntryEnv env)
      : m_env(std::move(env)),
        m_transport(m_env.transport),
        m_table(*m_env.table),
        m_sched(*m_env.sched),
        m_hs(*m_env.hs),
        m_blocks(*m_env.blocks),
        m_intake(*m_env.intake),
        m_name(*m_env.name),
        m_mode(*m_env.mode) {}
  CPGSocketEntry(const CPGSocketEntry &) = delete;
  CPGSocketEntry &operator=(const CPGSocketEntry &) = delete;

  // Hands the datagram (len bytes from dg, at least 2) to the part that
  // reads its kind; nonzero when it was taken.
  int Disp(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path);
  // Takes the datagrams the batch receive queue held back; woke is set when
  // the dispatch thread has work from them.
  void TakeHeld(int &woke);
  // A server's answer to an InitQ while too many sessions connect.
  void AcceptLimitReply(const PGAddr &src, const uint8_t *dg, uint32_t drivType);
  // Answers a name query with this station's name.
  void NameReply(PGSocketUnit &u, uint32_t path);
  // Counts a peer datagram refused as malformed, out of place or
  // unverifiable (any thread).
  void Drop() { m_drops.fetch_add(1, std::memory_order_relaxed); }
  uint64_t DropCount() const { return m_drops.load(); }

 private:
  PGSocketEntryEnv m_env;
  IPGSockTransport *m_transport;
  CPGSocketTable &m_table;
  CPGSocketWork &m_sched;
  CPGSocketHandshake &m_hs;
  CPGSocketBlocks &m_blocks;
  CPGSocketIntake &m_intake;
  const std::string &m_name;
  const uint32_t &m_mode;
  std::atomic<uint64_t> m_drops{0};
};
