#pragma once
// The tunnel service's one gateway to the engine's node: the operations the
// service asks of the node, the peer class and the file class. The real
// adapter (CPGTunnelNode) fills the binary request records of the classes
// and sends them through IPGNode; tests use a fake that records the calls and
// answers through the message sink like the node callbacks do.
//
// Results follow the node's error numbers: 0 done, a positive number is a
// failure; the operations that answer 1/0 say so.
//
// Threading: every operation runs on the tunnel's module thread; replies and
// requests of the node reach the service as messages posted to the sink,
// from the node's dispatch thread.

#include <string>
#include <vector>

#include "tunnel/service/PGTunnelCfg.h"
#include "tunnel/service/PGTunnelMsg.h"

// The node options of a start (keys of the configuration, in this order in
// the node's binary record).
struct PGTunnelNodeCfg {
  unsigned fwdSpeed = 0, fwdGate = 0, fwdUse = 0, fwdMaxSess = 0;
  unsigned statEnable = 0, statBytes = 0, statSeconds = 0;
  unsigned sessBufSize = 64, tryTime = 6, tryInterval = 0;
  unsigned digest = 1, clientOnly = 0, useIPv4 = 0, useIPv6 = 0;
  int dnsRandom = -1;
  unsigned batchReceive = 1;
};

class IPGExt;

struct PGTunnelNodeInit {
  unsigned maxSess = 16, maxTunnel = 8;
  std::string svrName, svrAddr, cltAddr, nodeType;
  std::vector<PGTunnelRelay> relays;
  PGTunnelNodeCfg cfg;
};

// A request still waiting for its reply when the node stops: the request
// method (35 server call, 38 path information), the kind (1 server call, 2
// path information), its value (the call number) and second value (the
// command's reply handle).
struct PGTunnelPending {
  unsigned method = 0, kind = 0, value = 0, value2 = 0;
};

class IPGTunnelNode {
 public:
  // Where the node's replies and requests go as tunnel messages.
  virtual void SetSink(IPGTunnelMsgSink *sink) = 0;
  // 1 when the node runs with its server peer object, else 0 (cleaned).
  virtual int Initialize(const PGTunnelNodeInit &init) = 0;
  virtual void Clean() = 0;
  virtual bool HasNode() = 0;
  // The tunnel's second counter, the time base of pending requests.
  virtual void SetNow(unsigned second) = 0;

  // 1 when the login request was sent.
  virtual int Login(const std::string &user, const std::string &pass, const std::string &comment) = 0;
  virtual void Logout() = 0;
  // Server call (text "%u:%s"): 0 accepted, 10 no node, 1 no free record.
  virtual unsigned CallRequest(const std::string &text, unsigned value, unsigned value2) = 0;

  // Options of the server peer object: 1 when accepted.
  virtual int LanScanEnable(const std::string &peer, const std::string &label) = 0;
  virtual int SetReloginDelay(unsigned interval, unsigned max) = 0;
  virtual int SetReportInterval(unsigned seconds) = 0;
  virtual int SetInitWnd(unsigned value) = 0;
  virtual int SetSockOption(unsigned value) = 0;
  virtual int SetAuthEnable(unsigned value) = 0;

  // Peer objects.
  virtual int PeerSetFlag(unsigned object, unsigned bits) = 0;
  virtual unsigned PeerSetCallTimeout(unsigned object, unsigned timeout, unsigned drivSel,
                                      unsigned multiPath) = 0;
  // Path information (request 38): 0 accepted, 6 no node, 1 no record.
  virtual unsigned PeerGetInfo(unsigned object, unsigned value, unsigned value2) = 0;
  virtual int PeerLanScan(const std::string &peer, unsigned timeout, unsigned keepFresh) = 0;
  // Answers a peer's call on the own object: 1 done.
  virtual int PeerCallReply(const std::string &data, unsigned error, unsigned handle) = 0;
  // Answers a request on the own object with a 256-byte text.
  virtual int SelfReply(unsigned error, unsigned handle, const std::string &text) = 0;
  // The object's name, empty when unknown.
  virtual std::string ObjectGetName(unsigned object) = 0;
  virtual unsigned ServerObject() = 0;

