// The group class's messages, requests, reports and pending work.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CPGOMLParser.h"
#include "IPGClass.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassGroup.h"

namespace {

// Tells other peers who is in a group and acts on what they tell it, using four messages: join or
// leave request, member list, single update and named peer notice. OnReceive hands an incoming
// message to its recv method, which may change the ring, sync the attached objects, pass the news
// on through the send methods and report to the application. Group options and member value bits
// decide who hears what. A refused send can leave a mark on the group or member, and retryPending,
// run from OnTimer and OnSendResult, tries it again. A departure has to be announced while the
// member is still in the ring.
constexpr unsigned int kMethodRefRequest = 0;
constexpr unsigned int kMethodRefReply = 1;
constexpr unsigned int kMethodRefUpdate = 2;
constexpr unsigned int kMethodPeerNotice = 3;
// The handle of extension request 34 (named peer) to the application.
constexpr unsigned int kNamedPeerHandle = 0x220000;
// Seconds between sync reports of a group object its reference peer has
// not recorded.
constexpr unsigned int kRefSyncPeriod = 5;
// A near-mode reference reply lists at most this many members.
constexpr size_t kNearReplyMax = 64;
// Counts the ending zero, so a name holds at most 127 characters and fits the char arrays of this
// size below.
constexpr unsigned int kMsgNameMax = 128;
constexpr unsigned int kHead = 16;

// High byte first: 300 is stored as 1, 44, and be16 gives back 1 * 256 + 44.
void putBe16(uint8_t *p, unsigned int v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
unsigned int be16(const uint8_t *p) {
  return (unsigned(p[0]) << 8) | p[1];
}

// A member name read from a message: non-empty, under 128 characters.
bool readName(const uint8_t *d, unsigned int n, std::string *name, unsigned int *used) {
  // On success `used` is the size of the whole field, by which recvRefReply steps to its next
  // entry.
  unsigned int len = 0;
  const char *t = pgStrFieldRead(d, n, used, &len);
  // A zero inside the counted text would make two different names one peer.
  if (!t || len == 0 || len >= kMsgNameMax || std::memchr(t, 0, len)) return false;
  name->assign(t, len);
  return true;
}

}  // namespace

// False means "try again later" to the callers: no peer, no multicast handle, or a positive result
// from MCastSend. A negative result returns true and so is not retried. The handle is freed here
// on any non-zero result.
bool CPGClassGroup::sendTo(Group &g, unsigned int peer, unsigned int method, const uint8_t *data,
                           unsigned int len) {
  if (!peer) return false;
  const unsigned int mc = m_proc->MCastAlloc(g.object, method, 0, &peer, 1, 0, 3, 0);
  if (!mc) return false;
  const int r = m_proc->MCastSend(mc, 0, data, len, 0, 0);
  if (r != 0) m_proc->MCastFree(mc);
  return r <= 0;
}

bool CPGClassGroup::sendRefRequest(Group &g, unsigned int action) {
  uint8_t b[kHead] = {};
  // Byte 0 is 1 to join and 0 to leave; the rest of the head stays zero.
  b[0] = uint8_t(action);
  trace(g, "CPGClassGroup::SendRefRequest, uPrivID=%u", indexOf(g));
  return sendTo(g, g.refPeer, kMethodRefRequest, b, sizeof b);
}

bool CPGClassGroup::sendRefReply(Group &g, const Member &to) {
  // Nothing is owed in these cases, so true is returned and retryPending clears replyOwed.
  if (!(g.options & kOptRefServer) || (to.value & kValQuiet)) return true;
  // The members listed, in order.
  std::vector<int> list;
  if (g.options & kOptSpecialOnly) {
    for (size_t i = 0; i < g.ring.size(); ++i) {
      if (g.ring[i].value & kValAnnounced) list.push_back(int(i));
    }
  } else if ((g.options & kOptNear) && !(to.value & kValAll)) {
    // A near-mode member gets only its own window, then the announced members from outside it, and
    // itself last. A member with kValAll skips this branch and gets the full list.
    const int centre = findByName(g, to.name);
    list = walkOrder(window(g, centre, nearN(g), kValAnnounced | kValHidden), nearN(g));
    for (size_t i = 0; i < g.ring.size() && list.size() < kNearReplyMax; ++i) {
      if (int(i) != centre && (g.ring[i].value & kValAnnounced)) list.push_back(int(i));
    }
    list.push_back(centre);
  } else {
    for (size_t i = 0; i < g.ring.size(); ++i) {
      if (!(g.ring[i].value & kValHidden)) list.push_back(int(i));
    }
  }
  const unsigned int size = unsigned(m_work.size());
  unsigned int off = kHead, count = 0;
  // Only the head needs clearing, because m_work is shared by all groups and still holds earlier
  // messages; each entry writes its own bytes.
  std::fill(m_work.begin(), m_work.begin() + kHead, 0);
  for (int pos : list) {
    const Member &m = g.ring[size_t(pos)];
    // An entry is a value byte, three zero bytes and the name field. When the buffer is full the
    // list is cut short rather than refused, which is why the count is written after the loop.
    if (size - off <= 4) break;
    m_work[off] = uint8_t(m.value);
    m_work[off + 1] = m_work[off + 2] = m_work[off + 3] = 0;
    const unsigned int used = pgStrFieldWrite(&m_work[off + 4], size - off - 4, m.name.c_str());
    if (!used) break;
    off += 4 + used;
    ++count;
  }
  putBe16(m_work.data(), count);
  trace(g, "CPGClassGroup::SendRefReply, uPrivID=%u", indexOf(g));
  return sendTo(g, to.peer, kMethodRefReply, m_work.data(), off);
}

// One update to `to` about `about`; true when sent or not owed at all.
bool CPGClassGroup::sendUpdate(Group &g, Member &to, const Member &about, unsigned int action) {
  // True covers "not owed" as well as "sent", so that a caller does not queue an update the
  // options or value bits rule out.
  if (!(g.options & (kOptRefServer | kOptUpdateAny)) || (to.value & kValQuiet) || (about.value & kValHidden))
    return true;
  if ((g.options & kOptSpecialOnly) && !(about.value & kValAnnounced) && !(to.value & kValAll)) return true;
  if (!to.peer || to.peer == m_self) return true;
  uint8_t b[kHead + 4 + kMsgNameMax + 4] = {};
  b[0] = uint8_t(action);
  b[1] = uint8_t(about.value);
  trace(g, "CPGClassGroup::SendUpdate, uPrivID=%u, SendPeer=%s, SendPeerID=%u, UpdatePeer=%s", indexOf(g),
        to.name.c_str(), to.peer, about.name.c_str());
  // The message is the 16-byte head, with the action in byte 0 and the value in byte 1, followed
  // by the name field.
  const unsigned int used = pgStrFieldWrite(b + kHead, sizeof b - kHead, about.name.c_str());
  if (used && sendTo(g, to.peer, kMethodRefUpdate, b, kHead + used)) return true;
  // Queued under the peer handle, not a ring position, since positions shift as members come and
  // go. retryPending looks the member up again by that handle.
  if (about.peer) to.updates.emplace_back(about.peer, action);
  return false;
}

bool CPGClassGroup::sendUpdateTo(Group &g, const std::string &to, const std::string &about,
                                 unsigned int action) {
  const int t = findByName(g, to), a = findByName(g, about);
  if (t < 0 || a < 0) return true;
  // A copy, so that `about` does not alias the member whose update queue sendUpdate may extend.
  const Member aboutCopy = g.ring[size_t(a)];
  return sendUpdate(g, g.ring[size_t(t)], aboutCopy, action);
}

// Announces member `name` to the other members (SendUpdateSimple).
void CPGClassGroup::announce(Group &g, const std::string &name, unsigned int action) {
  if (!(g.options & (kOptRefServer | kOptUpdateAny))) return;
  // The member has to be in the ring for this lookup, so a removal calls announce first and
  // memberFree afterwards.
  const int pos = findByName(g, name);
  if (pos < 0 || (g.ring[size_t(pos)].value & kValHidden)) return;
  const Member about = g.ring[size_t(pos)];
  const unsigned int id = indexOf(g);
  // The result of sendUpdate can be dropped here, because a failed update is queued on `m` by
  // sendUpdate itself.
  auto tell = [&](Member &m) {
    pgLogPrint(2, "CPGClassGroup::SendUpdateSimple, uPrivID=%u, SendPeer=%s, SendPeerID=%u, UpdatePeer=%s",
               id, m.name.c_str(), m.peer, name.c_str());
    sendUpdate(g, m, about, action);
  };
  if (g.options & kOptSpecialOnly) {
    for (Member &m : g.ring) {
      if (m.name != name && (m.value & kValAll)) tell(m);
    }
    return;
  }
  // Outside near mode, or when the member itself has kValAnnounced, the news goes to all the
  // others that are not quiet.
  if (!(g.options & kOptNear) || (about.value & kValAnnounced)) {
    for (Member &m : g.ring) {
      if (m.name != name && !(m.value & kValQuiet)) tell(m);
    }
    return;
  }
  // An ordinary near-mode member is news only to its window and to members with kValAll.
  // announceNear skips the kValAll ones, so the loop after it tells nobody twice.
  announceNear(g, name, action);
  for (Member &m : g.ring) {
    if (m.name != name && (m.value & kValAll)) tell(m);
  }
}

// Near mode: member X is announced to the members of its window. Slots run
// in ring order: 0 .. n/2 - 1 before X (the farthest first), n/2 .. n - 1
// after it. For V in slot i, W in slot i + n/2 (V before X) or i - n/2 (V
// after X) is the member at the far edge of V's window on X's side: X
// pushes it out of V's window when it comes, and lets it back when it goes.
void CPGClassGroup::announceNear(Group &g, const std::string &name, unsigned int action) {
  constexpr unsigned int kSkip = kValAll | kValAnnounced | kValQuiet | kValHidden;
  const int pos = findByName(g, name);
  const unsigned int n = nearN(g), h = n / 2;
  if (pos < 0 || n < 2) return;
  const Window w = window(g, pos, n, kSkip);
  // With n = 6 and h = 3, slots 0 to 2 lie before X and 3 to 5 after it. -1 marks a slot the ring
  // is too small to fill.
  std::vector<int> slots(n, -1);
  for (size_t j = 0; j < w.before.size() && j < h; ++j) slots[h - 1 - j] = w.before[j];
  for (size_t j = 0; j < w.after.size() && h + j < n; ++j) slots[h + j] = w.after[j];
  std::vector<std::pair<std::string, std::string>> edges;  // (V, W or empty)
  for (unsigned int i = 0; i < n; ++i) {
    if (slots[i] < 0) continue;
    // With n = 6, the member in slot 0 sees slots 1, 2 and 3 ahead of it while X is away; X takes
    // one of those places, so slot 3 drops out. Likewise slot 4 loses slot 1.
    const int wSlot = i < h ? int(i + h) : int(i - h);
    const int wPos = wSlot < int(n) ? slots[size_t(wSlot)] : -1;
    std::string far;
    // In a small ring W can still be in V's window by another way round, and then V must not be
    // told that it left. The test runs with X in the ring, both when X comes and when it goes.
    if (wPos >= 0 && wPos != slots[i] && !inWindow(g, slots[i], wPos, 2 * h, kSkip))
      far = g.ring[size_t(wPos)].name;
    edges.emplace_back(g.ring[size_t(slots[i])].name, far);
  }
  const unsigned int id = indexOf(g);
  for (const auto &[v, far] : edges) {
    pgLogPrint(2, "CPGClassGroup::SendUpdateSimple, uPrivID=%u, SendPeer=%s, UpdatePeer=%s", id, v.c_str(),
               name.c_str());
    // The removal is sent before the addition in both directions, so V's window does not grow past
    // its size in between.
    if (action) {
      if (!far.empty()) sendUpdateTo(g, v, far, 0);
      sendUpdateTo(g, v, name, 1);
    } else {
      sendUpdateTo(g, v, name, 0);
      if (!far.empty()) sendUpdateTo(g, v, far, 1);
    }
  }
}

// Tells member `name` about the others: with action 1 that they are there,
// with 0 that they are gone.
void CPGClassGroup::tellOthers(Group &g, const std::string &name, unsigned int action) {
  if (!(g.options & (kOptRefServer | kOptUpdateAny))) return;
  const int pos = findByName(g, name);
  // There is nobody to tell without a peer handle, and this node does not message itself.
  if (pos < 0 || !g.ring[size_t(pos)].peer || g.ring[size_t(pos)].peer == m_self) return;
  const Member &x = g.ring[size_t(pos)];
  if (x.value & kValQuiet) return;
  // The names are gathered first and sent afterwards, following the same three choices as
  // sendRefReply: announced only, all but hidden, or the window plus the announced.
  std::vector<std::string> about;
  if (g.options & kOptSpecialOnly) {
    for (const Member &m : g.ring) {
      if (m.value & kValAnnounced) about.push_back(m.name);
    }
  } else if (!(g.options & kOptNear) || (x.value & kValAll)) {
    for (const Member &m : g.ring) {
      if (!(m.value & kValHidden)) about.push_back(m.name);
    }
  } else {
    for (int p : walkOrder(window(g, pos, nearN(g), kValAnnounced | kValHidden), nearN(g)))
      about.push_back(g.ring[size_t(p)].name);
    for (const Member &m : g.ring) {
      if (m.name != name && (m.value & kValAnnounced)) about.push_back(m.name);
    }
  }
  for (const std::string &a : about) {
    // A member is told of itself when it is added, never that it is gone.
    if (a == name && !action) continue;
    sendUpdateTo(g, name, a, action);
  }
}

// A peer notice: the group's named peer name.
bool CPGClassGroup::sendNotice(Group &g, Member &to) {
  if (!to.peer || to.peer == m_self) return true;
  uint8_t b[kHead + 4 + kMsgNameMax + 4] = {};
  const unsigned int used = pgStrFieldWrite(b + kHead, sizeof b - kHead, g.namedName.c_str());
  // The mark follows the outcome, so a later success clears it; retryPending calls this again
  // while it is set.
  to.noticeOwed = !(used && sendTo(g, to.peer, kMethodPeerNotice, b, kHead + used));
  return !to.noticeOwed;
}

// Every member but `except` is sent the peer notice.
void CPGClassGroup::noticeAll(Group &g, unsigned int except) {
  for (Member &m : g.ring) {
    if (m.peer != except) sendNotice(g, m);
  }
}

unsigned int CPGClassGroup::OnSendResult(unsigned int index, unsigned int, const PGMCastResult *result,
                                         unsigned int, unsigned int peer) {
  if (!peer) return 1;
  Group *g = group(index);
  // A send that went through is taken as a sign that there is room again, so owed work is tried at
  // once instead of at the next timer tick.
  if (g && result && result->iResult >= 0) retryPending(*g);
  return 0;
}

int CPGClassGroup::OnReceive(unsigned int index, unsigned int prio, unsigned int method, unsigned int,
                             unsigned int, unsigned int peer) {
  Group *g = group(index);
  if (!g || m_work.size() < 2) return 0;
  m_self = m_proc->GetSelfObject();
  // PeerReceive gets pointers to these, and the switch below uses the method left in `m`, not the
  // argument `method`.
  unsigned int object = 0, m = method, param = 0, value = 0, word = 0, p = prio;
  const int r = m_proc->PeerReceive(peer, &p, &object, &m, &param, &value, &word, m_work.data(),
                                    unsigned(m_work.size()) - 1, 0, 0);
  if (r <= 0) return 0;
  // The message is copied out because the handlers may answer, and sendRefReply builds its list in
  // the same m_work.
  const std::vector<uint8_t> msg(m_work.begin(), m_work.begin() + r);
  switch (m) {
    case kMethodRefRequest:
      recvRefRequest(*g, msg.data(), unsigned(r), peer);
      break;
    case kMethodRefReply:
      if (!param) recvRefReply(*g, msg.data(), unsigned(r), peer);  // a flagged reply is no list
      break;
    case kMethodRefUpdate:
      recvRefUpdate(*g, msg.data(), unsigned(r), peer);
      break;
    case kMethodPeerNotice:
      recvPeerNotice(*g, msg.data(), unsigned(r), peer);
      break;
    default:
      break;
  }
  return 1;
}

void CPGClassGroup::recvRefRequest(Group &g, const uint8_t *d, unsigned int n, unsigned int peer) {
  if (!(g.options & kOptRefServer) || n < kHead) return;
  // The sender's name is taken from its peer object; the message itself supplies only the action.
  char name[kMsgNameMax] = {};
  if (!m_proc->ObjectGetName(peer, name, sizeof name) || !name[0]) return;
  trace(g, "CPGClassGroup::RecvRefRequest, szName=%s, uStatus=%u", name, m_proc->PeerGetStatus(peer));
  Item it{name, peer, 0, true};
  if (d[0]) {
    // Added before the reply and the announcement, since both look the member up in the ring.
    const int pos = memberAdd(g, name, peer, 0, kOriginJoined, nullptr);
    if (pos < 0) return;
    for (PGNodeLink *l = g.attached.pHead; l; l = l->pNext) {
      syncObject(g, m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), peer, 1);
    }
    Member &m = g.ring[size_t(pos)];
    // The mark makes retryPending build the list afresh, so a late reply shows the ring as it is
    // by then.
    if (!sendRefReply(g, m)) m.replyOwed = true;
    announce(g, name, 1);
    const int at = findByName(g, name);
    if (!g.namedName.empty() && at >= 0) sendNotice(g, g.ring[size_t(at)]);
  } else {
    const int pos = findByPeer(g, peer);
    // A member the application added stays until the application removes it; a leave request does
    // not undo that.
    if (pos < 0 || (g.ring[size_t(pos)].origin & kOriginApp)) return;
    // Announced before memberFree, because announce finds the member by name and, in near mode,
    // works out its window.
    announce(g, name, 0);
    memberFree(g, findByPeer(g, peer));
    for (PGNodeLink *l = g.attached.pHead; l; l = l->pNext) {
      m_proc->ObjectSync(m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), peer, 0);
    }
  }
  pgLogPrint(1, "CPGClassGroup::RecvRefRequest, szName=%s, ulAction=%u", name, d[0] ? 1u : 0u);
  trace(g, "CPGClassGroup::RecvRefRequest, szName=%s, ulAction=%u", name, d[0] ? 1u : 0u);
  report(g, {it}, d[0] ? 1 : 0, peer);
}

