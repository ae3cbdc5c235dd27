/*
 * Adapts the node to the two interfaces its modules call, so that a module works with handles and
 * interface calls instead of the node class. A call takes one of three paths: it reads a value the
 * node already holds, goes straight to the node's object, group or multicast part, or is forwarded
 * to a node method. The adapters keep no state beyond the node pointer, so what one call changes
 * is visible to the next through either adapter. Results for extension instances enter through
 * ExtResultPost, which both adapters forward to the same node method.
 */
#pragma once
// The node's service objects: CPGNodeClassProc (IPGClassProc, handed to class
// modules) and CPGNodeExtProc (IPGExtProc, handed to extension modules). Both
// only carry the node; every operation runs on the caller's thread without
// taking the section lock (the node holds it whenever it calls a module),
// except ExtResultPost, which takes only the extension-result lock.

#include "tunnel/node/CPGNode.h"

// Most methods name their target by handle, while a few near the end take a PGNodeObject pointer
// and use ObjectHandle or ObjChildEnum to tie it back to the object table. Nearly all parameters
// are plain unsigned ints, so the compiler does not catch swapped arguments; check the order at
// each call.
class CPGNodeClassProc final : public IPGClassProc {
 public:
  // The pointer is stored unchecked and dereferenced by nearly every method, so it must not be
  // null.
  explicit CPGNodeClassProc(CPGNode *node) : n(node) {}

