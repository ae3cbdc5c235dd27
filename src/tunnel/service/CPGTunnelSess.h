#pragma once
// CPGTunnelSess: the TCP sessions of the tunnel service. A session is one
// forwarded TCP connection, with a half on each node:
//
//   accepting side (kind 0): a connection accepted on a tunnel's local port
//     asks the tunnel's peer, by a peer call, to open the other half;
//   requested side (kind 1): the peer's service connects to its server
//     address, adds two file objects named after both session numbers, and
//     answers with their names.
//
// Once the node pairs the equally named file objects, the accepting side
// starts a put ("Put/<socket name>") and a get ("Get/<socket name>") of the
// file class, whose ends are the TCP port extension's sockets: what the
// application writes is put to the peer and written into the server
// connection; what the server answers is got back.
//
// Texts between the two services (through the peer class):
//   call     "TcpSess?Tunnel=%s&Sess=%u&Host=%s[&Direct=1&Mask=%u][&TcpAddr=%s]&Half=1"
//            (at most 511 characters; a longer one closes the connection)
//   message  "TcpSess?Sess=%u&SessOut=%u" right after the connect started
//   answer   code 0 "TcpSess?FilePut=%s&FileGet=%s&Half=1", code 11 "TcpSess?",
//            other codes (2, 13, 18, 19) empty
//   objects  "FilePut:%u:%u" / "FileGet:%u:%u" (requested side's handle,
//            then the accepting side's number), class 5, group the peer,
//            flags 0x13 | options << 18 | 65536
//
// "Half=1" says that its sender carries each direction's end apart (a
// half-close ends only its own direction). A peer whose text lacks it ends
// both directions at the first end it hears: toward it a local half-close
// is held back until the incoming direction ended, so that the answer is
// never cut short by the request's end. A held end waits at most
// Session.HeldEndTimeout seconds with nothing moving through the connection;
// then it goes (the peer ends both directions), and the local end is reset
// unless its own incoming direction had ended whole.
//
// Sessions are named by handles (index << 16 | stamp) from the one handle
// table; a message about a session that has gone (a late notice, a stale
// object name) finds nothing and is ignored.
//
// Threading: the tunnel module thread only; no lock.

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "PGAddr.h"
#include "PGHandleTable.h"
#include "tunnel/service/CPGTunnelTable.h"

class IPGTunnelNode;
struct PGTunnelCfg;

// The port extension's connection operations the sessions use.
class IPGTunnelPort {
 public:
  // 1 with the new socket's name; the connect's end is told later.
  virtual int Connect(const PGAddr &remote, const PGAddr &local, std::string *name) = 0;
  // Mode 0 resets it now (the stream was cut: the local end reads an
  // error, never an end), 1 closes it in order after the queued data is
  // written, 2 leaves the socket alone, 3 shuts its writing side (the local
  // end reads the end after every byte written) and keeps it for reading,
  // 4 resets it once the local end took every byte written into it (what
  // came whole with its end is read to that end before the reset).
  virtual void SockClose(const std::string &name, unsigned mode) = 0;
  // hold: the local end's end of its stream (a half-close) is kept from the
  // outgoing transfer, which then waits with nothing to read, until it is
  // let go; the half-close is told as ever.
  virtual void SockHoldEnd(const std::string & /*name*/, bool /*hold*/) {}
  // A figure that grows while bytes move through the socket either way
  // (read from it, written into it, taken by the local end).
  virtual uint64_t SockMoved(const std::string & /*name*/) { return 0; }
  virtual ~IPGTunnelPort() = default;
};

// What a session reads of its tunnel.
struct PGTunnelSessTunnel {
  unsigned type = 0;  // 0 Tcp, 1 Proxy, 2 Forward
  unsigned options = 0;
  bool direct = false;
  bool outgoing = false;
  unsigned peer = 0;
  std::string name, addrSvr, fwdName, peerOut;
};