// A peer notice: the group's named peer, from the reference peer or a
// member; a reference server passes it on to the other members.
void CPGClassGroup::recvPeerNotice(Group &g, const uint8_t *d, unsigned int n, unsigned int peer) {
  if (!(g.options & kOptNamedPeer) || n < 21 || !peer) return;
  // Accepted from the reference peer or from a member in the ring; anyone else is logged and
  // ignored.
  if (peer != g.refPeer && findByPeer(g, peer) < 0) {
    pgLogPrint(2, "CPGClassGroup::RecvPeerNotice, not from the group, uPeer=%u", peer);
    return;
  }
  unsigned int used = 0, len = 0;
  // Unlike readName this accepts an empty name, which clears the named peer.
  const char *t = pgStrFieldRead(d + kHead, n - kHead, &used, &len);
  if (!t || len >= kMsgNameMax || std::memchr(t, 0, len)) return;
  const std::string name(t, len);
  g.namedName = name;
  g.namedPeer = name.empty() ? 0 : m_proc->ObjectGetByName(name.c_str());
  // 0x2 is the bit on which OnDisp notifies the attached objects of the named peer.
  m_proc->ObjectDispSet(g.object, 0x2);
  // The sender is left out, so the notice does not bounce back to it.
  if (g.options & kOptRefServer) noticeAll(g, peer);
  // The application gets either OML text or a zero-padded 128-byte name; the last argument, 1 or
  // 0, tells which.
  if (m_textFlag) {
    CPGStringValue text;
    if (pgOMLFormat(text, "(Peer){%s}", name.c_str()))
      m_proc->ObjExtRequest(g.object, 34, text.Str(), text.Length(), kNamedPeerHandle, peer, 1);
  } else {
    char rec[kMsgNameMax] = {};
    std::memcpy(rec, name.data(), name.size());
    m_proc->ObjExtRequest(g.object, 34, rec, sizeof rec, kNamedPeerHandle, peer, 0);
  }
}

