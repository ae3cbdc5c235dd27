// The node's lifecycle: construction, registration, Initialize, Clean, the
// options, and the locked IPGNode object operations.

#include "tunnel/node/CPGNode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CPGAsyncDomain.h"
#include "CPGDataCollectClt.h"
#include "CPGSysNet.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/node/CPGNodeProcs.h"
#include "tunnel/node/CPGNodeUnits.h"

namespace {

// The leading decimal number of an outside text as the C library reads it
// (no digits read 0), when it lies within max: a negative number or a larger
// one is refused rather than wrapped into range by the cast.
bool decimalWithin(const char *text, unsigned long max, unsigned long &out) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  // The loop above skips the same white space that strtoul skips, so the sign seen here is the one
  // it parses: " -5" is refused, while "-0" passes as 0.
  const bool negative = *text == '-';
  // strtoul sets errno on overflow but does not clear it on success, so a stale ERANGE would make
  // a good number look refused.
  errno = 0;
  const unsigned long value = std::strtoul(text, nullptr, 10);
  // The library hands a negative number back negated, as a huge one.
  if (errno == ERANGE || value > max || (negative && value != 0)) return false;
  // A refused text leaves out untouched, so callers must test the result before they use the
  // number.
  out = value;
  return true;
}

}  // namespace

// Carries the dispatch loop: the thread's body is the node's own dispProc, so all its state lives
// in the node.
class CPGNode::Thread final : public CPGThread {
 public:
  explicit Thread(CPGNode *node) : m_node(node) { SetTag("pgNodeDisp"); }

 protected:
  void Proc() override { m_node->dispProc(); }

 private:
  // Borrowed: the node owns this object through m_thread and destroys it in its own destructor.
  CPGNode *m_node;
};

// The parts come by value, so on a null return whatever was handed in is destroyed here and the
// caller has nothing left to free.
IPGNode *pgNodeNew(PGNodeParts parts) {
  if (!parts.sock || !parts.peer || !parts.group) return nullptr;
  return new (std::nothrow) CPGNode(std::move(parts));
}

void *pgNodeSockDrivPriv(IPGNode *node, unsigned int drivType) {
  return node ? node->GetSockDrivPriv(drivType) : nullptr;
}

CPGNode::CPGNode(PGNodeParts parts)
    : m_sock(std::move(parts.sock)), m_peer(std::move(parts.peer)), m_group(std::move(parts.group)) {
  m_classProc = std::make_unique<CPGNodeClassProc>(this);
  m_extProc = std::make_unique<CPGNodeExtProc>(this);
  m_thread = std::make_unique<Thread>(this);
  m_collect = std::make_unique<CPGDataCollectClt>();
  cfgDefaults();
  // The parts are wired with raw pointers to the node and its class proxy, so the proxies must
  // exist before this point and the parts must not be used after the node is gone.
  m_sock->SetNode(this);
  m_peer->Attach(m_sock.get(), m_classProc.get());
  m_group->SetProc(m_classProc.get());
}

CPGNode::~CPGNode() {
  // Release cleans first; a node destroyed without it is cleaned here.
  if (m_running || m_objects.Size()) Clean();
  // Members are destroyed in reverse order of declaration, so without this reset m_disp,
  // m_sectDisp and the tables would go before the thread object that works on them.
  m_thread.reset();
}

// Needs a node created with new, as pgNodeNew does; the pointer is dead once this returns.
void CPGNode::Release() {
  Clean();
  delete this;
}

IPGClassProc *CPGNode::ClassProc() {
  return m_classProc.get();
}
IPGExtProc *CPGNode::ExtProc() {
  return m_extProc.get();
}

// ---- Configuration ----

void CPGNode::cfgDefaults() {
  m_nodeType[0] = 0;
  m_text[0] = 0;
  m_peerMaxCfg = 256;
  m_groupMax = 32;
  m_objMax = 512;
  m_mcastMax = 512;
  m_handleMax = 128;
  m_notifyKeep = 256;
  m_extInstCount = 64;
  const unsigned int prio[4] = {64, 64, 256, 128};
  std::memcpy(m_prioSize, prio, sizeof(prio));
  std::memset(m_word, 0, sizeof(m_word));
  // This default holds only when Initialize gets no configuration, because cfgTake overwrites the
  // whole word array, zeros included.
  m_word[kPGNodeCfgWordClassOption] = 1;
  m_replyWaitSec = 0;
  m_sockOption = 0;
}

