/*
 * Carries messages between two file classes by letting each node write into a link that the other
 * reads. A multicast send pushes messages into the outgoing link and posts a receive notice among
 * the other node's events; that node's next round hands the notice to its class, whose receive
 * call pops the messages and posts acknowledgements back among the sender's events. Callbacks run
 * from queued records, so a class is not called back from inside its own request. Nodes have to be
 * joined before anything is sent, and both sides must add a file under the same name, because a
 * send finds its target by name.
 */
#pragma once
// A small two-node stand-in for the file class: each FakeFileNode is the
// IPGClassProc of one CPGClassFile and the IPGExtProc of its extensions; two
// of them are joined by per-priority message queues, as if through one peer
// session each way. Multicasts, waiters, extension instances, dispatch bits,
// notifies and the application's requests are kept as plain records, and
// pumpUntil() plays the node's dispatch thread: it delivers receive notices,
// acknowledgements (when the far side takes a message), notifies, dispatch
// bits and extension results, in that order, round after round. Time moves
// only with advance().
//
// Data sent with send flag 0x2 is cut into 1024-byte single messages and
// taken as far as the queue has room, like the session layer does; a receive
// with flag 0x2 gathers the single messages of the same kind that follow the
// first, as far as the caller's area has room, as the session layer does
// (a receive can return more than its check announced). Queue capacities are
// per priority, in messages.

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/class/CPGClassFile.h"
#include "tunnel/class/CPGClassFileRec.h"

namespace filetest {

// A flag-0x2 send of 2500 bytes becomes messages of 1024, 1024 and 452 bytes.
inline constexpr unsigned int kBlock = 1024;

// The mcast field holds the sender's own multicast handle, not one of the receiver's. The
// acknowledgement and SendDropByHandle use it to find what the message belongs to.
struct Msg {
  unsigned int object = 0;  // the receiving object on the far side
  unsigned int method = 0, flag = 0, session = 0, mcast = 0;
  std::vector<uint8_t> data;
  bool single = false;  // one of the blocks a flag-0x2 send was cut into
};

// One direction of traffic: the same Link is the sender's m_out and the receiver's m_in. Both
// arrays are indexed by priority 0 to 3, and a test may change a capacity to make sends fall
// short.
struct Link {
  std::deque<Msg> queue[4];
  unsigned int capacity[4] = {64, 64, 256, 128};
};

struct ExtReq {
  unsigned int object, method, handle, param, text;
  std::vector<uint8_t> data;
  // Going through c_str() cuts the text at its first NUL, so a request recorded with or without a
  // terminator compares equal to the plain string.
  std::string str() const { return std::string(data.begin(), data.end()).c_str(); }
};

struct Reply {
  unsigned int object, error, handle;
};

// Apart from ExtResultPost, the methods take no lock and expect to run on the thread that pumps
// the rounds.
class FakeFileNode : public IPGClassProc, public IPGExtProc {
 public:
  // The name given is the far node's, since it is registered for kPeer, this node's only peer
  // object.
  explicit FakeFileNode(const std::string &peerName) { name(kPeer, peerName); }
  // The class is cleaned here because cls is declared ahead of the maps and so is destroyed after
  // them. In the destructor body the multicasts, waiters and instances that it may still free are
  // all present.
  ~FakeFileNode() override { cls.Clean(); }

  static constexpr unsigned int kPeer = 0x10001;

  // Nothing is owned here, so the other node and both links must outlive their use. The in link
  // has to be the other node's out link, otherwise its messages never reach this side.
  void join(FakeFileNode *other, Link *out, Link *in) {
    m_other = other;
    m_out = out;
    m_in = in;
  }
  // The slot must be below 16, the size of m_exts. The extension is not owned and must stay alive
  // as long as instances of it can be open.
  void setExt(unsigned int slot, IPGExt *ext) {
    m_exts[slot] = ext;
    ext->OnInitialize(0, this, 0);
  }
  int init(unsigned int count, unsigned int textFlag) { return cls.Initialize(0, this, count, textFlag); }

