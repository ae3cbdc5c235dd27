#pragma once
// CPGSocketRepair: what an acknowledgement or a resend pass looks for in a
// priority's send ring, found without walking the ring. The index lives
// beside the ring (PGSocketSendSide::repair) and holds:
//  - a forward cursor: every block sent below it has been seen by an ack's
//    forward pass (the blocks on the held block's path that leave the
//    flight count), and those among them that may still be in flight are
//    listed: left in flight on another path or back in flight since (a
//    resend, a send whose path the transport changed), looked at by every
//    pass; and resends the peer cannot have overtaken yet, by the number
//    that followed them, looked at once the peer holds that number;
//  - the resends, in the order of the number that followed each when it
//    went (resendTop), so the highest block the peer holds shows at once
//    which of them are lost again;
//  - the blocks marked missing, for the resend pass and the pace's share.
// The lists may hold stale entries (a block acknowledged, resent, released
// or renumbered since): every entry is checked against its block when read,
// and a block in a ring keeps its number until the ring's head passes it.
// Whoever sets a block in flight, marks it missing or resends it tells the
// index (Noted, FlightEntered, Missing, Resent); a restart of the send side
// empties it (Reset).
//
// No lock and no state of its own: used under the owner's section lock like
// the rest of the send side.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct PGSocketBlock;
struct PGSocketSendSide;
struct PGSocketUnit;

struct PGSocketRepairEntry {
  uint32_t no = 0;   // the block's number
  uint32_t top = 0;  // resends: its resendTop when listed
  PGSocketBlock *block = nullptr;
};

struct PGSocketRepairIndex {
  uint32_t walkedNo = 0;                     // the forward cursor, a block number
  std::vector<PGSocketRepairEntry> flying;   // below the cursor, may be in flight
  std::vector<PGSocketRepairEntry> resting;  // resends in flight, by resendTop, from restingHead on
  std::size_t restingHead = 0;
  std::vector<PGSocketRepairEntry> resent;  // by resendTop, from resentHead on
  std::size_t resentHead = 0;
  std::vector<PGSocketRepairEntry> missing;  // by number once sorted
  bool missingSorted = true;
};

class CPGSocketRepair {
 public:
  // The send side starts anew at its acknowledged position.
  static void Reset(PGSocketSendSide &s);
  // The block at pos has just entered flight (it was not in flight before).
  static void FlightEntered(PGSocketSendSide &s, uint32_t pos, PGSocketBlock &b);
  // The block was marked missing.
  static void Missing(PGSocketSendSide &s, PGSocketBlock &b);
  // The block is a resend with a new resendTop (or became one).
  static void Resent(PGSocketSendSide &s, PGSocketBlock &b);
  // A send's result was set right after the fact: whatever the block's
  // state now asks for is listed (in flight, missing).
  static void Noted(PGSocketSendSide &s, uint32_t pos, PGSocketBlock &b);

  // The peer holds block number top: every block sent before it on the same
  // path has arrived or is lost, and leaves the flight count, but a resend
  // stays until blocks sent after it have arrived (top passed its
  // resendTop). Another path may be slower: its blocks stay.
  static void Forward(PGSocketUnit &u, uint32_t prio, uint32_t top);
  // The next resend above the acknowledged position that blocks sent after
  // it have overtaken (top at least kPGSockResendOvertake - 1 past its
  // resendTop); false when there is none. Each is handed out once; the
  // caller marks it missing (which ends its being a resend).
  static bool NextOvertaken(PGSocketSendSide &s, uint32_t top, uint32_t &pos, PGSocketBlock *&b);
  // The blocks marked missing between the acknowledged position and the
  // sent one, by position, each once.
  static const std::vector<PGSocketRepairEntry> &MissingList(PGSocketSendSide &s);
  // How many of them have not been resent since.
  static uint32_t MissingUnsent(PGSocketSendSide &s);
  // A walk from the acknowledged position to end that only blocks marked
  // missing can change: visit sees each of them and, after each run of
  // them, the first block that is not (as null: it only ends the run; the
  // blocks after it up to the next marked one would change nothing), in
  // position order, until it answers true.
  static void WalkMissing(PGSocketSendSide &s, uint32_t end,
                          const std::function<bool(uint32_t pos, PGSocketBlock *b)> &visit);

 private:
  static uint32_t cursor(const PGSocketSendSide &s);
};