void CPGNode::cfgTake(const PGNodeCfg &cfg) {
  // A size outside 1 to 65534 keeps the value already set rather than failing: uPeerMax 0 leaves
  // the default of 256. The upper bound matches the one registerSlot puts on a module's size.
  auto take = [](unsigned int &dst, unsigned int value) {
    if (value >= 1 && value <= 65534) dst = value;
  };
  std::memcpy(m_nodeType, cfg.szNodeType, sizeof(m_nodeType));
  // The caller's array may be full with no terminator, so the last byte is forced to zero; m_text
  // gets the same below.
  m_nodeType[sizeof(m_nodeType) - 1] = 0;
  take(m_peerMaxCfg, cfg.uPeerMax);
  take(m_groupMax, cfg.uGroupMax);
  take(m_objMax, cfg.uObjMax);
  take(m_mcastMax, cfg.uMCastMax);
  take(m_handleMax, cfg.uHandleMax);
  take(m_notifyKeep, cfg.uNotifyKeep);
  take(m_extInstCount, cfg.uExtInstCount);
  for (unsigned int i = 0; i < 4; ++i) take(m_prioSize[i], cfg.uPrioSize[i]);
  std::memcpy(m_word, cfg.uWord, sizeof(m_word));
  m_replyWaitSec = cfg.uReplyWaitSec;
  // Zero is kept as it is, and a shorter wait is raised to 60: 5 becomes 60, while 61 stays 61.
  if (m_replyWaitSec != 0 && m_replyWaitSec < 61) m_replyWaitSec = 60;
  m_sockOption = cfg.uSockOption;
  std::memcpy(m_text, cfg.szText, sizeof(m_text));
  m_text[sizeof(m_text) - 1] = 0;
}

// ---- Registration ----

unsigned int CPGNode::registerSlot(bool isClass, void *module, unsigned int slot, unsigned int size) {
  // Shared by both kinds of module. Slots run from 0 to 15, and an occupied slot is refused, even
  // for the same module again, so a registration cannot silently replace another.
  if (slot >= kSlots || !module || size < 1 || size > 65534) return 0;
  if (isClass) {
    ClassSlot &s = m_class[slot];
    if (s.cls) return 0;
    s = ClassSlot{};
    // The cast back from void* is valid because ClassRegister's parameter has already converted
    // the module to IPGClass*. Passing a derived pointer straight to registerSlot could yield a
    // wrong address; the same goes for IPGExt.
    s.cls = static_cast<IPGClass *>(module);
    s.uSize = size;
  } else {
    ExtSlot &s = m_ext[slot];
    if (s.ext) return 0;
    // The trailing zero is uInit: the module counts as registered but not initialized, and Clean
    // skips it until Initialize sets the mark.
    s = ExtSlot{static_cast<IPGExt *>(module), size, 0};
  }
  return 1;
}

unsigned int CPGNode::ExtRegister(IPGExt *ext, unsigned int slot, unsigned int size) {
  return registerSlot(false, ext, slot, size);
}

unsigned int CPGNode::ClassRegister(IPGClass *cls, unsigned int slot, unsigned int size) {
  return registerSlot(true, cls, slot, size);
}

// The link runs one way: the module in slotFrom is told of the one in slotTo. Both slots must be
// filled first, so registration comes before linking.
unsigned int CPGNode::ExtLink(unsigned int slotFrom, unsigned int slotTo) {
  if (slotFrom >= kSlots || slotTo >= kSlots || !m_ext[slotFrom].ext || !m_ext[slotTo].ext) return 0;
  m_ext[slotFrom].ext->Link(m_ext[slotTo].ext, slotTo);
  return 1;
}

// ---- Pass-through options ----