void CPGClassGroup::recvRefReply(Group &g, const uint8_t *d, unsigned int n, unsigned int peer) {
  // A full list counts only when it comes from the group's current reference peer.
  if (n < kHead || peer != g.refPeer || !peer) return;
  const unsigned int count = be16(d);
  // A count above the peer limit drops the whole message before any entry is added.
  if (count > m_proc->GetPeerMax()) return;
  trace(g, "CPGClassGroup::RecvRefReply, uPrivID=%u", indexOf(g));
  std::vector<Item> items;
  unsigned int off = kHead;
  // Stops at the end of the data even if the count promises more. `off` does not pass `n`, so the
  // unsigned difference cannot wrap.
  for (unsigned int i = 0; i < count && n - off > 4; ++i) {
    Item it;
    unsigned int used = 0;
    const uint8_t value = d[off];
    if (!readName(d + off + 4, n - off - 4, &it.name, &used)) break;
    off += 4 + used;
    it.value = value;
    it.peer = peerForName(it.name);
    // A name without a peer, or one the ring refuses, is passed over; it is neither synced nor
    // reported, and the rest of the list goes on.
    if (!it.peer || memberAdd(g, it.name, it.peer, value, kOriginLearned, nullptr) < 0) continue;
    it.report = true;
    items.push_back(std::move(it));
  }
  // A second pass, so that the syncs start only when the whole list is in the ring.
  for (const Item &it : items) {
    if (it.peer == g.refPeer || it.peer == m_self) continue;
    syncAll(g, it.peer, 1);
  }
  report(g, items, 1, peer);
}