  // ---- Control commands and server calls ----
  // Peer request 4 (control) on the server object: the request's result,
  // negative as 0; 6 without a node.
  virtual unsigned PeerControl(unsigned /*action*/, const std::string & /*param*/) { return 6; }
  // The channel selection (option item 4) of the named peer object: the
  // request's result, negative as 0; 6 without a node or such an object.
  virtual unsigned PeerSetDrivSel(const std::string & /*peer*/, unsigned /*type*/) { return 6; }
  // The peer forwarding limits; a negative value stays as it is. 0, or 6
  // without a node.
  virtual unsigned PeerFwdCfg(int /*speed*/, int /*gate*/, int /*use*/, int /*maxSess*/) { return 6; }
  // Takes (and frees) every record of a server call or a path-information
  // request still waiting, so the stop can answer their commands.
  virtual std::vector<PGTunnelPending> PendingTake() { return {}; }
  // The node's socket buffer value (peer option 18), 0 until known.
  virtual unsigned SockBufValue() { return 0; }

  // ---- Peer objects, peer calls and file objects of the TCP sessions ----
  // The service's TCP port extension, registered as extension slot 6 by
  // every later Initialize (not owned).
  virtual void SetPortExt(IPGExt *) {}
  virtual unsigned ObjectGetByName(const std::string &name) = 0;
  virtual void ObjectDelete(unsigned object) = 0;
  // Asks the node to sync the object with its peer again.
  virtual unsigned ObjectSync(unsigned object) = 0;
  // The next object of the class after `object` (0: the first); 0 at the end.
  virtual unsigned ObjectEnum(unsigned object, unsigned cls) = 0;
  virtual unsigned ObjectSetGroup(unsigned object, unsigned group) = 0;
  // A peer object reached through the server, with its call options: the
  // handle, 0 when it could not be made.
  virtual unsigned PeerAdd(const std::string &peer, unsigned timeout, unsigned drivSel,
                           unsigned multiPath) = 0;
  // A static peer object at a known (LAN) address: the handle or 0.
  virtual unsigned PeerAddStatic(const std::string &peer, const std::string &addr) = 0;
  // Peer check (request 41): the class's answer; 6 without a node. Check 1
  // value "3": 0 connected, 5 no such object; check 2 value seconds: 0 heard
  // within them, 21 not; check 3 value "4": 0 static, 21 not.
  virtual unsigned PeerCheck(unsigned object, unsigned check, const std::string &value) = 0;
  // Peer message (request 36) "path?data": 1 sent.
  virtual int PeerMessage(unsigned object, const std::string &path, const std::string &data) = 0;
  // Peer call (request 35); the reply comes back as message 20 with the
  // values. 0 accepted; 6 no node or no free record; else the error.
  virtual unsigned PeerCall(unsigned object, const std::string &text, unsigned value, unsigned value2) = 0;
  // Socket statistics of a peer (request 63): 0 accepted.
  virtual unsigned PeerGetSockStat(unsigned object) = 0;
  // A file object (class 5) in the peer's group, flags | 65536, with its
  // blocked time-out: the handle, 0 when it could not be added.
  virtual unsigned FileAdd(const std::string &name, unsigned group, unsigned flags,
                           unsigned blockedTimeout) = 0;
  // Put (true) or get request on a file object for the local path: 1 sent.
  virtual int FileOpen(unsigned object, bool put, const std::string &path, unsigned timer,
                       unsigned handle) = 0;
  // Answers a peer's open of the file object: 1 sent.
  virtual int FileReply(unsigned object, unsigned error, const std::string &path, unsigned timer,
                        unsigned handle) = 0;
  virtual void FileCancel(unsigned object) = 0;
  // The file object's incoming stream holds its end (its sender stopped in
  // order) and still writes what it holds: it may finish though the peer's
  // side has gone.
  virtual bool FileEndHeld(unsigned /*object*/) { return false; }

  // ---- Authorisation and the session check of the connection commands ----
  // Session check (request 40) on the server object: the command's session
  // against the value the server gave. The request's result; 6 without a
  // node; 2 when either text does not fit its field (255 and 127 bytes).
  virtual unsigned PeerSessCheck(const std::string & /*session*/, const std::string & /*stored*/) {
    return 6;
  }
  // Authorisation information (request 58, at most 511 bytes) for a peer
  // object: the request's result; 6 without a node; 2 when too long.
  virtual unsigned PeerAuthSetInfo(unsigned /*object*/, const std::string & /*info*/) { return 6; }

  virtual ~IPGTunnelNode() = default;
};