void *CPGNode::GetSockDrivPriv(unsigned int drivType) {
  return m_sock->SockDrivGet(drivType);
}

unsigned int CPGNode::SetRelayList(const void *relayList, unsigned int count) {
  return m_sock->SetRelayList(relayList, count, 0);
}

unsigned int CPGNode::SetNodeParam(const char *param) {
  return m_peer->SetNodeParam(param);
}

unsigned int CPGNode::SetOption(unsigned int code, const char *value) {
  // Code 1 is accepted without effect. Code 0 sets the MDU from decimal text: "1400" passes 1400
  // on, "-1" gives 0 at once, and "abc" reads as 0, which SetMDU then judges.
  if (code == 1) return 1;
  unsigned long mdu = 0;
  if (code == 0 && value && *value)
    return decimalWithin(value, UINT32_MAX, mdu) ? m_sock->SetMDU(unsigned(mdu)) : 0;
  return 0;
}

unsigned int CPGNode::GetSelfAddr(char *buf, unsigned int size, unsigned int family) {
  if (!buf || family > 1) return 0;
  return m_peer->SelfAddrGet(buf, size, family);
}

// ---- Initialize and Clean ----

unsigned int CPGNode::initFail(const char *message) {
  // Clean runs from whatever stage Initialize reached, relying on the uInit marks and IsStarted to
  // undo just what was done. The zero lets callers return this call directly.
  Clean();
  pgLogPrint(0, "%s", message);
  return 0;
}

unsigned int CPGNode::Initialize(unsigned int context, IPGNodeProc *proc, const PGNodeCfg *cfg) {
  m_context = context;
  m_proc = proc;
  if (cfg) cfgTake(*cfg);
  m_serverMode = m_word[kPGNodeCfgWordServerMode];

  // From here the order matters: the built-in classes take their slots, the session layer is
  // configured and started, then extensions, classes and tables follow, and the dispatch thread
  // starts last, when what it works on exists.
  if (!m_collect->Open(context)) return initFail("Node: Initialize: Init data collect client failed!");
  // The built-in modules take fixed slots, so a host that has registered its own class in one of
  // them makes Initialize fail here.
  if (!ClassRegister(m_peer.get(), kPGClassPeer, m_peerMaxCfg)) {
    return initFail("Node: Initialize: Attach PG_CLASS_Peer failed!");
  }
  if (!ClassRegister(m_group.get(), kPGClassGroup, m_groupMax)) {
    return initFail("Node: Initialize: Attach PG_CLASS_Group failed!");
  }

  m_peer->SetNodeType(m_nodeType);
  m_peer->SetServerMode(m_serverMode);
  m_peer->SetLoginOption(m_word[kPGNodeCfgWordLoginOption]);
  PGSocketConfig sc{};
  sc.usPeerMax = uint16_t(m_peerMaxCfg);
  sc.usServerMode = uint16_t(m_serverMode);
  // A send size of 256 gives a receive size of 320; 65534 would give 81917 and is held at 65535.
  for (unsigned int i = 0; i < 4; ++i) {
    sc.usSendSize[i] = uint16_t(m_prioSize[i]);
    // A quarter more room to receive, but never past the 16-bit field: a
    // wrapped size would give a ring smaller than the peer's window.
    sc.usRecvSize[i] = uint16_t(std::min(m_prioSize[i] + m_prioSize[i] / 4, 65535u));
  }
  // Clamped because the fields are 16 bits wide: a word of 70000 is passed as 65535, where a bare
  // cast would give 4464.
  for (unsigned int i = 0; i < 6; ++i) sc.usParam[i] = uint16_t(m_word[i] > 65535 ? 65535 : m_word[i]);
  sc.uOption = m_word[kPGNodeCfgWordLoginOption];
  sc.uSockOption = m_sockOption;
  m_sock->SetConfig(&sc);
  if (!m_sock->Initialize(context)) return initFail("Node: Initialize: Initialize socket failed!");

  // Extensions are initialized before classes, and Clean takes them down the other way round.
  for (unsigned int i = 0; i < kSlots; ++i) {
    ExtSlot &s = m_ext[i];
    if (!s.ext) continue;
    if (!s.ext->OnInitialize(context, m_extProc.get(), s.uSize)) {
      Clean();
      pgLogPrint(0, "Node: Initialize: Initialize extend module failed! uInd=%u", i);
      return 0;
    }
    // Set only after success, so a module whose OnInitialize failed gets no OnClean; the class
    // loop below follows the same rule.
    s.uInit = 1;
  }
  for (unsigned int i = 0; i < kSlots; ++i) {
    ClassSlot &s = m_class[i];
    if (!s.cls) continue;
    if (!s.cls->Initialize(context, m_classProc.get(), s.uSize, m_word[kPGNodeCfgWordClassOption])) {
      Clean();
      pgLogPrint(0, "Node: Initialize: Initialize class module failed! uInd=%u", i);
      return 0;
    }
    s.uObjCount = 0;
    s.uInit = 1;
  }

  // A failed table returns its message here, and initFail cleans up the tables already made along
  // with the modules.
  if (const char *failure = tablesCreate()) return initFail(failure);

  {
    std::lock_guard lock(m_sectDisp);
    // Set before the thread starts, so its loop cannot find the node still marked as stopped. The
    // locked object operations are let through from here on.
    m_running = true;
  }
  m_disp.Started();
  if (!m_thread->Start(kPGThreadPriority, 0)) {
    m_disp.Stopped();
    return initFail("Node: Initialize: Start dispatch thread failed!");
  }
  pgLogPrint(1, "Node: Initialize: success");
  return 1;
}

