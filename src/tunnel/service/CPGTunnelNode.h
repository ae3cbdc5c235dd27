#pragma once
// CPGTunnelNode: the tunnel service's adapter over the engine's node
// (IPGNode). It creates the node through a factory, initialises it from the
// service's configuration, adds the server peer object pointed at the
// rendezvous server, fills the binary request records the peer class
// expects, and turns the node's replies and requests (IPGNodeProc) into
// tunnel messages.
//
// Peer-class request records (integers in host order, texts zero-terminated
// in fixed fields):
//   option set (2):    u32 item, char value[256]                      260 B
//   option get (3):    u32 item, char value[256] (empty)              260 B
//   login (32):        char user[128], char pass[128], char param[256] 512 B
//                      param = "(Ver){2.10.8.118}(Cmmt){<comment>}"
//   logout (33):       none
//   server call (35):  the call text "<method>:<text>" with its zero
//   address set (37):  char addr[128], char proxy[128], char proxy6[128] 384 B
//   path info (38):    none
//   LAN scan (42):     char peer[128], u32 timeout, u32 keepFresh      136 B
// Login reply (428 B): session text at byte 12 (128 B), parameter text at
// byte 140 (256 B).
//
// Asynchronous requests take a pending record first; its handle (index << 16
// | cookie) comes back with the reply. A reply whose handle does not check
// out is dropped; a record never answered is reused after two minutes.
//
// Threading: the operations run on the tunnel thread; OnReply and
// OnExtRequest on the node's dispatch thread. The adapter's mutex guards the
// pending table and the fields the callbacks write.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IPGClass.h"
#include "IPGNode.h"
#include "tunnel/service/IPGTunnelNode.h"

class CPGExtFile;
class CPGClassFile;

class CPGTunnelNode final : public IPGTunnelNode, private IPGNodeProc {
 public:
  // Makes a node (null when none can be made).
  using Factory = std::function<IPGNode *()>;
  // The extension and class modules the node hosts for the tunnel; not owned.
  struct Modules {
    IPGExt *portExt = nullptr;      // extension slot 6
    IPGExt *fileExt = nullptr;      // extension slot 0
    IPGClass *fileClass = nullptr;  // class slot 5
  };
  static constexpr unsigned kSessMax = 16384;
  static constexpr unsigned kRecordReuseSeconds = 119;

  // Without a factory no node can be made: every start fails until one is
  // given.
  CPGTunnelNode();
  CPGTunnelNode(Factory factory, Modules modules);
  ~CPGTunnelNode() override;

  void SetSink(IPGTunnelMsgSink *sink) override;
  int Initialize(const PGTunnelNodeInit &init) override;
  void Clean() override;
  bool HasNode() override;
  void SetNow(unsigned second) override;
  int Login(const std::string &user, const std::string &pass, const std::string &comment) override;
  void Logout() override;
  unsigned CallRequest(const std::string &text, unsigned value, unsigned value2) override;
  int LanScanEnable(const std::string &peer, const std::string &label) override;
  int SetReloginDelay(unsigned interval, unsigned max) override;
  int SetReportInterval(unsigned seconds) override { return ServerOption(17, std::to_string(seconds)); }
  int SetInitWnd(unsigned value) override { return ServerOption(12, std::to_string(value)); }
  int SetSockOption(unsigned value) override { return ServerOption(24, std::to_string(value)); }
  int SetAuthEnable(unsigned value) override { return ServerOption(23, std::to_string(value)); }
  int PeerSetFlag(unsigned object, unsigned bits) override;
  unsigned PeerSetCallTimeout(unsigned object, unsigned timeout, unsigned drivSel,
                              unsigned multiPath) override;
  unsigned PeerGetInfo(unsigned object, unsigned value, unsigned value2) override;
  int PeerLanScan(const std::string &peer, unsigned timeout, unsigned keepFresh) override;
  int PeerCallReply(const std::string &data, unsigned error, unsigned handle) override;
  int SelfReply(unsigned error, unsigned handle, const std::string &text) override;
  std::string ObjectGetName(unsigned object) override;
  unsigned ServerObject() override;
  unsigned PeerControl(unsigned action, const std::string &param) override;
  unsigned PeerSetDrivSel(const std::string &peer, unsigned type) override;
  unsigned PeerFwdCfg(int speed, int gate, int use, int maxSess) override;
  std::vector<PGTunnelPending> PendingTake() override;

