/*
 * Plays the parts around a node so that a test can choose their answers and read back what the
 * node asked of them. Answers are set through public fields before the call that needs them; calls
 * land in Recorder, the shared base. FakePeer and FakeGroup also keep working tables and member
 * lists, since the node relies on them for attaching objects, and pass the rest of the class
 * interface to an inner FakeClass, so their lines are read through cls. They reach back into the
 * node through proc, which the node must have set by Attach or SetProc before objects are listed
 * or a holder with members is deleted.
 */
#pragma once
// Recording fakes of the node's neighbours: the session layer, the peer and
// group classes, a plain class module, an extension module and the host.
// Every fake records its calls as text lines ("OnNotify 3 4 7 8") under a
// mutex, since the node calls them from its dispatch thread.

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IPGClass.h"
#include "IPGNode.h"
#include "PGNodePeer.h"
#include "PGNodeSocket.h"

namespace nodetest {

// Readers get copies, so a test can compare a list while the dispatch thread goes on adding lines.
class Recorder {
 public:
  // The attribute counts the hidden this pointer as argument 1, so the format is 2 and the values
  // start at 3. With it the compiler checks each rec call.
  void rec(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    // Longer lines are cut to 255 characters and a zero, so a test should not expect more text
    // than that.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // Taken after the text is ready, which keeps the locked part down to the append.
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(line);
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Calls whose text starts with prefix.
  std::vector<std::string> calls(const std::string &prefix) {
    std::vector<std::string> out;
    // calls() takes and releases the mutex itself. It must not be held here, because std::mutex
    // cannot be locked twice by one thread.
    for (const std::string &c : calls()) {
      // rfind with position 0 can match at the very start only. The match is plain text: "Set"
      // finds SetMDU and SetRelayList, and "OnDelete 1" would also find "OnDelete 10".
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  // A call the node makes after this is recorded as usual, so work still under way should be
  // finished before clearing.
  void clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// The session layer without any network. Settings are stored or recorded, and the queue calls
// return numbers made from their arguments, so a test can tell that the node passed the right
// ones.
class FakeSocket : public IPGNodeSocket, public Recorder {
 public:
  void SetNode(IPGSocketNode *node) override { m_node = node; }
  // Answers for type 3 alone, with its own address, so a test can compare the pointer it gets with
  // the fake.
  void *SockDrivGet(unsigned int type) override { return type == 3 ? this : nullptr; }
  // The list itself is not looked at, so null is fine. The 7 is an arbitrary mark that a caller
  // can recognise as coming from here.
  unsigned int SetRelayList(const void *, unsigned int count, unsigned int flag) override {
    rec("SetRelayList %u %u", count, flag);
    return 7;
  }
  unsigned int SetMDU(unsigned int mdu) override {
    // Recorded before the range is judged, so a value refused here still leaves a line, unlike one
    // the node stopped earlier.
    rec("SetMDU %u", mdu);
    return mdu >= 1 && mdu <= 1280 ? 1 : 0;
  }
  // Keeps a copy, so the configuration can be checked after the node's own structure is gone.
  void SetConfig(const PGSocketConfig *cfg) override { config = *cfg; }
  unsigned int Initialize(unsigned int) override { return initResult; }
  void Clean() override { rec("Clean"); }
  unsigned int ThisStaAddrGet(PGAddr *addr, unsigned int type) override {
    *addr = PGAddr{};
    // The address stays zero and the port carries the requested type, which is enough to see which
    // type was asked for.
    addr->usPort = uint16_t(type);
    return 1;
  }
  // Socket 3 with priority 2 gives 32, so swapped arguments would show.
  int SendQueueFree(unsigned int sock, unsigned int prio) override { return int(sock * 10 + prio); }
  int ReceiveCheck(unsigned int sock, unsigned int *, unsigned int, unsigned int) override {
    return int(sock);
  }
  int SendQueueStat(unsigned int sock, unsigned int, unsigned int *, unsigned int *) override {
    return int(sock);
  }
  int RecvQueueStat(unsigned int sock, unsigned int, unsigned int *, unsigned int *) override {
    return int(sock);
  }
  int SendDropByHandle(unsigned int sock, unsigned int, unsigned int) override { return int(sock); }

  IPGSocketNode *m_node = nullptr;
  PGSocketConfig config{};
  // Set to 0 before the node is initialised to make this layer fail.
  unsigned int initResult = 1;
};

// A class module that records every call. hook runs inside OnRequest with
// the node's section lock held, so tests reach the class services there.
class FakeClass : public IPGClass, public Recorder {
 public:
  // Keeps the pointer and not the text, so the name must outlive the fake; a string literal does.
  explicit FakeClass(const char *name) : m_name(name) {}
  void Release() override {}
  // Stores the services pointer even when it is about to report failure, and the result is
  // whatever initResult says.
  int Initialize(unsigned int, IPGClassProc *p, unsigned int size, unsigned int option) override {
    proc = p;
    rec("Initialize %u %u", size, option);
    return initResult;
  }
  void Clean() override { rec("Clean"); }
  // Leaves no line in the record; a test sees an added object through the objects map. Private
  // indexes count up and are not reused after a deletion, and a refused object uses none up.
  int OnAdd(unsigned int object, unsigned int, unsigned int, unsigned int *privId) override {
    if (!addResult) return 0;
    *privId = nextPriv++;
    objects[*privId] = object;
    return 1;
  }
  void OnDelete(unsigned int privId) override {
    rec("OnDelete %u", privId);
    // The handle stays in the map until this point, so callbacks that run before the deletion can
    // still look it up.
    objects.erase(privId);
  }
  unsigned int OnRequest(unsigned int privId, unsigned int method, const void *, unsigned int len,
                         unsigned int handle) override {
    if (hook) {
      // The hook is moved out and cleared before it runs, which makes it work once and lets it
      // install a successor. The explicit nullptr is needed because a moved-from std::function has
      // no defined content. A request used this way is not recorded.
      auto fn = std::move(hook);
      hook = nullptr;
      fn();
      return 0;
    }
    rec("OnRequest %u %u %u %u", privId, method, len, handle);
    return 0;
  }
  unsigned int OnExtReply(unsigned int privId, unsigned int err, const void *, unsigned int len,
                          unsigned int handle) override {
    rec("OnExtReply %u %u %u %u", privId, err, len, handle);
    return 0;
  }
  unsigned int OnSendResult(unsigned int privId, unsigned int kind, const PGMCastResult *r,
                            unsigned int mcast, unsigned int peer) override {
    // A missing result is written as "-". The temporary string behind c_str() lives until the
    // whole rec call has finished, so the pointer stays valid.
    rec("OnSendResult %u %u %s %u %u", privId, kind, r ? std::to_string(r->u64Reported).c_str() : "-", mcast,
        peer);
    if (onResult) onResult(privId);
    // Set by the test and handed back to the node as it is.
    return sendResultFree;
  }
  int OnReceive(unsigned int privId, unsigned int prio, unsigned int method, unsigned int param,
                unsigned int lenKind, unsigned int peer) override {
    rec("OnReceive %u %u %u %u %u %u", privId, prio, method, param, lenKind, peer);
    if (onInside) onInside(privId);
    // A fixed answer, so a test can recognise it when the node passes the result on.
    return 9;
  }
  unsigned int OnDisp(unsigned int privId, unsigned int bits) override {
    rec("OnDisp %u %u", privId, bits);
    {
      // A separate mutex, since the recorder's is private to it. The inner block ends the lock
      // before the result is worked out.
      std::lock_guard lock(threadMutex);
      dispThreads.push_back(std::this_thread::get_id());
    }
    // With dispKeep 6 and bits 3 the first call returns 2, the one bit in both, and a following
    // call returns 0.
    const unsigned int keep = bits & dispKeep;
    dispKeep = 0;  // keep bits once, so the dispatcher settles
    return keep;
  }
  void OnNotify(unsigned int privId, unsigned int kind, unsigned int p0, unsigned int p1) override {
    // Recorded before the callback runs, so lines caused from inside onNotify come after this one.
    rec("OnNotify %u %u %u %u", privId, kind, p0, p1);
    if (onNotify) onNotify(privId, kind);
  }
  void OnExtResult(unsigned int inst, unsigned int v0, unsigned int v1, void *,
                   unsigned int instValue) override {
    rec("OnExtResult %u %u %u %u", inst, v0, v1, instValue);
    if (onInside) onInside(instValue);
  }
  void OnTimer(unsigned int, unsigned int count, unsigned int period) override {
    rec("OnTimer %u %u", count, period);
  }
  const char *GetName() override { return m_name; }

  IPGClassProc *proc = nullptr;
  std::function<void()> hook;
  // Runs inside OnNotify, with the node's section lock held.
  std::function<void(unsigned int privId, unsigned int kind)> onNotify;
  // Runs inside OnSendResult, with the node's section lock held.
  std::function<void(unsigned int privId)> onResult;
  // Runs inside OnReceive and OnExtResult (with the private index, or the
  // instance's value), with the node's section lock held.
  std::function<void(unsigned int)> onInside;
  // The thread of every OnDisp, in order.
  std::vector<std::thread::id> dispThreads;
  std::mutex threadMutex;
  // Copies under the lock, as the vector may grow on another thread while the test reads it.
  std::vector<std::thread::id> dispThreadList() {
    std::lock_guard lock(threadMutex);
    return dispThreads;
  }
  std::map<unsigned int, unsigned int> objects;  // private index -> handle
  unsigned int nextPriv = 0;
  int initResult = 1;
  int addResult = 1;
  unsigned int sendResultFree = 0;
  // Bits the next OnDisp should hand back as not done; used up by that one call.
  unsigned int dispKeep = 0;

 private:
  const char *m_name;
};

// The IPGClass side of a fake built-in class (peer or group): every call goes
// to a recording class module of the same name, except where the fake
// overrides it.
template <typename Interface>
class ForwardingClass : public Interface {
 public:
  // The name goes to the inner module, whose GetName answers for the whole class.
  explicit ForwardingClass(const char *name) : cls(name) {}

  // Does nothing, because the fake belongs to whoever holds it and must not delete itself.
  void Release() override {}
  // The inner module's result is returned, so setting cls.initResult to 0 makes the built-in class
  // fail too. The services pointer is stored in cls.proc.
  int Initialize(unsigned int c, IPGClassProc *p, unsigned int s, unsigned int o) override {
    return cls.Initialize(c, p, s, o);
  }
  void Clean() override { cls.Clean(); }
  int OnAdd(unsigned int object, unsigned int g, unsigned int f, unsigned int *privId) override {
    return cls.OnAdd(object, g, f, privId);
  }
  void OnDelete(unsigned int privId) override { cls.OnDelete(privId); }
  unsigned int OnRequest(unsigned int a, unsigned int b, const void *c, unsigned int d,
                         unsigned int e) override {
    return cls.OnRequest(a, b, c, d, e);
  }
  unsigned int OnExtReply(unsigned int a, unsigned int b, const void *c, unsigned int d,
                          unsigned int e) override {
    return cls.OnExtReply(a, b, c, d, e);
  }
  unsigned int OnSendResult(unsigned int a, unsigned int b, const PGMCastResult *c, unsigned int d,
                            unsigned int e) override {
    return cls.OnSendResult(a, b, c, d, e);
  }
  int OnReceive(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e,
                unsigned int f) override {
    return cls.OnReceive(a, b, c, d, e, f);
  }
  unsigned int OnDisp(unsigned int a, unsigned int b) override { return cls.OnDisp(a, b); }
  void OnNotify(unsigned int a, unsigned int b, unsigned int c, unsigned int d) override {
    cls.OnNotify(a, b, c, d);
  }
  void OnExtResult(unsigned int a, unsigned int b, unsigned int c, void *d, unsigned int e) override {
    cls.OnExtResult(a, b, c, d, e);
  }
  void OnTimer(unsigned int a, unsigned int b, unsigned int c) override { cls.OnTimer(a, b, c); }
  const char *GetName() override { return cls.GetName(); }

  // Public, because tests read the record here and set answers and callbacks on it.
  FakeClass cls;
};

// A peer class with a real table: an entry's position is the private index of its object, and its
// list holds the objects attached to that peer. Sending, receiving and reporting are recorded and
// answered with chosen or fixed values.
class FakePeer : public ForwardingClass<IPGNodePeer> {
 public:
  // The table gets its full size here and must not grow later, since PeerEntry hands out pointers
  // into it.
  explicit FakePeer(unsigned int max) : ForwardingClass(kPGClassPeerName), entries(max) {}

  // The peer table's part of IPGClass.
  int OnAdd(unsigned int object, unsigned int, unsigned int, unsigned int *privId) override {
    // The first entry without an object is taken, so the index of a deleted peer is reused at
    // once; a full table gives 0. This replaces the inner module's OnAdd, so cls.objects stays
    // empty and cls.addResult has no effect for peers.
    for (unsigned int i = 0; i < entries.size(); ++i) {
      PGPeerEntry &e = entries[i];
      if (e.uObject) continue;
      // Wipes what the previous peer left, so nothing but the values below carries meaning for the
      // new one.
      e = PGPeerEntry{};
      e.uObject = object;
      e.status = PGPeerStatus::Connecting;
      // Entry 2 gets socket 102, which cannot be mistaken for the index in a record.
      e.uSockId = 100 + i;
      e.uSendMask = e.uRecvMask = 0xFFFF;
      // New peers count as authorised at once; a test of the other state changes the entry after
      // adding.
      e.uAuthState = kPGPeerAuthorised;
      e.uStamp = 1000;
      *privId = i;
      return 1;
    }
    return 0;
  }
  void OnDelete(unsigned int privId) override {
    // Writes the line itself, because the inner module's map knows no peers.
    cls.rec("OnDelete %u", privId);
    PGPeerEntry &e = entries[privId];
    // Each attached object is taken off the list first and then reported to the node, so no link
    // still points into this entry when it is given free.
    while (PGNodeLink *l = pgNodeListPopHead(&e.attached))
      proc->ObjPeerListClear(pgNodeLinkOwner<PGNodeObject>(l));
    // Cleared last, since a zero object is what marks the entry as free for OnAdd.
    e.uObject = 0;
  }

  // IPGNodePeer
  void Attach(IPGNodeSocket *, IPGClassProc *p) override { proc = p; }
  unsigned int PeerMax() override { return unsigned(entries.size()); }
  // An index past the table gives null, so a caller can probe without knowing the size.
  PGPeerEntry *PeerEntry(unsigned int index) override {
    return index < entries.size() ? &entries[index] : nullptr;
  }
  unsigned int SelfObject() override { return selfObject; }
  unsigned int AuthRequired() override { return authRequired; }
  void SetNodeType(const char *type) override { cls.rec("SetNodeType %s", type); }
  void SetServerMode(unsigned int mode) override { cls.rec("SetServerMode %u", mode); }
  void SetLoginOption(unsigned int option) override { cls.rec("SetLoginOption %u", option); }
  unsigned int SetNodeParam(const char *param) override {
    cls.rec("SetNodeParam %s", param);
    return 3;
  }
  unsigned int SelfAddrSet(const char *text, const PGAddr &, unsigned int bind,
                           unsigned int family) override {
    cls.rec("SelfAddrSet %s %u %u", text, bind, family);
    return 1;
  }
  unsigned int SelfAddrGet(char *buf, unsigned int size, unsigned int family) override {
    // snprintf returns the length without the zero, so less than size means that all of it fitted:
    // "self1" needs a size of at least 6.
    return std::snprintf(buf, size, "self%u", family) < int(size) ? 1 : 0;
  }
  unsigned int AttachObject(unsigned int index, PGNodeLink *link) override {
    if (index >= entries.size()) return 0;
    // A link that is already in a list stays where it is and the call still gives 1. To move an
    // object it must be detached first.
    if (!link->pList) pgNodeListPushTail(&entries[index].attached, link);
    return 1;
  }
  // The index is not needed, because a link knows the list it is in.
  void DetachObject(unsigned int, PGNodeLink *link) override { pgNodeListRemove(link); }
  unsigned int AttachObjectNext(unsigned int index, PGNodeLink **cursor) override {
    // Steps on from the cursor or starts at the head. At the end the cursor becomes null again, so
    // one more call after the 0 would begin anew.
    PGNodeLink *l = *cursor ? (*cursor)->pNext : entries[index].attached.pHead;
    *cursor = l;
    return l ? proc->ObjectHandle(pgNodeLinkOwner<PGNodeObject>(l)) : 0;
  }
  unsigned int SendSyncReport(unsigned int object, unsigned int peer, unsigned int action) override {
    cls.rec("SendSyncReport %u %u %u", object, peer, action);
    return 1;
  }
  unsigned int SyncRequest(unsigned int index) override {
    cls.rec("SyncRequest %u", index);
    return 1;
  }
  int Send(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int option,
           unsigned int object) override {
    cls.rec("Send %u obj=%u m=%u p=%u v=%u len=%u flags=%u opt=%u from=%u", index, msg->uObject,
            msg->usMethod, msg->usParam, msg->uValue, msg->uLen, flags, option, object);
    auto it = sendResult.find(index);
    // The answer set for this entry wins, and without one the full length counts as sent. A
    // negative or zero answer imitates a failed or blocked send.
    const int r = it != sendResult.end() ? it->second : int(msg->uLen);
    // Marks the message on success, so a test can see that changes made here reach the caller. A
    // message of length 0 without a set answer returns 0 and is not marked.
    if (r > 0) msg->uWord = 0x55;
    return r;
  }
  int Receive(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int lo,
              unsigned int hi) override {
    cls.rec("Receive %u %u %u %u %u", index, msg->uPrio, flags, lo, hi);
    // Fixed marks: 77 in the message and 5 as the result show that both travelled back through the
    // node.
    msg->usParam = 77;
    return 5;
  }
  void SendError(unsigned int index, unsigned int prio, unsigned int method, unsigned int object,
                 unsigned int param) override {
    cls.rec("SendError %u %u %u %u %u", index, prio, method, object, param);
  }
  unsigned int SockReceiveCheck(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                                unsigned int) override {
    return takeReceive;
  }
  unsigned int AuthCheck(unsigned int index) override {
    return entries[index].uAuthState == kPGPeerAuthorised;
  }
  unsigned int AuthDigest(unsigned int index, unsigned int order, const char *, unsigned int len,
                          unsigned char *digest, unsigned int *size) override {
    // Too small a buffer is refused with nothing written and the size left as it was.
    if (*size < 32) return 0;
    // A made-up digest that depends on index and length: index 2 and length 5 give the bytes 7 to
    // 38. The order argument and the text do not change it.
    for (unsigned int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(index + len + i + order * 0);
    *size = 32;
    return 1;
  }
  void ObjectNotify(unsigned int index, unsigned int v0, unsigned int v1) override {
    cls.rec("PeerObjectNotify %u %u %u", index, v0, v1);
  }
  void SendStampProbe(unsigned int index) override { cls.rec("SendStampProbe %u", index); }
  // Each of these callbacks has its own code, which is both recorded and returned, so a test can
  // tell which one the node called. Those without a value record 0 for it.
  int SocketDrop(unsigned int p, unsigned int v) override { return report(1, p, v); }
  int SocketSvrReset(unsigned int p, unsigned int v) override { return report(2, p, v); }
  int SocketNotifyPush(unsigned int p, unsigned int v) override { return report(6, p, v); }
  int SocketNat64Detected(unsigned int p, unsigned int v) override { return report(7, p, v); }
  int SocketWaitPeer(unsigned int p, unsigned int v) override { return report(8, p, v); }
  int SocketReportFwdStatus(unsigned int p, unsigned int v) override { return report(9, p, v); }
  int SocketReportFwdSpeed(unsigned int p, unsigned int v) override { return report(10, p, v); }
  int SocketReportFwdStat(unsigned int p, unsigned int v) override { return report(11, p, v); }
  int SocketReportRelayError(unsigned int p, unsigned int v) override { return report(12, p, v); }
  int SocketReportEvent(unsigned int p, unsigned int v) override { return report(13, p, v); }
  int SocketNew(unsigned int p) override { return report(100, p, 0); }
  int SocketConnect(unsigned int p) override { return report(101, p, 0); }

  std::vector<PGPeerEntry> entries;
  IPGClassProc *proc = nullptr;
  unsigned int selfObject = 0;
  unsigned int authRequired = 0;
  // The answer to SockReceiveCheck; 0 unless a test sets it.
  unsigned int takeReceive = 0;
  std::map<unsigned int, int> sendResult;  // by entry index; default: the length

 private:
  int report(unsigned int code, unsigned int p, unsigned int v) {
    cls.rec("Report %u %u %u", code, p, v);
    return int(code);
  }
};

// A group class whose members hang in one list per group. Private indexes come from the inner
// module, which counts up without reuse, so the table must be large enough for all groups a test
// adds, deleted ones included.
class FakeGroup : public ForwardingClass<IPGNodeGroup> {
 public:
  explicit FakeGroup(unsigned int max) : ForwardingClass(kPGClassGroupName), groups(max) {}
  void OnDelete(unsigned int privId) override {
    cls.OnDelete(privId);
    // The inner module hands out indexes without knowing the table size, so one may lie beyond it;
    // such a group has no list to empty.
    if (privId < groups.size()) {
      // The members outlive the group: each is unlinked, then the node is told to forget the
      // holder.
      while (PGNodeLink *l = pgNodeListPopHead(&groups[privId])) {
        proc->ObjPeerListClear(pgNodeLinkOwner<PGNodeObject>(l));
      }
    }
  }

  void SetProc(IPGClassProc *p) override { proc = p; }
  unsigned int AttachObject(unsigned int index, PGNodeLink *link) override {
    // A group beyond the table is refused here, at the first attachment, and not when it is added.
    if (index >= groups.size()) return 0;
    if (!link->pList) pgNodeListPushTail(&groups[index], link);
    return 1;
  }
  void DetachObject(unsigned int, PGNodeLink *link) override { pgNodeListRemove(link); }
  void RefPeerSet(unsigned int index, unsigned int peer) override {
    cls.rec("RefPeerSet %u %u", index, peer);
  }
  void MemberPeerChange(unsigned int peer, unsigned int value, unsigned int flag) override {
    cls.rec("MemberPeerChange %u %u %u", peer, value, flag);
  }
  void PeerObjectSync(unsigned int peer, unsigned int value) override {
    cls.rec("PeerObjectSync %u %u", peer, value);
  }
  unsigned int MemberListGet(unsigned int index, unsigned int *handles, unsigned int *count) override {
    if (index >= groups.size()) return 0;
    unsigned int n = 0;
    for (PGNodeLink *l = groups[index].pHead; l; l = l->pNext) {
      // With a buffer, count limits what is written: three members and room for two give two
      // handles and a count of 2. With null handles the limit is ignored and all three are
      // counted, so a caller can ask for the size first.
      if (handles && n < *count) handles[n] = proc->ObjectHandle(pgNodeLinkOwner<PGNodeObject>(l));
      if (handles && n >= *count) break;
      n++;
    }
    *count = n;
    return 1;
  }
  // Fixed answers, 4 here and 5 below, that differ so a test can tell which of the two was called.
  unsigned int MemberListNear(unsigned int, unsigned int *, unsigned int) override { return 4; }
  unsigned int MemberIsNear(unsigned int, unsigned int, unsigned int) override { return 5; }
  // Group 3 gives 603, which shows that the node translated the handle into the right index.
  unsigned int GroupOptionGet(unsigned int index) override { return 600 + index; }

  std::vector<PGNodeList> groups;
  IPGClassProc *proc = nullptr;
};

// An extension module whose opened instances all share one address. Opening and closing are
// recorded, while reading, writing and status are told apart by their results.
class FakeExt : public IPGExt, public Recorder {
 public:
  void Release() override {}
  void Link(IPGExt *, unsigned int slot) override { rec("Link %u", slot); }
  int OnInitialize(unsigned int, IPGExtProc *p, unsigned int size) override {
    proc = p;
    rec("OnInitialize %u", size);
    return 1;
  }
  void OnClean() override { rec("OnClean"); }
  int OnOpen(void **inst, const char *path, const char *, unsigned int, unsigned int handle,
             unsigned int) override {
    rec("OnOpen %s %u", path, handle);
    // The attempt is already recorded by now; a refusal leaves inst untouched.
    if (!openResult) return 0;
    *inst = &instance;
    return 1;
  }
  void OnClose(void *, unsigned int v0, unsigned int v1) override { rec("OnClose %u %u", v0, v1); }
  // The tens name the operation and the rest is the value passed in: with 3, a write gives 13, a
  // read 23 and a status 33.
  int OnWrite(void *, unsigned int v, void *, unsigned int *, uint64_t) override { return int(10 + v); }
  int OnRead(void *, unsigned int v, void *, unsigned int *, uint64_t) override { return int(20 + v); }
  int OnStatus(void *, unsigned int v, void *, unsigned int *, uint64_t) override { return int(30 + v); }

  IPGExtProc *proc = nullptr;
  int openResult = 1;
  // Just its address matters, as the instance pointer handed to the node; the number is not read.
  int instance = 0;
};

// The host. onRequest, when set, runs inside OnExtRequest (on the dispatch
// thread, without the node's lock) and gives the result.
class FakeHost : public IPGNodeProc, public Recorder {
 public:
  int OnReply(unsigned int object, unsigned int err, const void *data, unsigned int len,
              unsigned int param) override {
    // The data is printed as text, so it must end with a zero whatever len says.
    rec("OnReply %u %u %u %s %u", object, err, len, static_cast<const char *>(data), param);
    return 1;
  }
  int OnExtRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                   unsigned int handle, unsigned int param) override {
    rec("OnExtRequest %u %u %u %s %u %u", object, method, len, static_cast<const char *>(data), handle,
        param);
    // The line is written before the callback, so a reply sent from inside it is recorded after
    // its request. With a callback set, result is not used.
    if (onRequest) return onRequest(object, method, handle);
    return result;
  }
  std::function<int(unsigned int object, unsigned int method, unsigned int handle)> onRequest;
  int result = 0;
};

}  // namespace nodetest
