#pragma once
// The seam between the node and its two built-in class modules: the peer
// class (slot 0, "PG_CLASS_Peer") and the group class (slot 1,
// "PG_CLASS_Group"). Both are class modules (IPGClass) that the node embeds;
// these are the further operations and fields the node uses.
//
// Threading: the node calls all of these with its section lock held.

#include <cstdint>

#include "IPGClass.h"
#include "PGAddr.h"
#include "PGNodeList.h"
#include "PGNodeSocket.h"

class IPGNodeSocket;

inline constexpr unsigned int kPGClassPeer = 0;
inline constexpr unsigned int kPGClassGroup = 1;
inline constexpr char kPGClassPeerName[] = "PG_CLASS_Peer";
inline constexpr char kPGClassGroupName[] = "PG_CLASS_Group";

// Bits of PGPeerEntry::ucFlag that forbid attaching objects to the peer.
inline constexpr unsigned int kPGPeerFlagNoAttach = 0x10 | 0x20;
inline constexpr unsigned int kPGPeerAuthorised = 4;

// Where a peer entry stands, in the order a peer moves through: a free slot,
// a peer being reached, a peer whose session is up (authorising), a peer in
// sync with this node. The entry stores it as this enumeration; the node
// hands it to the classes through IPGClassProc::PeerGetStatus as its number.
enum class PGPeerStatus : unsigned int { Free = 0, Connecting = 1, Reached = 2, Synced = 3 };

// The status a stored value stands for; a value past the last one is a free slot.
inline PGPeerStatus pgPeerStatus(unsigned int raw) {
  return raw <= unsigned(PGPeerStatus::Synced) ? PGPeerStatus(raw) : PGPeerStatus::Free;
}

// A peer table entry: the fields the node reads.
struct PGPeerEntry {
  PGPeerStatus status = PGPeerStatus::Free;
  PGAddr addr{};
  unsigned int uObject = 0;  // the peer object's handle (0: none)
  unsigned int uSockId = 0;
  unsigned char ucFlag = 0;
  unsigned int uStamp = 0;
  unsigned int uSess[2] = {0, 0};
  unsigned int uSendMask = 0;   // bit n: class n may send to this peer
  unsigned int uRecvMask = 0;   // bit n: this peer may deliver to class n
  unsigned int uAuthState = 0;  // kPGPeerAuthorised when authorised
  PGNodeList attached{};        // objects attached to the peer (their group links)
};

class IPGNodePeer : public IPGClass {
 public:
  // From the node's constructor: the session layer and the class services.
  virtual void Attach(IPGNodeSocket *sock, IPGClassProc *proc) = 0;

  // ---- Fields the node reads ----
  virtual unsigned int PeerMax() = 0;
  // The entry at index (below PeerMax), or null.
  virtual PGPeerEntry *PeerEntry(unsigned int index) = 0;
  virtual unsigned int SelfObject() = 0;
  // Non-zero when delivery to classes 2 and above needs authorisation.
  virtual unsigned int AuthRequired() = 0;

  // ---- Settings from the node's Initialize ----
  virtual void SetNodeType(const char *type) = 0;
  virtual void SetServerMode(unsigned int mode) = 0;
  virtual void SetLoginOption(unsigned int option) = 0;
  virtual unsigned int SetNodeParam(const char *param) = 0;
  virtual unsigned int SelfAddrSet(const char *text, const PGAddr &addr, unsigned int bind,
                                   unsigned int family) = 0;
  virtual unsigned int SelfAddrGet(char *buf, unsigned int size, unsigned int family) = 0;

  // ---- Attached objects ----
  // Links the object into the peer's list when not linked yet; 0 only for an
  // index not below the peer maximum.
  virtual unsigned int AttachObject(unsigned int index, PGNodeLink *link) = 0;
  virtual void DetachObject(unsigned int index, PGNodeLink *link) = 0;
  // The next attached object's handle after *cursor (from the head for
  // null), 0 at the end; *cursor moves on.
  virtual unsigned int AttachObjectNext(unsigned int index, PGNodeLink **cursor) = 0;

  // ---- Messages ----
  virtual unsigned int SendSyncReport(unsigned int object, unsigned int peer, unsigned int action) = 0;
  virtual unsigned int SyncRequest(unsigned int index) = 0;
  // Above 0 bytes queued (msg->uWord filled in); 0 or below not sent.
  virtual int Send(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int option,
                   unsigned int object) = 0;
  virtual int Receive(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int filterLow,
                      unsigned int filterHigh) = 0;
  virtual void SendError(unsigned int index, unsigned int prio, unsigned int method, unsigned int object,
                         unsigned int param) = 0;
  // Non-zero when the peer class took the message itself.
  virtual unsigned int SockReceiveCheck(unsigned int index, unsigned int prio, unsigned int method,
                                        unsigned int object, unsigned int param, unsigned int len) = 0;
  virtual unsigned int AuthCheck(unsigned int index) = 0;
  // order: 0 sending, 1 receiving. A 32-byte digest; 0 when *size is below
  // 32 or memory fails.
  virtual unsigned int AuthDigest(unsigned int index, unsigned int order, const char *text, unsigned int len,
                                  unsigned char *digest, unsigned int *size) = 0;
  virtual void ObjectNotify(unsigned int index, unsigned int value0, unsigned int value1) = 0;
  virtual void SendStampProbe(unsigned int index) = 0;

  // ---- Session-layer events (results go back to the layer) ----
  virtual int SocketDrop(unsigned int param, unsigned int value) = 0;              // report 1
  virtual int SocketSvrReset(unsigned int param, unsigned int value) = 0;          // report 2
  virtual int SocketNotifyPush(unsigned int param, unsigned int value) = 0;        // report 6
  virtual int SocketNat64Detected(unsigned int param, unsigned int value) = 0;     // report 7
  virtual int SocketWaitPeer(unsigned int param, unsigned int value) = 0;          // report 8
  virtual int SocketReportFwdStatus(unsigned int param, unsigned int value) = 0;   // report 9
  virtual int SocketReportFwdSpeed(unsigned int param, unsigned int value) = 0;    // report 10
  virtual int SocketReportFwdStat(unsigned int param, unsigned int value) = 0;     // report 11
  virtual int SocketReportRelayError(unsigned int param, unsigned int value) = 0;  // report 12
  virtual int SocketReportEvent(unsigned int param, unsigned int value) = 0;       // report 13
  virtual int SocketNew(unsigned int param) = 0;
  virtual int SocketConnect(unsigned int param) = 0;
};

class IPGNodeGroup : public IPGClass {
 public:
  // From the node's constructor.
  virtual void SetProc(IPGClassProc *proc) = 0;
  virtual unsigned int AttachObject(unsigned int index, PGNodeLink *link) = 0;  // 1/0
  virtual void DetachObject(unsigned int index, PGNodeLink *link) = 0;
  virtual void RefPeerSet(unsigned int index, unsigned int peer) = 0;
  virtual void MemberPeerChange(unsigned int peer, unsigned int value, unsigned int flag) = 0;
  virtual void PeerObjectSync(unsigned int peer, unsigned int value) = 0;
  // With handles null only *count is set (the member count); else copies up
  // to *count handles and sets *count to the number copied.
  virtual unsigned int MemberListGet(unsigned int index, unsigned int *handles, unsigned int *count) = 0;
  virtual unsigned int MemberListNear(unsigned int index, unsigned int *handles, unsigned int count) = 0;
  virtual unsigned int MemberIsNear(unsigned int index, unsigned int peer, unsigned int n) = 0;
  virtual unsigned int GroupOptionGet(unsigned int index) = 0;
};