  // ---- Peer objects, peer calls and file objects of the TCP sessions ----
  void SetPortExt(IPGExt *ext) override { m_modules.portExt = ext; }
  unsigned ObjectGetByName(const std::string &name) override;
  void ObjectDelete(unsigned object) override;
  unsigned ObjectSync(unsigned object) override;
  unsigned ObjectEnum(unsigned object, unsigned cls) override;
  unsigned ObjectSetGroup(unsigned object, unsigned group) override;
  unsigned PeerAdd(const std::string &peer, unsigned timeout, unsigned drivSel, unsigned multiPath) override;
  unsigned PeerAddStatic(const std::string &peer, const std::string &addr) override;
  unsigned PeerCheck(unsigned object, unsigned check, const std::string &value) override;
  unsigned PeerSessCheck(const std::string &session, const std::string &stored) override;
  unsigned PeerAuthSetInfo(unsigned object, const std::string &info) override;
  int PeerMessage(unsigned object, const std::string &path, const std::string &data) override;
  unsigned PeerCall(unsigned object, const std::string &text, unsigned value, unsigned value2) override;
  unsigned PeerGetSockStat(unsigned object) override;
  unsigned FileAdd(const std::string &name, unsigned group, unsigned flags, unsigned blockedTimeout) override;
  bool FileEndHeld(unsigned object) override;
  int FileOpen(unsigned object, bool put, const std::string &path, unsigned timer, unsigned handle) override;
  int FileReply(unsigned object, unsigned error, const std::string &path, unsigned timer,
                unsigned handle) override;
  void FileCancel(unsigned object) override;

  // Groups: a group object (0 when it could not be added), one member named
  // into it (request 32; 1 done), and its deletion.
  unsigned GroupAdd(const std::string &name, unsigned group, unsigned flags);
  int GroupAddMember(unsigned group, const std::string &member);
  void GroupDelete(unsigned object) { ObjectDelete(object); }
  // 1 when the peer class finds value to be the digest of data (request 40
  // on the server object).
  int PeerDigestCheck(const std::string &data, const std::string &value);

  // Pending request records.
  unsigned ParamAlloc(unsigned method, unsigned value, unsigned value2, unsigned kind);
  void ParamFree(unsigned handle);
  bool ParamGet(unsigned handle, unsigned &method, unsigned &value, unsigned &value2, unsigned &kind);
  unsigned PendingCount();
  // Walks the used records in the order they were taken: the one after
  // *handle (the first when *handle does not check out) with its values; 1
  // found, 0 at the end (*handle 0).
  int ParamEnum(unsigned *handle, unsigned *value, unsigned *value2, unsigned *kind);
  // The handle of the used record after handle, or of the first; 0 none.
  unsigned ParamNext(unsigned handle);
  unsigned SockBufValue() override;

 private:
  struct Pending {
    uint16_t cookie = 0;
    uint16_t method = 0;
    unsigned taken = 0;
    unsigned value = 0, value2 = 0, kind = 0;
    bool used = false;
    unsigned order = 0;  // when it was taken, for the oldest-first reuse
  };

  // IPGNodeProc, on the node's dispatch thread.
  int OnReply(unsigned object, unsigned errCode, const void *data, unsigned len, unsigned param) override;
  int OnExtRequest(unsigned object, unsigned method, const void *data, unsigned len, unsigned handle,
                   unsigned param) override;
  void OnServerReply(unsigned method, unsigned error, const void *data, unsigned len, const Pending &rec);
  int OnOwnRequest(unsigned method, const void *data, unsigned len, unsigned requester, unsigned handle);
  int OnServerRequest(unsigned method, const void *data, unsigned len);
  void Post(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const std::string &t1 = {},
            const std::string &t2 = {});

  // Requests and notices of the file objects (class 5).
  void OnFileReply(unsigned object, unsigned error, const void *data, unsigned len, unsigned handle);
  int OnFileRequest(unsigned object, unsigned method, const void *data, unsigned len, unsigned handle);
  void FileModulesMake();
  bool FileSetBufSize(unsigned kb);

  int ServerOption(unsigned item, const std::string &value);
  unsigned OptionSet(unsigned object, unsigned item, const std::string &value);
  bool CheckLocked(unsigned handle) const;
  // Node callbacks of the peer class (CPGTunnelNodeProc.cpp).
  void OnPeerReply(unsigned object, unsigned method, unsigned error, const void *data, unsigned len,
                   const Pending &rec);
  void PostPathInfo(unsigned kind, unsigned object, unsigned p1, unsigned p2, const void *data, unsigned len);
  void PostLanScan(unsigned error, const void *data, unsigned len, const Pending &rec);
  bool Started();

  Factory m_factory;
  Modules m_modules;
  // The file modules the adapter makes itself when none were given; they
  // live as long as the node that hosts them.
  std::unique_ptr<CPGExtFile> m_ownFileExt;
  std::unique_ptr<CPGClassFile> m_ownFileClass;
  IPGNode *m_node = nullptr;
  IPGTunnelMsgSink *m_sink = nullptr;

  std::mutex m_mutex;  // the pending table and the fields below
  std::vector<Pending> m_records;
  unsigned m_order = 0;
  unsigned m_now = 0;
  unsigned m_server = 0, m_self = 0;
  bool m_loggedIn = false;
  bool m_started = false;  // the node runs and its callbacks may post
  unsigned m_sockBuf = 0;
  std::string m_user;
};