const char *CPGNode::tablesCreate() {
  // The configured count is raised to at least 64: 10 gives 64, 200 stays 200.
  if (!m_extInsts.Init(m_extInstCount < 64 ? 64 : m_extInstCount)) {
    return "Node: Initialize: Alloc ext instance list failed!";
  }
  if (!m_objects.Init(m_objMax)) return "Node: Initialize: Alloc object list failed!";
  if (!m_mcast.Init(m_mcastMax)) return "Node: Initialize: Alloc mcast list failed!";
  if (!m_mcast.InitWaiters(m_mcastMax)) return "Node: Initialize: Alloc waiter list failed!";
  // The used list chains the link inside an instance, so the link needs a pointer back to get from
  // a list entry to its instance.
  for (unsigned int i = 0; i < m_extInsts.Size(); ++i) m_extInsts.At(i)->link.pOwner = m_extInsts.At(i);
  m_replyWaitMarker = 0;
  m_disp.HandleReset(m_handleMax);
  m_reserve = m_serverMode;
  return nullptr;
}

void CPGNode::Clean() {
  pgLogPrint(1, "Node: clean, begin");
  {
    std::lock_guard lock(m_sectDisp);
    // Taking the lock lets an operation already inside finish; later ones find the flag false and
    // back out.
    m_running = false;
  }
  if (m_thread->IsStarted()) {
    // The flag is already false when this wakes the thread, so the loop can see that it has to
    // end. The section lock is free here because the thread may need it on its way out.
    m_disp.Raise(0);
    m_thread->Stop();
    pgLogPrint(3, "Node: clean, Disp thread stop");
  }
  m_disp.Stopped();
  // Session events take the section lock, so the session layer is shut down before this function
  // takes it for the rest of the work.
  m_sock->Clean();
  pgLogPrint(3, "Node: clean, Socket clean");

  std::lock_guard lock(m_sectDisp);
  for (ClassSlot &s : m_class) {
    // The mark, not the pointer, decides: a module that was registered but never initialized is
    // left alone, and a repeated Clean does not call it twice.
    if (!s.uInit) continue;
    s.cls->Clean();
    s.uObjCount = 0;
    s.uInit = 0;
  }
  pgLogPrint(3, "Node: clean, All class clean");
  for (ExtSlot &s : m_ext) {
    if (!s.uInit) continue;
    s.ext->OnClean();
    s.uInit = 0;
  }
  pgLogPrint(3, "Node: clean, All extend clean");
  m_disp.ExtClear();
  // The list runs through links stored inside the instances, so its head is emptied before the
  // table that holds them is released.
  m_extUsed = PGNodeList{};
  m_extInsts.Clean();
  pgLogPrint(3, "Node: clean, All extend list clean");
  m_directReplies.clear();
  pgLogPrint(3, "Node: clean, Free handle result");
  m_replyWait.clear();
  m_notify.clear();
  pgLogPrint(3, "Node: clean, Free Notify");
  m_disp.HandleReset(m_handleMax);
  pgLogPrint(3, "Node: clean, Free Handle");
  m_mcast.Clean();
  pgLogPrint(3, "Node: clean, Free waiter");
  pgLogPrint(3, "Node: clean, Free mcastlist");
  m_objects.Clean();
  m_timerList.clear();
  // The flag mirrors membership of m_timerList, so the two are reset together; a flag left set
  // would claim a place on an empty list.
  for (ClassSlot &s : m_class) s.onTimerList = false;
  m_collect->Close();
  m_disp.ClearBits();
  m_tickCount = 0;
  m_stepCount = 0;
  // Back to 1, the value the member is declared with, unlike the two counters above.
  m_second = 1;
  pgLogPrint(1, "Node: clean, finish");
}