// What the sessions need of the service; called on the tunnel thread.
class IPGTunnelSessHost {
 public:
  virtual unsigned SessNow() = 0;
  virtual bool SessStarted() = 0;
  virtual const PGTunnelCfg &SessCfg() = 0;
  virtual IPGTunnelNode *SessNode() = 0;
  virtual IPGTunnelPort *SessPort() = 0;
  // The tunnel a handle names while it lives.
  virtual bool SessTunnel(unsigned handle, PGTunnelSessTunnel &out) = 0;
  // Forward mode: the outgoing tunnel for a (lowered) host name; 0 none.
  virtual unsigned SessTunnelOut(const std::string &key) = 0;
  // The served tunnel of that name, its last use set to now; 0 none.
  virtual unsigned SessTunnelServed(const std::string &name) = 0;
  virtual void SessTunnelCount(unsigned handle, int delta) = 0;
  // The peer-object check of an accept: 0 when connected; peer gets the
  // tunnel's peer handle.
  virtual unsigned SessTunnelCheck(unsigned handle, unsigned &peer) = 0;
  // The account's domain when direct requests are allowed, else empty.
  virtual std::string SessDirectDomain() = 0;
  // The answer to a TcpSess call came (still waiting: code 12).
  virtual void SessPeerOutReply(unsigned peer, bool waiting) = 0;
  // Answer code 12: the peer object is made anew or synced again.
  virtual void SessPeerRecover(unsigned peer) = 0;
  virtual void SessEvent(unsigned event, const std::string &text) = 0;
  virtual ~IPGTunnelSessHost() = default;
};

// One item of the server filter: the IPv4 mask (as stored in the address
// record's last word) and its port ranges (none: every port).
struct PGTunnelSvrFilterItem {
  uint32_t mask = 0;
  std::vector<std::pair<unsigned, unsigned>> ranges;
};

class CPGTunnelSess final : public IPGTunnelSessLink {
 public:
  static constexpr unsigned kMinCapacity = 16;
  static constexpr unsigned kRequestMax = 511;
  static constexpr unsigned kRequestedIdle = 45;  // seconds without an "Active"
  static constexpr unsigned kFilterMax = 16, kRangeMax = 32;
  static constexpr unsigned kNameWaitMs = 200;  // names only; literals convert at once
  // A name that failed, or was still being looked up when its wait ended,
  // fails at once for this many seconds (at most kNameFailMax names kept).
  static constexpr unsigned kNameFailKeep = 5;
  static constexpr size_t kNameFailMax = 64;
  static constexpr unsigned kObjectFlags = 0x13;
  static constexpr unsigned kReplyKindTcpSess = 8;

  enum Kind : unsigned { kAccepting = 0, kRequested = 1 };
  // The state of a transfer object of a session.
  enum class Xfer : unsigned { None = 0, Asked = 1, Opened = 2, Running = 3 };
  static constexpr Xfer kNone = Xfer::None, kAsked = Xfer::Asked, kOpened = Xfer::Opened,
                        kRunning = Xfer::Running;

  // A tick second that may be unset. The run's clock starts at 0, so no
  // clock value stands for "unset": a mark set at 0 is set.
  class TickMark {
   public:
    explicit operator bool() const { return m_set; }
    unsigned At() const { return m_at; }
    void Set(unsigned now) { m_at = now, m_set = true; }
    void Clear() { m_at = 0, m_set = false; }

   private:
    unsigned m_at = 0;
    bool m_set = false;
  };

  struct Sess {
    std::string sockName;
    unsigned kind = kAccepting;
    unsigned tunnel = 0;
    unsigned time = 0;
    // When the draining stopped; unset while data still moves or before a
    // disconnect.
    TickMark closeTime;
    Xfer putState = kNone, getState = kNone;
    unsigned putObject = 0, getObject = 0;
    unsigned objFlags = 0;
    unsigned peer = 0;
    unsigned remoteSess = 0, callHandle = 0, replyCode = 0;
    std::string text;
    // closing: the local end shut its writing side and the outgoing
    // transfer carries its last bytes (the closing sweep watches that it
    // moves), or both directions ended and the peer has yet to take its
    // end of the outgoing transfer.
    bool pending = false, closing = false;
    bool inEnded = false;    // the incoming transfer ended: the local end's writing side is shut
    bool outEnded = false;   // the outgoing transfer ended
    bool localGone = false;  // the local connection went whole (kEndClosed): its socket is freed
    // The peer ends both directions at the first end it hears (its text
    // had no "Half=1"): the local end's half-close waits for the incoming
    // direction's end.
    bool endHeld = false;
    // The local end's half-close came while held: the session waits on the
    // peer's end. heldMoved is the socket's SockMoved figure, heldQuiet when
    // it last changed.
    TickMark heldQuiet;
    uint64_t heldMoved = 0;
    // The held end went at its bound (HeldSweep): the incoming direction
    // that did not end by then is cut.
    bool endLetGo = false;
    // The peer cut the outgoing direction while the incoming one's end was
    // on its way (its sender had stopped in order): the session goes once
    // the local end read that end (close mode 4).
    bool outCut = false;
    bool localEnded = false;   // the local end ended its stream (its half-close was read)
    bool peerOneStop = false;  // the peer's text lacked "Half=1"
    std::list<unsigned>::iterator usedAt;
  };