void CPGClassGroup::recvRefUpdate(Group &g, const uint8_t *d, unsigned int n, unsigned int peer) {
  std::string name;
  unsigned int used = 0;
  // 21 is the 16-byte head plus at least five bytes of name field.
  if (n < 21 || !readName(d + kHead, n - kHead, &name, &used)) return;
  trace(g, "CPGClassGroup::RecvRefUpdate, uPrivID=%u, pszPeer=%s", indexOf(g), name.c_str());
  const bool fromRef = peer && peer == g.refPeer;
  // Without kOptUpdateAny, an update from a peer other than the reference peer is taken only about
  // a name already in the ring or this node's own name.
  if (!(g.options & kOptUpdateAny) && !fromRef) {
    char self[kMsgNameMax] = {};
    m_proc->ObjectGetName(m_self, self, sizeof self);
    if (findByName(g, name) < 0 && name != self) {
      trace(g, "CPGClassGroup::RecvRefUpdate, Check modify option failed, uPrivID=%u, pszPeer=%s", indexOf(g),
            name.c_str());
      return;
    }
  }
  const unsigned int named = peerForName(name);
  if (!named) return;
  Item it{name, named, d[1], true};
  if (d[0]) {
    if (memberAdd(g, name, named, d[1], kOriginLearned, nullptr) < 0) return;
  } else {
    const int pos = findByName(g, name);
    // As with a leave request, members added by the application are kept.
    if (pos < 0 || (g.ring[size_t(pos)].origin & kOriginApp)) return;
    memberFree(g, pos);
  }
  // Only the reference peer's word changes the object syncs; an update from another peer changes
  // the ring and the report alone.
  if (fromRef && named != peer && named != m_self) syncAll(g, named, d[0] ? 1 : 0);
  report(g, {it}, d[0] ? 1 : 0, peer);
}