  unsigned int addFile(const std::string &objName, unsigned int flags) {
    // Handles follow the number of files added: 0x200001, then 0x210001, and so on. The name is
    // stored before OnAdd so that the class can look it up during the call, while priv is known
    // only afterwards. When OnAdd refuses, the count has not grown, so the next file takes the
    // same handle and replaces the name.
    const unsigned int handle = 0x200001 + unsigned(m_privOf.size()) * 0x10000;
    name(handle, objName);
    unsigned int priv = 0;
    if (!cls.OnAdd(handle, kPeer, flags, &priv)) return 0;
    m_privOf[handle] = priv;
    return handle;
  }
  // Throws std::out_of_range for a handle that addFile did not register, which is why the dispatch
  // code checks m_privOf first.
  unsigned int priv(unsigned int object) { return m_privOf.at(object); }

  // The application's request to the class.
  unsigned int request(unsigned int object, unsigned int code, const std::string &text, unsigned int handle) {
    return cls.OnRequest(priv(object), code, text.c_str(), 0, handle);
  }
  unsigned int requestBin(unsigned int object, unsigned int code, const void *data, unsigned int len,
                          unsigned int handle) {
    return cls.OnRequest(priv(object), code, data, len, handle);
  }
  // The application's answer to an extension request.
  unsigned int answer(unsigned int object, unsigned int error, const std::string &text, unsigned int handle) {
    return cls.OnExtReply(priv(object), error, text.c_str(), 0, handle);
  }

  // One round of the node's dispatch; true when anything happened.
  bool round() {
    bool any = false;
    std::deque<std::function<void()>> events;
    // The queue is swapped out before it is run, so events posted by these callbacks wait for the
    // next round and the loop's container is not changed under it.
    events.swap(m_events);
    for (auto &e : events) {
      e();
      if (stepsAfterEachEvent) dispPass();
      any = true;
    }
    std::deque<std::tuple<unsigned int, unsigned int, unsigned int, unsigned int>> notifies;
    notifies.swap(m_notifies);
    for (auto &[o, k, p0, p1] : notifies) {
      // An object without a priv entry, such as the peer, has nobody to notify. Its record is
      // dropped but still counts as activity.
      if (m_privOf.count(o)) cls.OnNotify(priv(o), k, p0, p1);
      any = true;
    }
    if (dispPass()) any = true;
    std::deque<std::tuple<unsigned int, unsigned int, unsigned int>> results;
    {
      // The lock covers only the swap. OnExtResult then runs without it, so extension threads can
      // go on posting, and a post made from within the callback does not deadlock.
      std::lock_guard lock(m_extMutex);
      results.swap(m_extResults);
    }
    for (auto &[inst, v0, v1] : results) {
      auto it = m_insts.find(inst);
      // The instance may have been freed after its result was posted; such a late result is
      // discarded here.
      if (it != m_insts.end()) cls.OnExtResult(inst, v0, v1, nullptr, it->second.instValue);
      any = true;
    }
    return any;
  }

  // One pass over the objects with steps asked for; true when any ran.
  bool dispPass() {
    bool any = false;
    std::map<unsigned int, unsigned int> disp;
    // Steps that OnDisp asks for go into the emptied map and run in a later pass, so an object
    // that keeps asking for itself cannot hold this loop forever.
    disp.swap(m_disp);
    for (auto &[o, bits] : disp) {
      if (!bits || !m_privOf.count(o)) continue;
      const unsigned int left = cls.OnDisp(priv(o), bits);
      // Unfinished bits are merged with OR, because OnDisp may already have set new ones for the
      // same object through ObjectDispSet.
      if (left) m_disp[o] |= left;
      any = true;
    }
    return any;
  }

