#pragma once
// CPGSocketAckCoalesce: the acknowledgements owed while a burst of
// datagrams is taken (a batch of the receive queue, or what the transport
// read in one go) go once the burst ends, fewer and fuller: of the acks a
// run of blocks draws, a later one that names the same missing run says all
// an earlier one did (the same or a newer in-order number, the same or a
// higher block held), so only the last of such a run goes. An ack that
// answers a block asking for one (the sender times its round trip on it),
// that closes the window, or that names another missing run is never
// replaced: it goes as it was built, in order, before the next one of its
// session and priority. At most kPGSockAckCoalesceMax acks fold into one.
//
// No lock of its own: every call comes with the owner's section lock held.
// The owed list holds one entry per session and priority at most.

#include <cstdint>
#include <functional>
#include <vector>

#include "PGWireSession.h"

// Acks of one run that fold into one at most: the sender's window and its
// estimate of what arrived move at least every so many blocks of a burst.
inline constexpr uint32_t kPGSockAckCoalesceMax = 16;

class CPGSocketAckCoalesce {
 public:
  // Sends one owed ack to the session's peer (the session may be gone).
  using SendFn = std::function<void(uint32_t sockId, uint32_t path, const PGSessAck &ack)>;

  // A burst taken in one go begins; holds nest.
  void Hold() { ++m_holds; }
  // It ends; at the last hold (with no read burst open) every owed ack
  // goes through send.
  void Release(const SendFn &send);
  // The transport's read burst opens or closes (a flag: its close comes
  // from another call, and a close that went astray is made good by the
  // next one).
  void Burst(bool open, const SendFn &send);
  bool Holding() const { return m_holds != 0 || m_burst; }

  // An ack owed while holding. pinned: never replaced (it answers a block
  // asking for an ack, or closes the window). The one owed before for the
  // same session and priority is replaced when the new one says all it
  // did, else it goes first.
  void Owe(uint32_t sockId, uint32_t path, const PGSessAck &ack, bool pinned, const SendFn &send);
  // A newer ack of the session's priority goes at once: what is owed for
  // it goes first.
  void Take(uint32_t sockId, uint32_t prio, const SendFn &send);
  // The session's receive side starts anew: what it owed is void.
  void Forget(uint32_t sockId);
  // Acks owed now (tests and checks).
  std::size_t Owed() const { return m_owed.size(); }

  // True when later, built after earlier for the same session and
  // priority, tells the peer everything earlier did.
  static bool Covers(const PGSessAck &later, const PGSessAck &earlier);

 private:
  struct Entry {
    uint32_t sockId = 0;
    uint32_t path = 0;
    PGSessAck ack;
    bool pinned = false;
    uint32_t folded = 0;  // acks folded into this one
  };

  std::vector<Entry> m_owed;
  uint32_t m_holds = 0;
  bool m_burst = false;
};