// ---- Locked object operations ----

bool CPGNode::lockRunning(std::unique_lock<PGBusyMutex> &lock) {
  // The lock lands in the caller's variable and stays held until that goes out of scope, whatever
  // the result. As m_running changes under this lock, a true answer holds for the caller's whole
  // operation.
  lock = std::unique_lock(m_sectDisp);
  return m_running;
}

// The public operations share one pattern: lock, test, then call the lower-case method that
// expects the lock to be held. Objects added this way carry no IPGNodeProc of their own, hence the
// null.
unsigned int CPGNode::ObjectAdd(const char *name, unsigned int classIndex, unsigned int group,
                                unsigned int flags) {
  std::unique_lock<PGBusyMutex> lock;
  return lockRunning(lock) ? objectAdd(name, classIndex, group, flags, nullptr) : 0;
}

void CPGNode::ObjectDelete(unsigned int object) {
  std::unique_lock<PGBusyMutex> lock;
  if (lockRunning(lock)) objectDelete(object);
}

unsigned int CPGNode::ObjectEnum(unsigned int object, unsigned int classIndex) {
  std::unique_lock<PGBusyMutex> lock;
  return lockRunning(lock) ? m_objects.Enum(object, classIndex) : 0;
}

unsigned int CPGNode::ObjectGetByName(const char *name) {
  std::unique_lock<PGBusyMutex> lock;
  return lockRunning(lock) ? m_objects.Find(name) : 0;
}

unsigned int CPGNode::ObjectGetName(unsigned int object, char *buf, unsigned int size) {
  std::unique_lock<PGBusyMutex> lock;
  return lockRunning(lock) ? objectGetName(object, buf, size) : 0;
}

unsigned int CPGNode::ObjectGetClass(unsigned int object, unsigned int *classIndex) {
  std::unique_lock<PGBusyMutex> lock;
  if (!lockRunning(lock)) return 0;
  PGNodeObject *obj = objGet(object);
  // An unknown handle and a null result pointer both give 0, with nothing written; the private ID
  // and group getters do the same.
  if (!obj || !classIndex) return 0;
  *classIndex = obj->uClass;
  return 1;
}

unsigned int CPGNode::ObjectGetPrivID(unsigned int object, unsigned int *privId) {
  std::unique_lock<PGBusyMutex> lock;
  if (!lockRunning(lock)) return 0;
  PGNodeObject *obj = objGet(object);
  if (!obj || !privId) return 0;
  *privId = obj->uPrivId;
  return 1;
}

unsigned int CPGNode::ObjectSetGroup(unsigned int object, unsigned int group) {
  std::unique_lock<PGBusyMutex> lock;
  return lockRunning(lock) ? objectSetGroup(object, group) : 0;
}

unsigned int CPGNode::ObjectGetGroup(unsigned int object, unsigned int *group) {
  std::unique_lock<PGBusyMutex> lock;
  if (!lockRunning(lock)) return 0;
  PGNodeObject *obj = objGet(object);
  if (!obj || !group) return 0;
  *group = obj->uGroup;
  return 1;
}