  // Each second runs the class timer first and the waiters after it. A waiter allocated with
  // timeout 3 between calls expires in the third second, while one allocated inside OnTimer
  // already loses its first second in the same step. The resulting notifies are only queued, so a
  // round is needed before the class sees them.
  void advance(unsigned int seconds) {
    for (unsigned int i = 0; i < seconds; ++i) {
      m_second++;
      cls.OnTimer(m_second, 1, 1);
      for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (--it->second.timeout == 0) {
          // The expired waiter is removed together with queuing the notify, so a later WaiterFree
          // on its handle returns 0.
          m_notifies.emplace_back(it->second.key, 4, it->second.v0, it->second.v1);
          it = m_waiters.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  CPGClassFile cls;
  std::vector<ExtReq> extRequests;
  std::vector<Reply> replies;
  // Plays the application: it is called with each recorded extension request from a later round.
  // Without it, requests are only collected in extRequests and the test answers by itself.
  std::function<void(FakeFileNode &, const ExtReq &)> app;
  unsigned int nodeOption = 0;
  // The steps an event asks for run right after it, as the node runs them
  // for a session event, instead of once after all of the round's events.
  bool stepsAfterEachEvent = false;
  // Save steps asked for, and data messages that arrived.
  unsigned int saveWakes = 0, dataReceived = 0;
  // Looks at the receive queue (ReceiveCheck calls).
  unsigned int receiveChecks = 0;
  // The bytes each data send (flag 0x2) put into the queue, in order.
  std::vector<unsigned int> dataSends;
  unsigned int peerSync = 1;
  unsigned int mcastCount() const { return unsigned(m_mcasts.size()); }
  Link *out() { return m_out; }

  // Puts a message into the far side's queue and raises its notice there.
  void deliver(Msg m, unsigned int prio) {
    FakeFileNode *o = m_other;
    if (m.method == kPGFileMsgData) ++o->dataReceived;
    const unsigned int len = unsigned(m.data.size());
    // These values are copied first because the message is moved into the queue on the next line.
    // The notice works on the copies, as the message may be gone when it runs: a gathering receive
    // can take several messages on the first notice, and the later notices still arrive.
    const unsigned int method = m.method, session = m.session, target = m.object;
    m_out->queue[prio].push_back(std::move(m));
    o->m_events.push_back([o, target, prio, method, session, len] {
      if (o->m_privOf.count(target)) o->cls.OnReceive(o->priv(target), prio, method, session, len, kPeer);
    });
  }

  // ---- IPGExtProc ----
  unsigned int ExtResultPost(unsigned int inst, unsigned int v0, unsigned int v1, void *) override {
    // Extensions may post from their own threads; this is the same mutex under which round() takes
    // the results.
    std::lock_guard lock(m_extMutex);
    m_extResults.emplace_back(inst, v0, v1);
    return 1;
  }

  // ---- IPGClassProc ----
  unsigned int GetTickCount() override { return m_second * 100; }
  unsigned int GetTickStamp() override { return 0; }
  unsigned int GetSecond() override { return m_second; }
  unsigned int GetNodeOption() override { return nodeOption; }
  unsigned int ClassTimerSet(unsigned int, unsigned int) override { return 1; }
  unsigned int ClassFind(const char *) override { return 0xFFFF; }
  unsigned int GetPeerMax() override { return 1; }
  unsigned int GetSelfObject() override { return 0; }
  unsigned int PeerGetStatus(unsigned int) override { return 2; }
  unsigned int PeerGetAddr(unsigned int, PGAddr *) override { return 0; }
  unsigned int PeerGetStampOffset(unsigned int, unsigned int) override { return 0; }
  void PeerActive(unsigned int) override {}
  int Send(unsigned int, unsigned int *, unsigned int, unsigned int, unsigned int, unsigned int,
           unsigned int *, const void *, unsigned int, unsigned int) override {
    return -3;
  }
  int PeerReceive(unsigned int peer, unsigned int *prio, unsigned int *object, unsigned int *method,
                  unsigned int *param, unsigned int *value, unsigned int *word, void *buf, unsigned int size,
                  unsigned int, unsigned int flags) override {
    if (peer != kPeer || !buf) return -3;
    std::deque<Msg> *q = queueOf(prio ? *prio : 4);
    if (!q || q->empty()) return 0;
    Msg &m = q->front();
    // Only the head of the queue is considered. If it belongs to another object than the one asked
    // for, that object is reported back with -3 and the message stays; an object of 0 accepts
    // whatever comes first.
    if (object && *object && m.object != *object) {
      *object = m.object;
      return -3;
    }
    // Method values above 0xFFFE match any method. A mismatch looks like an empty queue to the
    // caller.
    if (method && *method <= 0xFFFE && m.method != *method) return 0;
    // Too small an area leaves the message queued, so the caller can retry with a larger one. This
    // check also guarantees that the first copy below fits.
    if (m.data.size() > size) return -6;
    if (object) *object = m.object;
    if (method) *method = m.method;
    if (param) *param = m.flag;
    if (value) *value = m.session;
    if (word) *word = 0;
    // Copied out because m refers to the head of the queue, which is popped in the first turn of
    // the loop.
    const unsigned int kind[3] = {m.object, m.method, m.flag};
    const bool gather = (flags & 0x2) && m.single;
    auto *out = static_cast<uint8_t *>(buf);
    unsigned int len = 0;
    // With blocks of 1024, 1024 and 452 bytes queued, an area of 4096 receives 2500 bytes in one
    // call; an area of 2048 receives the first two and leaves the third. Each message is
    // acknowledged before its pop, while its data still exists.
    do {
      std::memcpy(out + len, q->front().data.data(), q->front().data.size());
      len += unsigned(q->front().data.size());
      acknowledge(q->front());
      q->pop_front();
    } while (gather && !q->empty() && q->front().single && q->front().object == kind[0] &&
             q->front().method == kind[1] && q->front().flag == kind[2] &&
             len + q->front().data.size() <= size);
    return int(len);
  }
  int SendQueueFree(unsigned int, unsigned int prio) override {
    // Both terms are made int before subtracting, so a capacity lowered below the current fill
    // gives a negative number and not a huge one.
    return prio < 4 ? int(m_out->capacity[prio]) - int(m_out->queue[prio].size()) : -4;
  }
  // Tests the head of the queue alone, so a message for another object or method hides those
  // behind it. Unlike PeerReceive, a foreign object gives 0 here and not -3.
  int ReceiveCheck(unsigned int, unsigned int *prio, unsigned int object, unsigned int method) override {
    ++receiveChecks;
    std::deque<Msg> *q = queueOf(prio ? *prio : 4);
    if (!q || q->empty()) return 0;
    const Msg &m = q->front();
    if (object && m.object != object) return 0;
    if (method <= 0xFFFE && m.method != method) return 0;
    return int(m.data.size());
  }
  int SendQueueStat(unsigned int, unsigned int, unsigned int *, unsigned int *) override { return 0; }
  int RecvQueueStat(unsigned int, unsigned int, unsigned int *, unsigned int *) override { return 0; }
  int SendDropByHandle(unsigned int, unsigned int prio, unsigned int handle) override {
    if (prio > 3) return -4;
    auto &q = m_out->queue[prio];
    // Dropped messages are not acknowledged, so their bytes stay in the multicast's queued count
    // without reaching reported. Receive notices already raised for them still arrive and may find
    // nothing.
    for (auto it = q.begin(); it != q.end();) it = it->mcast == handle ? q.erase(it) : it + 1;
    return 0;
  }
  unsigned int PeerDigestMake(unsigned int, const char *, unsigned int, unsigned char *,
                              unsigned int *) override {
    return 0;
  }
  unsigned int PeerDigestCheck(unsigned int, const char *, unsigned int, const unsigned char *,
                               unsigned int) override {
    return 0;
  }
  unsigned int GroupMemberList(unsigned int, unsigned int *, unsigned int *) override { return 0; }
  unsigned int GroupMemberNear(unsigned int, unsigned int *, unsigned int) override { return 0; }
  unsigned int GroupMemberIsNear(unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int GroupOptionGet(unsigned int) override { return 0; }
  unsigned int ObjectAdd(const char *, unsigned int, unsigned int, unsigned int, IPGNodeProc *) override {
    return 0;
  }
  void ObjectDelete(unsigned int) override {}
  unsigned int ObjectDispSet(unsigned int object, unsigned int bits) override {
    // Counts the requests, not the runs: several requests before a pass merge into one OnDisp
    // call.
    if (bits & kPGFileDispSave) ++saveWakes;
    m_disp[object] |= bits;
    return 1;
  }
  unsigned int ObjectSync(unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int ObjectNotify(unsigned int object, unsigned int kind, unsigned int p0,
                            unsigned int p1) override {
    m_notifies.emplace_back(object, kind, p0, p1);
    return 1;
  }
  unsigned int ObjectIsValid(unsigned int object) override { return m_names.count(object) ? 1 : 0; }
  unsigned int ObjectGetByName(const char *n) override {
    // Names are not forced to be unique; with duplicates the lowest handle wins.
    for (auto &[h, s] : m_names)
      if (s == n) return h;
    return 0;
  }
  unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) override {
    auto it = m_names.find(object);
    // The terminator needs room too: a name of 5 characters is refused for size 5 and copied for
    // size 6.
    if (it == m_names.end() || it->second.size() >= size) return 0;
    std::memcpy(buf, it->second.c_str(), it->second.size() + 1);
    return 1;
  }
  unsigned int ObjPeerIsSync(unsigned int, unsigned int, unsigned int *sync) override {
    if (sync) *sync = peerSync;
    return 1;
  }
  unsigned int ObjectGetInfo(unsigned int object, unsigned int *classIndex, unsigned int *group,
                             unsigned int *privId, unsigned int *mcast) override {
    if (!m_names.count(object)) return 0;
    if (classIndex) *classIndex = object == kPeer ? 0 : kPGClassFileIndex;
    if (group) *group = object == kPeer ? 0 : kPeer;
    if (privId) *privId = m_privOf.count(object) ? m_privOf[object] : 0;
    if (mcast) {
      *mcast = 0;
      // Gives the owner's lowest multicast handle, which is its oldest. MCastEnum continues from
      // there in the same map order.
      for (auto &[h, m] : m_mcasts)
        if (m.owner == object) {
          *mcast = h;
          break;
        }
    }
    return 1;
  }
  unsigned int ObjectSetParam(unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int ObjectGetParam(unsigned int, unsigned int, unsigned int *) override { return 0; }
  unsigned int ObjMCastClean(unsigned int) override { return 0; }
  unsigned int ObjPeerListAlloc(unsigned int) override { return 1; }
  unsigned int ObjPeerGetID(unsigned int, unsigned int) override { return 0; }
  unsigned int ObjectRequest(unsigned int, unsigned int, const void *, unsigned int, unsigned int) override {
    return 4;
  }
  unsigned int ObjExtRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                             unsigned int handle, unsigned int param, unsigned int textFlag) override {
    ExtReq r{object, method, handle, param, textFlag, {}};
    if (data) {
      const auto *p = static_cast<const uint8_t *>(data);
      // A length of 0 means NUL-terminated text, which is stored without its terminator.
      r.data.assign(p, p + (len ? len : std::strlen(static_cast<const char *>(data))));
    }
    extRequests.push_back(r);
    // The request is copied into the event, since the caller's data need not outlive this call.
    // The callback is looked up again when the event runs, so app must not be emptied while
    // requests are pending.
    if (app) m_events.push_back([this, r] { app(*this, r); });
    return 1;
  }
  unsigned int ObjReply(unsigned int object, unsigned int errCode, const void *, unsigned int,
                        unsigned int param, unsigned int) override {
    replies.push_back({object, errCode, param});
    return 1;
  }
  unsigned int ObjectReply(unsigned int, unsigned int, const void *, unsigned int, unsigned int) override {
    return 0;
  }
  unsigned int Unnamed() override { return 0; }
  unsigned int MCastAlloc(unsigned int owner, unsigned int method, unsigned int prio,
                          const unsigned int *handles, unsigned int count, unsigned int, unsigned int,
                          unsigned int param) override {
    // Handles grow by 0x10000 and are not reused, so a late acknowledgement for a freed multicast
    // cannot hit a newer one.
    const unsigned int h = 0x300001 + m_nextMcast++ * 0x10000;
    MCast m;
    m.owner = owner;
    m.method = method;
    m.prio = prio;
    // There is one peer per node, so only the first handle of the list counts; an empty list also
    // means that peer.
    m.peer = handles && count ? handles[0] : kPeer;
    m.param = param;
    m_mcasts[h] = m;
    return h;
  }
  void MCastFree(unsigned int mcast) override { m_mcasts.erase(mcast); }
  int MCastSend(unsigned int mcast, unsigned int param, const void *data, unsigned int len, unsigned int,
                unsigned int flags) override {
    auto it = m_mcasts.find(mcast);
    if (it == m_mcasts.end()) return -1;
    MCast &m = it->second;
    // Handles are local to each node, so the target is looked up by the owner's name on the far
    // side. If that side has no such object the target is 0: the message is queued, but its notice
    // finds no object to call.
    const unsigned int target = m_other->ObjectGetByName(m_names[m.owner].c_str());
    auto &q = m_out->queue[m.prio];
    const auto *p = static_cast<const uint8_t *>(data);
    if (flags & 0x2) {
      unsigned int taken = 0;
      // The size is checked again for each block because deliver() fills this same queue. With two
      // free places, a 2500-byte send takes 2048 bytes and returns 0; the caller learns from the
      // stored result that 452 bytes remain.
      while (taken < len && q.size() < m_out->capacity[m.prio]) {
        const unsigned int n = std::min(kBlock, len - taken);
        Msg msg{target, m.method, param, m.param, mcast, std::vector<uint8_t>(p + taken, p + taken + n),
                true};
        deliver(std::move(msg), m.prio);
        taken += n;
      }
      m.result = int(taken);
      // Returning 1 means nothing was taken. The result was already set to 0 above, so mode 1 of
      // MCastGetResult lists the member.
      if (!taken) return 1;
      m.queued += taken;
      dataSends.push_back(taken);
      return 0;
    }
    // Without flag 0x2 the message is taken whole or not at all, whatever its length.
    if (q.size() >= m_out->capacity[m.prio]) {
      m.result = 0;
      return 1;
    }
    deliver(Msg{target, m.method, param, m.param, mcast, std::vector<uint8_t>(p, p + len)}, m.prio);
    m.result = int(len);
    m.queued += len;
    return 0;
  }
  unsigned int MCastSetList(unsigned int, const unsigned int *, unsigned int, unsigned int) override {
    return 0;
  }
  void MCastReset(unsigned int, unsigned int) override {}
  unsigned int MCastEnum(unsigned int mcast, unsigned int) override {
    auto it = m_mcasts.find(mcast);
    if (it == m_mcasts.end()) return 0;
    const unsigned int owner = it->second.owner;
    for (++it; it != m_mcasts.end(); ++it)
      if (it->second.owner == owner) return it->first;
    return 0;
  }
  unsigned int MCastGetList(unsigned int, unsigned int *, unsigned int *) override { return 0; }
  // As the node: mode 0 copies the record of each handle the caller names
  // (zeros for a non-member, the count stays); mode 1 lists the members
  // whose last send did not succeed.
  unsigned int MCastGetResult(unsigned int mcast, unsigned int *handles, PGMCastResult *results,
                              unsigned int *count, unsigned int mode) override {
    auto it = m_mcasts.find(mcast);
    if (it == m_mcasts.end() || mode > 1 || !count || !handles || (mode == 0 && !results)) return 0;
    const MCast &m = it->second;
    const PGMCastResult rec{m.result, 0, m.queued, m.reported};
    if (mode == 1) {
      // A result below 1 counts as not succeeded, which includes a multicast that has not sent
      // yet, as its result starts at 0.
      const bool listed = *count > 0 && m.result < 1;
      if (listed) {
        handles[0] = m.peer;
        if (results) results[0] = rec;
      }
      *count = listed ? 1 : 0;
      return 1;
    }
    for (unsigned int i = 0; i < *count; ++i) results[i] = handles[i] == m.peer ? rec : PGMCastResult{};
    return 1;
  }
  unsigned int MCastGetInfo(unsigned int mcast, unsigned int *owner, unsigned int *method,
                            unsigned int *privId, unsigned int *prio, unsigned int *param) override {
    auto it = m_mcasts.find(mcast);
    if (it == m_mcasts.end()) return 0;
    if (owner) *owner = it->second.owner;
    if (method) *method = it->second.method;
    if (privId) *privId = m_privOf.count(it->second.owner) ? m_privOf[it->second.owner] : 0;
    if (prio) *prio = it->second.prio;
    if (param) *param = it->second.param;
    return 1;
  }
  unsigned int WaiterAlloc(unsigned int key, unsigned int timeoutSec, unsigned int v0,
                           unsigned int v1) override {
    const unsigned int h = 0x400001 + m_nextWaiter++ * 0x10000;
    m_waiters[h] = Waiter{key, timeoutSec, v0, v1};
    return h;
  }
  // Cancels a waiter without a notify and returns its key; 0 means that the handle is unknown or
  // has already expired.
  unsigned int WaiterFree(unsigned int waiter, unsigned int *v0, unsigned int *v1) override {
    auto it = m_waiters.find(waiter);
    if (it == m_waiters.end()) return 0;
    if (v0) *v0 = it->second.v0;
    if (v1) *v1 = it->second.v1;
    const unsigned int key = it->second.key;
    m_waiters.erase(it);
    return key;
  }
  unsigned int WaiterSetTimeout(unsigned int, unsigned int) override { return 0; }
  unsigned int WaiterFind(unsigned int, unsigned int key, unsigned int *v0, unsigned int *v1) override {
    // Several waiters may share a key; the oldest is returned, as handles only grow.
    for (auto &[h, w] : m_waiters)
      if (w.key == key) {
        if (v0) *v0 = w.v0;
        if (v1) *v1 = w.v1;
        return h;
      }
    return 0;
  }
  unsigned int ExtInstAlloc(unsigned int slot, const char *path, const char *option, unsigned int value,
                            unsigned int instValue, unsigned int) override {
    if (slot >= 16 || !m_exts[slot]) return 0;
    const unsigned int h = 0x500001 + m_nextInst++ * 0x10000;
    void *inst = nullptr;
    // The extension gets its handle before the instance is recorded. A worker thread may therefore
    // post a result at once; it waits in m_extResults until a round looks the instance up, by
    // which time the entry exists.
    if (!m_exts[slot]->OnOpen(&inst, path, option, value, h, 0) || !inst) return 0;
    m_insts[h] = Inst{m_exts[slot], inst, instValue};
    return h;
  }
  void ExtInstFree(unsigned int inst, unsigned int v0, unsigned int v1) override {
    auto it = m_insts.find(inst);
    if (it == m_insts.end()) return;
    // The entry is removed only after OnClose returns. Results that a worker posted up to then
    // find no instance in the next round and are dropped.
    it->second.ext->OnClose(it->second.inst, v0, v1);
    m_insts.erase(it);
  }
  int ExtInstWrite(unsigned int inst, unsigned int value, void *data, unsigned int *len,
                   uint64_t offset) override {
    auto it = m_insts.find(inst);
    return it == m_insts.end() ? 0 : it->second.ext->OnWrite(it->second.inst, value, data, len, offset);
  }
  int ExtInstRead(unsigned int inst, unsigned int value, void *data, unsigned int *len,
                  uint64_t offset) override {
    auto it = m_insts.find(inst);
    return it == m_insts.end() ? 0 : it->second.ext->OnRead(it->second.inst, value, data, len, offset);
  }
  int ExtInstCtrl(unsigned int inst, unsigned int value, void *data, unsigned int *len,
                  uint64_t offset) override {
    auto it = m_insts.find(inst);
    // Control calls arrive at the extension as OnStatus; an unknown instance gives 0, as for read
    // and write.
    return it == m_insts.end() ? 0 : it->second.ext->OnStatus(it->second.inst, value, data, len, offset);
  }
  unsigned int ObjectSetName(unsigned int, const char *) override { return 0; }
  unsigned int ObjPeerSetID(unsigned int, unsigned int, unsigned int) override { return 0; }
  void ObjPeerCleanID(unsigned int, unsigned int) override {}
  unsigned int ObjectHandle(const PGNodeObject *) override { return 0; }
  unsigned int ObjPeerListClear(PGNodeObject *) override { return 0; }
  unsigned int ObjChildEnum(const PGNodeObject *) override { return 0; }
  unsigned int ObjectNotifyUnit(const PGNodeObject *, unsigned int) override { return 0; }
  void GroupPeerStatus(unsigned int, unsigned int) override {}
  void GroupPeerSync(unsigned int, unsigned int) override {}
  unsigned int PeerCleanID(unsigned int, unsigned int) override { return 0; }
  void ObjPeerSync(unsigned int, unsigned int, unsigned int) override {}

 private:
  // Both byte counts are running totals over all sends: queued grows when the link takes data,
  // reported when the far side has received it. They meet once everything is taken, unless
  // messages were dropped.
  struct MCast {
    unsigned int owner = 0, method = 0, prio = 0, peer = 0, param = 0;
    int result = 0;  // the last send's, as the node keeps it per member
    uint64_t queued = 0, reported = 0;
  };
  struct Waiter {
    unsigned int key, timeout, v0, v1;
  };
  // The instValue is the class's own value from ExtInstAlloc, handed back with each result so that
  // it can tell whose it is.
  struct Inst {
    IPGExt *ext;
    void *inst;
    unsigned int instValue;
  };

  void name(unsigned int handle, const std::string &n) { m_names[handle] = n; }

  // A priority above 3 picks the first queue that holds something, counting up from 0, or null if
  // all are empty. A fixed priority may return an empty queue, so callers have to test for both.
  std::deque<Msg> *queueOf(unsigned int prio) {
    if (prio <= 3) return &m_in->queue[prio];
    for (auto &q : m_in->queue)
      if (!q.empty()) return &q;
    return nullptr;
  }

  // The far side's session confirms a message once it was taken here.
  void acknowledge(const Msg &m) {
    FakeFileNode *o = m_other;
    // Copied because the receiver pops the message right after this call, long before the event
    // runs.
    const unsigned int mcast = m.mcast, len = unsigned(m.data.size()), method = m.method;
    o->m_events.push_back([o, mcast, len, method] {
      auto it = o->m_mcasts.find(mcast);
      // The sender may have freed the multicast while the message was under way.
      if (it == o->m_mcasts.end()) return;
      it->second.reported += len;
      // A local copy is passed, since the class may free the multicast inside OnSendResult and the
      // map entry would vanish with it.
      const PGMCastResult rec{it->second.result, 0, it->second.queued, it->second.reported};
      const unsigned int owner = it->second.owner;
      if (!o->m_privOf.count(owner)) return;
      o->cls.OnSendResult(o->priv(owner), 0, &rec, mcast, kPeer);
      // The second call, with no record and peer 0, asks whether the multicast is finished; a
      // nonzero answer removes it. The count is checked again because the first call may already
      // have freed it.
      if (method != 0 && o->m_mcasts.count(mcast) &&
          o->cls.OnSendResult(o->priv(owner), 0, nullptr, mcast, 0))
        o->m_mcasts.erase(mcast);
    });
  }

  FakeFileNode *m_other = nullptr;
  Link *m_out = nullptr;
  Link *m_in = nullptr;
  IPGExt *m_exts[16] = {};
  std::map<unsigned int, std::string> m_names;
  std::map<unsigned int, unsigned int> m_privOf;
  std::map<unsigned int, MCast> m_mcasts;
  std::map<unsigned int, Waiter> m_waiters;
  std::map<unsigned int, Inst> m_insts;
  std::map<unsigned int, unsigned int> m_disp;
  std::deque<std::tuple<unsigned int, unsigned int, unsigned int, unsigned int>> m_notifies;
  std::deque<std::function<void()>> m_events;
  // Guards m_extResults alone.
  std::mutex m_extMutex;
  std::deque<std::tuple<unsigned int, unsigned int, unsigned int>> m_extResults;
  unsigned int m_second = 0;
  unsigned int m_nextMcast = 0, m_nextWaiter = 0, m_nextInst = 0;
};

// Two nodes joined both ways.
struct FakePair {
  // The names cross over: each node is constructed with the name of its peer, so a knows "B" and b
  // knows "A".
  FakePair() : a("B"), b("A") {
    a.join(&b, &ab, &ba);
    b.join(&a, &ba, &ab);
  }
  // Runs rounds until pred holds; between idle rounds waits a little for
  // extension results from other threads. False after 20 s.
  bool pumpUntil(const std::function<bool()> &pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      // Both rounds are run into variables so that activity in a does not skip b. What a sends is
      // seen by b in the same turn, while b's acknowledgements wait for a's next one.
      const bool ranA = a.round();
      const bool ranB = b.round();
      const bool any = ranA || ranB;
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The predicate gets a last look, as the final round may have fulfilled it just as the time
    // ran out.
    return pred();
  }
  // The links are declared before the nodes and so outlive them, since each node cleans its class
  // while being destroyed and may still reach its queues.
  Link ab, ba;
  FakeFileNode a, b;
};

}  // namespace filetest