  // Reads the node's stored count, not a clock, so repeated calls give the same value until the
  // node updates the field. GetTickStamp and GetSecond work the same way.
  unsigned int GetTickCount() override { return n->m_tickCount; }
  unsigned int GetTickStamp() override { return n->m_tickStamp; }
  unsigned int GetSecond() override { return n->m_second; }
  // Hands out one word of the node's configuration array, picked by a fixed index; the caller
  // cannot choose another word.
  unsigned int GetNodeOption() override { return n->m_word[kPGNodeCfgWordLoginOption]; }
  unsigned int ClassTimerSet(unsigned int slot, unsigned int seconds) override {
    return n->classTimerSet(slot, seconds);
  }
  unsigned int ClassFind(const char *name) override { return n->classFind(name); }
  unsigned int GetPeerMax() override { return n->peerMax(); }
  // Goes through m_peer without a null test, so a module may ask only while the node has its peer
  // part set.
  unsigned int GetSelfObject() override { return n->m_peer->SelfObject(); }
  unsigned int PeerGetStatus(unsigned int object) override;
  unsigned int PeerGetAddr(unsigned int object, PGAddr *addr) override;
  unsigned int PeerGetStampOffset(unsigned int object, unsigned int value) override;
  void PeerActive(unsigned int object) override;
  int Send(unsigned int peer, unsigned int *prio, unsigned int object, unsigned int method,
           unsigned int param, unsigned int value, unsigned int *word, const void *data, unsigned int len,
           unsigned int option) override {
    // The signed result is passed back untouched, so a negative value reaches the module as it is.
    // PeerReceive does the same.
    return n->peerSend(peer, prio, object, method, param, value, word, data, len, option);
  }
  int PeerReceive(unsigned int peer, unsigned int *prio, unsigned int *object, unsigned int *method,
                  unsigned int *param, unsigned int *value, unsigned int *word, void *buf, unsigned int size,
                  unsigned int filter, unsigned int flags) override {
    return n->peerReceive(peer, prio, object, method, param, value, word, buf, size, filter, flags);
  }
  int SendQueueFree(unsigned int peer, unsigned int prio) override;
  int ReceiveCheck(unsigned int peer, unsigned int *prio, unsigned int match0, unsigned int match1) override;
  int SendQueueStat(unsigned int peer, unsigned int prio, unsigned int *freeCount,
                    unsigned int *pendCount) override;
  int RecvQueueStat(unsigned int peer, unsigned int prio, unsigned int *freeCount,
                    unsigned int *pendCount) override;
  int SendDropByHandle(unsigned int peer, unsigned int prio, unsigned int handle) override;
  unsigned int PeerDigestMake(unsigned int peer, const char *text, unsigned int len, unsigned char *digest,
                              unsigned int *size) override;
  unsigned int PeerDigestCheck(unsigned int peer, const char *text, unsigned int len,
                               const unsigned char *digest, unsigned int size) override;
  unsigned int GroupMemberList(unsigned int group, unsigned int *handles, unsigned int *count) override;
  unsigned int GroupMemberNear(unsigned int group, unsigned int *handles, unsigned int count) override;
  unsigned int GroupMemberIsNear(unsigned int group, unsigned int peer, unsigned int nth) override;
  unsigned int GroupOptionGet(unsigned int group) override;
  unsigned int ObjectAdd(const char *name, unsigned int classIndex, unsigned int group, unsigned int flags,
                         IPGNodeProc *objProc) override {
    return n->objectAdd(name, classIndex, group, flags, objProc);
  }
  void ObjectDelete(unsigned int object) override { n->objectDelete(object); }
  unsigned int ObjectDispSet(unsigned int object, unsigned int bits) override {
    return n->objectDispSet(object, bits);
  }
  unsigned int ObjectSync(unsigned int object, unsigned int peer, unsigned int action) override {
    return n->objectSync(object, peer, action);
  }
  unsigned int ObjectNotify(unsigned int object, unsigned int kind, unsigned int param0,
                            unsigned int param1) override {
    return n->objectNotify(object, kind, param0, param1);
  }
  // Turns the lookup's pointer into 1 or 0. The answer describes this moment only; once the
  // section lock is released, another thread may delete the object, so look it up again rather
  // than keep the result.
  unsigned int ObjectIsValid(unsigned int object) override { return n->objGet(object) ? 1 : 0; }
  // Asks the object table directly, while ObjectSetName goes through the node; a name changed by
  // any other route must still leave the table's lookup in step.
  unsigned int ObjectGetByName(const char *name) override { return n->m_objects.Find(name); }
  unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) override {
    return n->objectGetName(object, buf, size);
  }
  unsigned int ObjPeerIsSync(unsigned int object, unsigned int peer, unsigned int *sync) override {
    return n->objPeerIsSync(object, peer, sync);
  }
  unsigned int ObjectGetInfo(unsigned int object, unsigned int *classIndex, unsigned int *group,
                             unsigned int *privId, unsigned int *mcast) override;
  unsigned int ObjectSetParam(unsigned int object, unsigned int index, unsigned int value) override;
  unsigned int ObjectGetParam(unsigned int object, unsigned int index, unsigned int *value) override;
  unsigned int ObjMCastClean(unsigned int object) override;
  unsigned int ObjPeerListAlloc(unsigned int object) override { return n->objPeerListAlloc(object); }
  unsigned int ObjPeerGetID(unsigned int object, unsigned int peer) override;
  unsigned int ObjectRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                             unsigned int handle) override {
    return n->objectRequest(object, method, data, len, handle);
  }
  // Takes what ObjectRequest takes plus a parameter and a text flag.
  unsigned int ObjExtRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                             unsigned int handle, unsigned int param, unsigned int textFlag) override {
    return n->objExtRequest(object, method, data, len, handle, param, textFlag);
  }
  // Differs from ObjectReply in what follows len: here a parameter and a text flag, there the
  // request handle. Both are unsigned, so a handle passed here by mistake compiles and is sent on
  // as the parameter.
  unsigned int ObjReply(unsigned int object, unsigned int errCode, const void *data, unsigned int len,
                        unsigned int param, unsigned int textFlag) override {
    return n->objReply(object, errCode, data, len, param, textFlag);
  }
  unsigned int ObjectReply(unsigned int object, unsigned int errCode, const void *data, unsigned int len,
                           unsigned int handle) override {
    return n->objectReply(object, errCode, data, len, handle);
  }
  // Touches no node state and answers 0 for every call; it is here because the interface declares
  // it.
  unsigned int Unnamed() override { return 0; }
  unsigned int MCastAlloc(unsigned int owner, unsigned int method, unsigned int prio,
                          const unsigned int *handles, unsigned int count, unsigned int mode,
                          unsigned int timeoutSec, unsigned int param) override {
    // Goes through the node rather than straight to m_mcast, because the member list is built from
    // objects and groups, which the multicast part does not know.
    return n->mcastAlloc(owner, method, prio, handles, count, mode, timeoutSec, param);
  }
  // Frees the unit directly in the multicast part, which also takes it off its owner's, the
  // pending and the allocated list. A handle that finds no unit is ignored.
  void MCastFree(unsigned int mcast) override { n->m_mcast.Free(mcast); }
  int MCastSend(unsigned int mcast, unsigned int param, const void *data, unsigned int len,
                unsigned int single, unsigned int flags) override {
    return n->mcastSend(mcast, param, data, len, single, flags);
  }
  unsigned int MCastSetList(unsigned int mcast, const unsigned int *handles, unsigned int count,
                            unsigned int zero) override {
    // A nonzero last argument is refused with 0 before the node is called, so the member list
    // stays as it was.
    return zero ? 0 : n->mcastSetList(mcast, handles, count);
  }
  void MCastReset(unsigned int mcast, unsigned int zero) override {
    // A nonzero last argument makes this a no-op, and with no return value the caller cannot tell.
    // Otherwise the results are zeroed and the unit stops being pending, but it keeps its members
    // and stays allocated.
    if (!zero) n->m_mcast.Reset(mcast);
  }
  unsigned int MCastEnum(unsigned int mcast, unsigned int forward) override {
    // Steps to the neighbour on the owner's multicast list: the next unit for a nonzero forward,
    // the previous one for 0. Both ends of the list give 0, as does a bad handle.
    return n->m_mcast.Enum(mcast, forward);
  }
  unsigned int MCastGetList(unsigned int mcast, unsigned int *handles, unsigned int *count) override {
    return n->m_mcast.GetList(mcast, handles, count);
  }
  // The direction of handles depends on mode: in mode 0 the caller fills it with the members to
  // ask about, in mode 1 it is overwritten with the members found.
  unsigned int MCastGetResult(unsigned int mcast, unsigned int *handles, PGMCastResult *results,
                              unsigned int *count, unsigned int mode) override {
    return n->m_mcast.GetResult(mcast, handles, results, count, mode);
  }
  unsigned int MCastGetInfo(unsigned int mcast, unsigned int *owner, unsigned int *method,
                            unsigned int *privId, unsigned int *prio, unsigned int *param) override {
    return n->mcastGetInfo(mcast, owner, method, privId, prio, param);
  }
  // A key of 0 is refused, which lets WaiterFree use 0 as its failure value and WaiterFind use it
  // to match any key.
  unsigned int WaiterAlloc(unsigned int key, unsigned int timeoutSec, unsigned int value0,
                           unsigned int value1) override {
    return n->m_mcast.WaiterAlloc(key, timeoutSec, value0, value1);
  }
  unsigned int WaiterFree(unsigned int waiter, unsigned int *value0, unsigned int *value1) override {
    return n->m_mcast.WaiterFree(waiter, value0, value1);
  }
  // Changes the limit but not the steps already counted, so the new time-out runs from the
  // allocation. With 25 steps gone, setting 2 seconds gives a limit of 20 and the waiter expires
  // on its next step.
  unsigned int WaiterSetTimeout(unsigned int waiter, unsigned int seconds) override {
    return n->m_mcast.WaiterSetTimeout(waiter, seconds);
  }
  // To visit all waiters, start with handle 0 and pass each returned handle back in. A handle
  // freed on the way restarts the walk from the first waiter, so fetch the next one before freeing
  // the current one.
  unsigned int WaiterFind(unsigned int waiter, unsigned int key, unsigned int *value0,
                          unsigned int *value1) override {
    return n->m_mcast.WaiterFind(waiter, key, value0, value1);
  }
  unsigned int ExtInstAlloc(unsigned int slot, const char *path, const char *option, unsigned int value,
                            unsigned int instValue, unsigned int classIndex) override {
    return n->extInstAlloc(slot, path, option, value, instValue, classIndex);
  }
  void ExtInstFree(unsigned int inst, unsigned int value0, unsigned int value1) override {
    n->extInstFree(inst, value0, value1);
  }
  // Write, Read and Ctrl share one node call and differ only in the ExtOp they pass, so a change
  // to extInstCall affects all three. The length goes by pointer, which lets the callee change it.
  int ExtInstWrite(unsigned int inst, unsigned int value, void *data, unsigned int *len,
                   uint64_t offset) override {
    return n->extInstCall(CPGNode::ExtOp::Write, inst, value, data, len, offset);
  }
  int ExtInstRead(unsigned int inst, unsigned int value, void *data, unsigned int *len,
                  uint64_t offset) override {
    return n->extInstCall(CPGNode::ExtOp::Read, inst, value, data, len, offset);
  }
  int ExtInstCtrl(unsigned int inst, unsigned int value, void *data, unsigned int *len,
                  uint64_t offset) override {
    return n->extInstCall(CPGNode::ExtOp::Ctrl, inst, value, data, len, offset);
  }
  // Only the pointer value of ptr is passed on here, so what it points to has to stay valid until
  // the result has been delivered.
  unsigned int ExtResultPost(unsigned int inst, unsigned int value0, unsigned int value1,
                             void *ptr) override {
    return n->extResultPost(inst, value0, value1, ptr);
  }

  unsigned int ObjectSetName(unsigned int object, const char *name) override {
    return n->objectSetName(object, name);
  }
  // The id comes before the peer here, while ObjPeerGetID and ObjPeerCleanID take the peer right
  // after the object.
  unsigned int ObjPeerSetID(unsigned int object, unsigned int id, unsigned int peer) override {
    return n->objPeerSetID(object, id, peer);
  }
  void ObjPeerCleanID(unsigned int object, unsigned int peer) override { n->objPeerCleanID(object, peer); }
  unsigned int ObjectHandle(const PGNodeObject *unit) override { return n->m_objects.HandleOfUnit(unit); }
  unsigned int ObjPeerListClear(PGNodeObject *unit) override;
  // Enumerates nothing: it only tests whether the pointer is a unit of the object table and
  // answers 1 or 0.
  unsigned int ObjChildEnum(const PGNodeObject *unit) override { return n->m_objects.Contains(unit) ? 1 : 0; }
  unsigned int ObjectNotifyUnit(const PGNodeObject *unit, unsigned int value) override;
  void GroupPeerStatus(unsigned int peer, unsigned int value) override {
    // The third argument is fixed at 0, so a module cannot set it through this interface.
    n->m_group->MemberPeerChange(peer, value, 0);
  }
  void GroupPeerSync(unsigned int peer, unsigned int value) override {
    n->m_group->PeerObjectSync(peer, value);
  }
  unsigned int PeerCleanID(unsigned int peer, unsigned int id) override { return n->peerCleanID(peer, id); }
  void ObjPeerSync(unsigned int object, unsigned int value0, unsigned int value1) override;

 private:
  // Borrowed, not owned: nothing here deletes it, so the node must outlive this adapter.
  CPGNode *n;
};

// Gives extension modules just two calls. ExtResultDeliver is offered here and not to class
// modules; it takes no section lock itself, so unlike ExtResultPost it is not for a module's own
// threads.
class CPGNodeExtProc final : public IPGExtProc {
 public:
  explicit CPGNodeExtProc(CPGNode *node) : n(node) {}
  unsigned int ExtResultPost(unsigned int inst, unsigned int value0, unsigned int value1,
                             void *ptr) override {
    return n->extResultPost(inst, value0, value1, ptr);
  }
  unsigned int ExtResultDeliver(unsigned int inst, unsigned int value0, unsigned int value1,
                                void *ptr) override {
    return n->extResultDeliver(inst, value0, value1, ptr);
  }

 private:
  // Borrowed in the same way as the class adapter's pointer.
  CPGNode *n;
};