  static constexpr char kHalfPair[] = "Half=1";

  explicit CPGTunnelSess(IPGTunnelSessHost *host) : m_host(host) {}
  // Tests: this service behaves as a peer that ends both directions at the
  // first end it hears (its texts lack "Half=1"; the end of its incoming
  // transfer cuts the outgoing one and frees the session).
  // atOwnEnd: the end of its outgoing transfer (its local end's) does so too.
  void SetOneStopPeer(bool on, bool atOwnEnd = false) { m_oneStop = on, m_oneStopOwn = on && atOwnEnd; }
  // The peer's text says it carries each direction's end apart.
  static bool CarriesHalves(const std::string &params) { return ParamValueGet(params, "Half") == "1"; }
  CPGTunnelSess(const CPGTunnelSess &) = delete;
  CPGTunnelSess &operator=(const CPGTunnelSess &) = delete;

  bool Init(unsigned capacity);
  // Frees every session (sockets closed at once).
  void Clean();
  unsigned Capacity() const { return m_table.Size(); }
  unsigned Count() const { return m_table.UsedCount(); }

  // ---- The table ----
  // A full table first frees the oldest session waiting on a held end (its
  // local end reset), so waiting sessions never refuse a new one.
  unsigned Alloc(unsigned kind, const std::string &sockName, unsigned tunnel, unsigned flags);
  // Close mode 0, 1, 2 or 4 for the socket (see IPGTunnelPort::SockClose).
  void Free(unsigned handle, unsigned closeMode);
  Sess *Get(unsigned handle) { return m_table.Get(handle); }
  unsigned FindByName(const std::string &sockName) const;
  // The session a file object's name names ("FilePut:%u:%u"): the first
  // number as an own handle, else the second.
  unsigned FromObjectName(const std::string &name);
  unsigned FromObject(unsigned object);
  // Used sessions in allocation order.
  std::vector<unsigned> Used() const;
  std::vector<unsigned> Pending() const;
  std::vector<unsigned> Closing() const;
  // The accepted connection's two addresses as texts: the one after the "/"
  // first, the one before it second.
  bool AddrTexts(unsigned handle, std::string &first, std::string &second);
  // An accepting-side session still waits for its request to reach a tunnel
  // of this peer id.
  bool PendingWaitsFor(const std::string &peerOut);

  // ---- Messages of the tunnel loop ----
  void MsgTcpAccept(const std::string &sockName, const std::string &host, unsigned tunnel);
  void MsgTcpConnect(const std::string &sockName, bool connected);
  // How the local connection ended (the port's own numbers).
  // Gone, its socket freed in order (an HTTP client's close).
  static constexpr unsigned kEndClosed = 0;
  static constexpr unsigned kEndHalf = 1;  // the local end shut its writing side; the socket stays
  // A read or write failed, or the connection was dropped for its
  // idleness: the socket was reset and freed.
  static constexpr unsigned kEndReset = 2;
  void MsgTcpDisconnect(const std::string &sockName, unsigned how = kEndClosed);
  void FileSync(unsigned object, unsigned action);
  void FileOpen(unsigned object, bool put, unsigned handle);
  void FileReply(unsigned object, unsigned code);
  void FileClose(unsigned object, const std::string &bytes);
  // A transfer's save stayed blocked (the session goes, its socket reset);
  // cancelled: the peer cancelled it, which cuts the stream only when it
  // brings the session's bytes.
  void FileDrop(unsigned object, bool cancelled = false);
  // A sending transfer's progress: the closing list's drain clock, which
  // counts from the first report that found it stopped.
  void FileProgress(unsigned object, bool sending, unsigned speed);
  // A sending transfer's receiver holds its bytes (it paused the sender and
  // answers it): the closing list's drain clock stops, as for a moving
  // drain. A stream whose far reader stopped is ended by the far side's
  // blocked-save time-out, one whose peer went by its loss.
  void FileHeld(unsigned object);
  // A peer's "TcpSess" call (the parameters after "?").
  void Request(const std::string &params, unsigned peer, unsigned callHandle);
  // The answer to this side's call: code 1 when it could not be read.
  void CallReply(const std::string &params, unsigned code, unsigned handle, unsigned peer);
  // "Active": the accepting side still uses these sessions of ours.
  void PeerActive(unsigned peer, const std::vector<unsigned> &numbers) override;
  // The accepting-side sessions of a peer object, for its "Active" text:
  // "%u" then ",%u" per further session, whole numbers only, at most
  // maxChars characters (the first one that does not fit ends the list).
  // The default leaves room for "Active?" within the node's 2047-character
  // peer message, so a full list is cut short rather than never sent.
  static constexpr size_t kActiveListChars = 2047 - (sizeof("Active?") - 1);
  std::string ActiveList(unsigned peer, size_t maxChars = kActiveListChars);
  void PeerSync(unsigned peer, unsigned action);
  // Pending sessions of that peer go (its authorisation failed).
  void PeerDropPending(unsigned peer);
  void Retarget(unsigned tunnel, unsigned peer) override;
  void RequestResend(unsigned tunnel) override;