unsigned int CPGNode::ObjectSync(unsigned int object, unsigned int peer, unsigned int action) {
  std::unique_lock<PGBusyMutex> lock;
  return lockRunning(lock) ? objectSync(object, peer, action) : 0;
}

unsigned int CPGNode::ObjectRequest(unsigned int object, unsigned int method, const void *data,
                                    unsigned int len, unsigned int handle) {
  std::unique_lock<PGBusyMutex> lock;
  // A stopped node answers 1 here, where the neighbouring operations answer 0, so 1 must not be
  // read as success.
  return lockRunning(lock) ? objectRequest(object, method, data, len, handle) : 1;
}

unsigned int CPGNode::ObjectReply(unsigned int object, unsigned int errCode, const void *data,
                                  unsigned int len, unsigned int handle) {
  std::unique_lock<PGBusyMutex> lock;
  return lockRunning(lock) ? objectReply(object, errCode, data, len, handle) : 0;
}

// ---- Own address ----

unsigned int CPGNode::SetAddr(const char *addr, unsigned int family) {
  if (!addr || !*addr || std::strlen(addr) > 127 || family > 1) return 0;
  std::string text;
  bool bindWanted = false;
  if (std::strncmp(addr, "netif#", 6) == 0) {
    const std::string rest = addr + 6;
    // The last colon splits card from port, so a card name may itself contain one:
    // "netif#eth0:1:7781" gives card "eth0:1" and port 7781.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return 0;
    const std::string card = rest.substr(0, colon);
    PGAddr a{};
    if (!pgSysNet()->NetCardGetIPAddr(card.c_str(), &a, family)) {
      pgLogPrint(0, "Node: SetAddr, Get ip from net card failed, NetIf=%s", card.c_str());
      return 0;
    }
    unsigned long port = 0;
    // A port above 65535 is refused, while an empty one, as in "netif#eth0:", reads as 0 and is
    // accepted.
    if (!decimalWithin(rest.c_str() + colon + 1, 65535, port)) {
      pgLogPrint(0, "Node: SetAddr, bad port, NetIf=%s", card.c_str());
      return 0;
    }
    a.usPort = uint16_t(port);
    a.usFlag = 0;
    char hex[80];
    if (!pgAddrToHex(&a, hex, sizeof(hex))) return 0;
    pgLogPrint(1, "Node: SetAddr, bind ip from net card success, NetIf=%s, Addr=%s", card.c_str(), hex);
    pgLogDebug("CPGNode::SetAddr: bind ip from net card success, NetIf=%s, Addr=%s", card.c_str(), hex);
    // The card's address goes on as text, so it passes the same parsing below as an address the
    // caller typed.
    text = hex;
    bindWanted = true;
  } else if (std::strncmp(addr, "bind#", 5) == 0) {
    text = addr + 5;
    pgLogPrint(1, "Node: SetAddr, bind this IP, Addr=%s", text.c_str());
    pgLogDebug("CPGNode: SetAddr: bind this IP, Addr=%s", text.c_str());
    bindWanted = true;
  } else if (std::strncmp(addr, "natmode#", 8) == 0) {
    // Just the prefix is dropped; the address is then handled like a plain one, without a bind
    // request.
    text = addr + 8;
  } else {
    text = addr;
  }
  PGAddr record{};
  unsigned int isName = 0;
  // Every form ends here: text that does not resolve returns 0 before the peer class is told, so
  // the address set earlier is not touched by this call.
  if (!pgDomainToAddr(text.c_str(), 2, &record, 1, &isName, 3000, 0)) {
    pgLogPrint(1, "Node: SetAddr: Address is invalid, Addr=%s", text.c_str());
    pgLogDebug("Node: SetAddr: Address is invalid, Addr=%s", text.c_str());
    return 0;
  }
  // Only a literal address is bound; a host name may change its address.
  return m_peer->SelfAddrSet(text.c_str(), record, bindWanted && !isName ? 1 : 0, family);
}
