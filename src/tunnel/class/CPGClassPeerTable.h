#pragma once
// CPGClassPeerTable: the peer class's table of peer entries and what every
// part of the class reads with it: the session calls, the node's class
// services, the options, the second counter, the self and server entries
// and the message buffer. It keeps the entry lists (free, used, connecting,
// dispatch) and the address hash in step with the entries.
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CPGString.h"
#include "PGNodePeer.h"
#include "tunnel/class/CPGClassPeerTypes.h"
#include "tunnel/class/PGPeerSockets.h"

class CPGClassPeerTable {
 public:
  bool valid(unsigned int index) const { return index < count; }
  bool inUse(unsigned int index) const { return index < count && units[index].status != PGPeerStatus::Free; }
  unsigned int now() const { return second; }

  // Sets up count entries, all free, and the address hash.
  void Reset(unsigned int size);
  void Clear();
  // Moves the entry to status (and onto or off the connecting list).
  void StatusSet(unsigned int index, PGPeerStatus status);
  unsigned int hashBucket(const PGAddr &addr) const;
  void addrSet(PeerUnit &p, const PGAddr &addr);
  void addrClear(PeerUnit &p);
  unsigned int FindByAddr(const PGAddr &addr) const;
  // The same address and port (the flag word aside).
  static bool SameAddr(const PGAddr &a, const PGAddr &b);
  void dispSet(PeerUnit &p, unsigned int bits);
  void dispClear(PeerUnit &p, unsigned int bits);
  bool objectName(unsigned int object, char *buf, unsigned int size) const;
  // The entry of a peer object, kPGPeerNotFound when none.
  unsigned int privOf(unsigned int object) const;
  // An extension request to the application: the text form when the text
  // flag is set, else the binary record. 1 when queued.
  unsigned int extRequest(unsigned int object, unsigned int code, unsigned int handle, unsigned int param,
                          const CPGStringValue &text, const void *bin, unsigned int binLen);
  // The outcome of a request (extension request 1): method and error code.
  void outcome(unsigned int object, unsigned int method, unsigned int err);
  // The peer's digest of text (SHA-256 over the text mixed with both
  // session words, in the order given) into digest; 1 when made.
  unsigned int Digest(unsigned int index, unsigned int order, const char *text, unsigned int len,
                      unsigned char *digest, unsigned int *size);
  // The entry's driver selection and multipath mode on its session.
  void SessionOptionApply(unsigned int index);
  // Deletes the entry's session; its address and hash place go too.
  void SessionRelease(unsigned int index);
  // Sets dispatch bits on the server peer object; 0 when there is none.
  int ServerDispSet(unsigned int bits);
  void SetWallClock(std::function<uint32_t()> ms) { wallMs = std::move(ms); }
  PeerUnit *Unit(unsigned int index) { return valid(index) ? &units[index] : nullptr; }

  IPGPeerSockets *sock = nullptr;
  IPGClassProc *proc = nullptr;
  PGPeerOptions opt;
  std::function<uint32_t()> wallMs;

  std::unique_ptr<PeerUnit[]> units;
  PGNodeList freeList{}, used{}, connecting{}, dispatch{};
  std::vector<PGNodeList> hash;
  unsigned int hashMask = 0;
  unsigned int count = 0;
  unsigned int second = 0;
  unsigned int serverMode = 0;
  unsigned int self = 0;
  unsigned int svr = kPGPeerNone;
  unsigned int textFlag = 0;
  std::vector<uint8_t> msgBuf;
  std::vector<uint8_t> digestBuf;
  // The object whose deletion the class is answering waiters for (0 none).
  unsigned int deletingObject = 0;
};