unsigned int CPGClassGroup::OnDisp(unsigned int index, unsigned int bits) {
  Group *g = group(index);
  if (!g) return 0;
  // Bit 0x1 syncs each attached object again with each member that has a peer, this node excepted.
  if (bits & 0x1) {
    for (const Member &m : g->ring) {
      if (!m.peer || m.peer == m_self) continue;
      for (PGNodeLink *l = g->attached.pHead; l; l = l->pNext) {
        syncObject(*g, m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), m.peer, 1);
      }
    }
  }
  if (bits & 0x2) {
    for (PGNodeLink *l = g->attached.pHead; l; l = l->pNext) {
      m_proc->ObjectNotify(m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)),
                           kPGNotifyByPeerClass, g->namedPeer, 0);
    }
  }
  return 0;
}

// Kind 1: the group object goes, the reference peer is told. Kind 2 with
// the id set: the peer now knows the group object, so a member group joins
// when that peer is its reference peer, an application-added member of that
// peer learns the others (option 0x10), and the peer hears the named peer.
void CPGClassGroup::OnNotify(unsigned int index, unsigned int kind, unsigned int param0,
                             unsigned int param1) {
  Group *g = group(index);
  if (!g) return;
  if (kind == kPGNotifyDeleting) {
    // The result is not kept: the group object is going, so no later retry is arranged here.
    if (g->refPeer) sendRefRequest(*g, 0);
    return;
  }
  if (kind != kPGNotifyPeerID || !param0) return;
  // Kept for both outcomes, so a zero id also records that the reference peer no longer knows the
  // group object.
  if (param0 == g->refPeer) g->refKnown = param1 != 0;
  if (!param1) return;
  const bool server = (g->options & kOptRefServer) != 0;
  // Bit 0x1 of pending is an owed join, which retryPending sends later.
  if (!server && g->refPeer == param0 && !sendRefRequest(*g, 1)) g->pending |= 0x1;
  const int pos = findByPeer(*g, param0);
  if ((g->options & kOptUpdateAny) && pos >= 0 && (g->ring[size_t(pos)].origin & kOriginApp)) {
    tellOthers(*g, g->ring[size_t(pos)].name, 1);
  }
  // namedSet is true only after the application's own request, so a name learned from a notice is
  // not sent on from here.
  if (!server && g->namedSet && g->namedPeer && (g->refPeer == param0 || !g->refPeer)) {
    const int at = findByPeer(*g, param0);
    if (at >= 0) sendNotice(*g, g->ring[size_t(at)]);
  }
}