  // ---- Sweeps of the one-second work ----
  void CheckFileStatus();
  void TryConnect();
  void CloseSweep();
  // Held ends that saw nothing move for Session.HeldEndTimeout go.
  void HeldSweep();
  void PeerOutDrop();

  // ---- Server filter ----
  // 0, or the answer code (2 unresolvable, 13 filtered). A host name is
  // looked up only when the filter admits its port.
  unsigned ParseSvrAddr(const std::string &text, PGAddr &out);
  // The items of a "SvrFilter" element's children; an empty list leaves the
  // filter as it was.
  void SvrFilterLoad(const std::vector<std::string> &items);
  const std::vector<PGTunnelSvrFilterItem> &SvrFilter() const { return m_filter; }
  // Parses one item text "mask[:ranges]"; false when the mask is not a
  // literal IPv4 address.
  static bool SvrFilterItem(const std::string &text, PGTunnelSvrFilterItem &out);

  // "name=value&..." : the value of the first pair with that name.
  static std::string ParamValueGet(const std::string &params, const std::string &name, bool *found = nullptr);

 private:
  bool RequestSend(unsigned handle);
  bool ReplySend(unsigned handle);
  void Refuse(unsigned callHandle, unsigned code, const char *what);
  unsigned RequestTarget(const std::string &params, unsigned peer, std::string &target, unsigned &mask,
                         unsigned &tunnel);
  bool RequestBuild(unsigned handle, const PGTunnelSessTunnel &t, const std::string &host);
  void ReplyFiles(unsigned handle, const std::string &params);
  void ConnectedFiles(unsigned handle);
  void FailEvent(unsigned handle, unsigned code);
  void PendingSet(unsigned handle, bool on);
  void ClosingSet(unsigned handle, bool on);
  void ObjectGone(Sess &s, unsigned object);
  void HoldEnd(Sess &s);
  void LetGoEnd(unsigned handle);
  // The peer cut a transfer of the session: the session goes, at once or
  // once the local end read the incoming direction's end.
  void CutByPeer(unsigned handle, unsigned object);
  static bool Held(const Sess &s) { return bool(s.heldQuiet) || s.endLetGo; }
  bool Filtered(const PGAddr &addr, const std::string &text, unsigned &code);
  bool FilterAdmitsPort(unsigned port) const;
  // The negative cache of host names (lowered).
  bool NameFailedLately(const std::string &key);
  void NameFailed(const std::string &key);
  void CursorPast(unsigned handle);
  IPGTunnelNode *Node() { return m_host->SessNode(); }

  IPGTunnelSessHost *m_host;
  PGHandleTable<Sess> m_table{PGReuse::FirstFreedFirst};
  std::list<unsigned> m_used;  // indexes, in allocation order
  std::list<unsigned> m_pending, m_closing;
  std::unordered_map<std::string, unsigned> m_byName;
  bool m_oneStop = false, m_oneStopOwn = false;
  unsigned m_cursor = 0;  // handle of the next session to check; 0 from the start
  std::vector<PGTunnelSvrFilterItem> m_filter;
  std::unordered_map<std::string, unsigned> m_nameFails;  // name -> tick second of its failure
};