void CPGClassGroup::OnTimer(unsigned int second, unsigned int, unsigned int) {
  m_second = second;
  m_self = m_proc->GetSelfObject();  // the login may have made it since
  for (Group &g : m_groups) {
    if (!g.used) continue;
    retryPending(g);
    if (second % kRefSyncPeriod == 0) refSync(g);
  }
}

// Owed join and leave requests, then every member's owed reference reply,
// updates (in order, stopping at the first refused) and object syncs.
void CPGClassGroup::retryPending(Group &g) {
  if ((g.pending & 0x1) && sendRefRequest(g, 1)) g.pending &= ~0x1u;
  if ((g.pending & 0x2) && sendRefRequest(g, 0)) g.pending &= ~0x2u;
  for (size_t i = 0; i < g.ring.size(); ++i) {
    if (g.ring[i].replyOwed) g.ring[i].replyOwed = !sendRefReply(g, g.ring[i]);
    if (g.ring[i].noticeOwed) sendNotice(g, g.ring[i]);
    // Moved out first because sendUpdate appends to this same list when it fails.
    auto updates = std::move(g.ring[i].updates);
    g.ring[i].updates.clear();
    size_t k = 0;
    for (; k < updates.size(); ++k) {
      const int about = findByPeer(g, updates[k].first);
      // An owed "is there" update is pointless once the member has left and is dropped; an owed
      // "is gone" update is still sent.
      if (about < 0 && updates[k].second) continue;
      Member gone;
      gone.peer = updates[k].first;
      char name[kMsgNameMax] = {};
      if (about < 0) {
        // The ring no longer has the name, so it is read from the peer object.
        m_proc->ObjectGetName(gone.peer, name, sizeof name);
        gone.name = name;
      }
      const Member aboutCopy = about >= 0 ? g.ring[size_t(about)] : gone;
      if (!sendUpdate(g, g.ring[i], aboutCopy, updates[k].second)) {
        g.ring[i].updates.pop_back();  // sendUpdate owed it again; keep the original order
        break;
      }
    }
    // What was not sent goes back from the refused update on, so the member hears comings and
    // goings in the order they happened.
    g.ring[i].updates.insert(g.ring[i].updates.end(), updates.begin() + long(k), updates.end());
    auto syncs = std::move(g.ring[i].syncs);
    g.ring[i].syncs.clear();
    for (const auto &[object, action] : syncs) syncObject(g, object, g.ring[i].peer, action);
  }
}
