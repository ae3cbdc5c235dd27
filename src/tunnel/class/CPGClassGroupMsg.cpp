// The group class's messages, requests, reports and pending work.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IPGClass.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassGroup.h"

namespace {

constexpr unsigned int kMethodRefRequest = 0;
constexpr unsigned int kMethodRefReply = 1;
constexpr unsigned int kMethodRefUpdate = 2;
constexpr unsigned int kNameMax = 128;
constexpr unsigned int kEntryBinSize = 132;
constexpr unsigned int kHead = 16;

void putBe16(uint8_t *p, unsigned int v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
unsigned int be16(const uint8_t *p) {
  return (unsigned(p[0]) << 8) | p[1];
}
unsigned int le32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A member name read from a message: non-empty, under 128 characters.
bool readName(const uint8_t *d, unsigned int n, std::string *name, unsigned int *used) {
  unsigned int len = 0;
  const char *t = pgStrFieldRead(d, n, used, &len);
  if (!t || len == 0 || len >= kNameMax) return false;
  name->assign(t, len);
  return true;
}

}  // namespace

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
  b[0] = uint8_t(action);
  return sendTo(g, g.refPeer, kMethodRefRequest, b, sizeof b);
}

bool CPGClassGroup::sendRefReply(Group &g, const Member &to) {
  if (!(g.options & kOptRefServer) || (to.value & kValQuiet)) return true;
  const unsigned int size = unsigned(m_work.size());
  unsigned int off = kHead, count = 0;
  std::fill(m_work.begin(), m_work.begin() + kHead, 0);
  for (const Member &m : g.ring) {
    if (m.value & kValHidden) continue;
    if ((g.options & kOptSpecialOnly) && !(m.value & kValAnnounced)) continue;
    if (size - off <= 4) break;
    m_work[off] = uint8_t(m.value);
    m_work[off + 1] = m_work[off + 2] = m_work[off + 3] = 0;
    const unsigned int used = pgStrFieldWrite(&m_work[off + 4], size - off - 4, m.name.c_str());
    if (!used) break;
    off += 4 + used;
    ++count;
  }
  putBe16(m_work.data(), count);
  return sendTo(g, to.peer, kMethodRefReply, m_work.data(), off);
}

bool CPGClassGroup::sendUpdate(Group &g, Member &to, const Member &about, unsigned int action) {
  if (!(g.options & (kOptRefServer | kOptUpdateAny)) || (to.value & kValQuiet) || (about.value & kValHidden))
    return true;
  if ((g.options & kOptSpecialOnly) && !(about.value & kValAnnounced) && !(to.value & kValAll)) return true;
  uint8_t b[kHead + 4 + kNameMax + 4] = {};
  b[0] = uint8_t(action);
  b[1] = uint8_t(about.value);
  const unsigned int used = pgStrFieldWrite(b + kHead, sizeof b - kHead, about.name.c_str());
  if (used && sendTo(g, to.peer, kMethodRefUpdate, b, kHead + used)) return true;
  if (about.peer) to.updates.emplace_back(about.peer, action);
  return false;
}

// Announces member `name` to every other member.
void CPGClassGroup::announce(Group &g, const std::string &name, unsigned int action) {
  if (!(g.options & (kOptRefServer | kOptUpdateAny))) return;
  const int pos = findByName(g, name);
  if (pos < 0) return;
  const Member about = g.ring[size_t(pos)];
  for (Member &m : g.ring) {
    if (m.name == name || !m.peer || m.peer == m_self) continue;
    sendUpdate(g, m, about, action);
  }
}

// Tells member `name` about every other member.
void CPGClassGroup::tellOthers(Group &g, const std::string &name, unsigned int action) {
  if (!(g.options & (kOptRefServer | kOptUpdateAny))) return;
  const int pos = findByName(g, name);
  if (pos < 0 || !g.ring[size_t(pos)].peer || g.ring[size_t(pos)].peer == m_self) return;
  const std::vector<Member> others = g.ring;
  for (const Member &m : others) {
    const int at = findByName(g, name);
    if (m.name != name) sendUpdate(g, g.ring[size_t(at)], m, action);
  }
}

// Extension request 33: the members that changed and are due for a report.
void CPGClassGroup::report(Group &g, const std::vector<Item> &items, unsigned int action, unsigned int peer) {
  if (!(g.options & kOptReport)) return;
  std::vector<const Item *> due;
  for (const Item &it : items) {
    if (it.report) due.push_back(&it);
  }
  if (due.empty()) return;
  const unsigned int members = memberCount(g);
  if (m_textFlag) {
    std::string t =
        "(MemberNum){" + std::to_string(members) + "}(Action){" + std::to_string(action) + "}(PeerList){";
    for (const Item *it : due) t += "(" + it->name + "){" + std::to_string(it->value & 0xFF) + "}";
    t += "}";
    if (t.size() > 160 * due.size() + 48) return;
    m_proc->ObjExtRequest(g.object, 33, t.c_str(), unsigned(t.size()), 0, peer, 1);
    return;
  }
  std::vector<uint8_t> rec(8 + kEntryBinSize * due.size(), 0);
  const uint32_t num = members;
  const uint16_t act = uint16_t(action), cnt = uint16_t(due.size());
  std::memcpy(&rec[0], &num, 4);
  std::memcpy(&rec[4], &act, 2);
  std::memcpy(&rec[6], &cnt, 2);
  for (size_t i = 0; i < due.size(); ++i) {
    uint8_t *e = &rec[8 + kEntryBinSize * i];
    std::memcpy(e, due[i]->name.data(), std::min<size_t>(due[i]->name.size(), kNameMax - 1));
    const uint32_t v = due[i]->value & 0xFF;
    std::memcpy(e + kNameMax, &v, 4);
  }
  m_proc->ObjExtRequest(g.object, 33, rec.data(), unsigned(rec.size()), 0, peer, 0);
}

unsigned int CPGClassGroup::OnRequest(unsigned int index, unsigned int method, const void *data,
                                      unsigned int len, unsigned int) {
  Group *g = group(index);
  if (!g) return 6;
  const auto *d = static_cast<const uint8_t *>(data);
  if (method == 2) {
    if (!d || len != 260) return 2;
    const unsigned int item = le32(d);
    const char *text = reinterpret_cast<const char *>(d + 4);
    if (!memchr(text, 0, 256)) return 2;
    const unsigned long v = std::strtoul(text, nullptr, 10);
    if (item == 0) {
      unsigned int n = unsigned(std::min<unsigned long>(v, 0xFFFF));
      n = std::max(6u, n + (n & 1));
      g->nearCount = n;
      return 0;
    }
    if (item == 1) {
      if (v > m_work.size()) m_work.resize(std::min<unsigned long>(v, 0x1000000));
      return 0;
    }
    return 2;
  }
  if (method == 32) return memberChange(*g, d, len);
  return 4;
}

// Request 32, binary form: action u16, count u16, entries {name char[128], value u32}.
unsigned int CPGClassGroup::memberChange(Group &g, const uint8_t *d, unsigned int n) {
  if (!d || n < 4) return 2;
  uint16_t action, count;
  std::memcpy(&action, d, 2);
  std::memcpy(&count, d + 2, 2);
  if (n != 4 + kEntryBinSize * count) return 2;
  std::vector<Item> items;
  for (unsigned int i = 0; i < count; ++i) {
    const uint8_t *e = d + 4 + kEntryBinSize * i;
    const char *name = reinterpret_cast<const char *>(e);
    if (!memchr(name, 0, kNameMax) || !name[0]) return 2;
    Item it;
    it.name = name;
    it.value = le32(e + kNameMax);
    items.push_back(std::move(it));
  }
  for (Item &it : items) {
    if (action) {
      it.peer = peerForName(it.name);
      bool isNew = false;
      const int pos = memberAdd(g, it.name, it.peer, it.value, kOriginApp, &isNew);
      if (pos < 0) continue;
      if (isNew) {
        announce(g, it.name, 1);
        tellOthers(g, it.name, 1);
        syncAll(g, it.peer, 1);
      }
      Member &m = g.ring[size_t(findByName(g, it.name))];
      it.report = m_second < 3 || m_second - m.lastReport > 1 || isNew;
      if (it.report) m.lastReport = m_second;
    } else {
      const int pos = findByName(g, it.name);
      if (pos < 0) continue;
      it.peer = g.ring[size_t(pos)].peer;
      announce(g, it.name, 0);
      tellOthers(g, it.name, 0);
      syncAll(g, it.peer, 0);
      memberFree(g, findByName(g, it.name));
      it.report = true;
    }
  }
  report(g, items, action ? 1 : 0, 0);
  return 0;
}

unsigned int CPGClassGroup::OnExtReply(unsigned int index, unsigned int errCode, const void *, unsigned int,
                                       unsigned int handle) {
  Group *g = group(index);
  if (!g) return 6;
  if ((handle >> 16) != 0x0022) return 4;
  if (errCode) g->namedPeer = 0;
  return 0;
}

unsigned int CPGClassGroup::OnSendResult(unsigned int index, unsigned int, const PGMCastResult *result,
                                         unsigned int, unsigned int peer) {
  if (!peer) return 1;
  Group *g = group(index);
  if (g && result && result->iResult >= 0) retryPending(*g);
  return 0;
}

int CPGClassGroup::OnReceive(unsigned int index, unsigned int prio, unsigned int method, unsigned int,
                             unsigned int, unsigned int peer) {
  Group *g = group(index);
  if (!g || m_work.size() < 2) return 0;
  unsigned int object = 0, m = method, param = 0, value = 0, word = 0, p = prio;
  const int r = m_proc->PeerReceive(peer, &p, &object, &m, &param, &value, &word, m_work.data(),
                                    unsigned(m_work.size()) - 1, 0, 0);
  if (r <= 0) return 0;
  const std::vector<uint8_t> msg(m_work.begin(), m_work.begin() + r);
  switch (m) {
    case kMethodRefRequest:
      recvRefRequest(*g, msg.data(), unsigned(r), peer);
      break;
    case kMethodRefReply:
      recvRefReply(*g, msg.data(), unsigned(r), peer);
      break;
    case kMethodRefUpdate:
      recvRefUpdate(*g, msg.data(), unsigned(r), peer);
      break;
    default:
      break;
  }
  return 1;
}

void CPGClassGroup::recvRefRequest(Group &g, const uint8_t *d, unsigned int n, unsigned int peer) {
  if (!(g.options & kOptRefServer) || n < kHead) return;
  char name[kNameMax] = {};
  if (!m_proc->ObjectGetName(peer, name, sizeof name) || !name[0]) return;
  Item it{name, peer, 0, true};
  if (d[0]) {
    const int pos = memberAdd(g, name, peer, 0, kOriginJoined, nullptr);
    if (pos < 0) return;
    for (PGNodeLink *l = g.attached.pHead; l; l = l->pNext) {
      syncObject(g, m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), peer, 1);
    }
    Member &m = g.ring[size_t(pos)];
    if (!sendRefReply(g, m)) g.ring[size_t(findByName(g, name))].replyOwed = true;
    announce(g, name, 1);
  } else {
    const int pos = findByPeer(g, peer);
    if (pos < 0 || (g.ring[size_t(pos)].origin & kOriginApp)) return;
    announce(g, name, 0);
    memberFree(g, findByPeer(g, peer));
    for (PGNodeLink *l = g.attached.pHead; l; l = l->pNext) {
      m_proc->ObjectSync(m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)), peer, 0);
    }
  }
  report(g, {it}, d[0] ? 1 : 0, peer);
}

void CPGClassGroup::recvRefReply(Group &g, const uint8_t *d, unsigned int n, unsigned int peer) {
  if (n < kHead || peer != g.refPeer || !peer) return;
  const unsigned int count = be16(d);
  if (count > m_proc->GetPeerMax()) return;
  std::vector<Item> items;
  unsigned int off = kHead;
  for (unsigned int i = 0; i < count && n - off > 4; ++i) {
    Item it;
    unsigned int used = 0;
    const uint8_t value = d[off];
    if (!readName(d + off + 4, n - off - 4, &it.name, &used)) break;
    off += 4 + used;
    it.value = value;
    it.peer = peerForName(it.name);
    if (!it.peer || memberAdd(g, it.name, it.peer, value, kOriginLearned, nullptr) < 0) continue;
    it.report = true;
    items.push_back(std::move(it));
  }
  for (const Item &it : items) {
    if (it.peer == g.refPeer || it.peer == m_self) continue;
    syncAll(g, it.peer, 1);
  }
  report(g, items, 1, peer);
}

void CPGClassGroup::recvRefUpdate(Group &g, const uint8_t *d, unsigned int n, unsigned int peer) {
  std::string name;
  unsigned int used = 0;
  if (n < 21 || !readName(d + kHead, n - kHead, &name, &used)) return;
  const bool fromRef = peer && peer == g.refPeer;
  if (!(g.options & kOptUpdateAny) && !fromRef) {
    char self[kNameMax] = {};
    m_proc->ObjectGetName(m_self, self, sizeof self);
    if (findByName(g, name) < 0 && name != self) return;
  }
  const unsigned int named = peerForName(name);
  if (!named) return;
  Item it{name, named, d[1], true};
  if (d[0]) {
    if (memberAdd(g, name, named, d[1], kOriginLearned, nullptr) < 0) return;
  } else {
    const int pos = findByName(g, name);
    if (pos < 0 || (g.ring[size_t(pos)].origin & kOriginApp)) return;
    memberFree(g, pos);
  }
  if (fromRef && named != peer && named != m_self) syncAll(g, named, d[0] ? 1 : 0);
  report(g, {it}, d[0] ? 1 : 0, peer);
}

unsigned int CPGClassGroup::OnDisp(unsigned int index, unsigned int bits) {
  Group *g = group(index);
  if (!g) return 0;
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

void CPGClassGroup::OnNotify(unsigned int index, unsigned int kind, unsigned int param0, unsigned int) {
  Group *g = group(index);
  if (!g) return;
  if (kind == kPGNotifyDeleting) {
    if (g->refPeer) sendRefRequest(*g, 0);
    return;
  }
  if (kind == kPGNotifyPeerID && !(g->options & kOptRefServer) && g->refPeer == param0) {
    if (!sendRefRequest(*g, 1)) g->pending |= 0x1;
  }
}

void CPGClassGroup::OnTimer(unsigned int second, unsigned int, unsigned int) {
  m_second = second;
  for (Group &g : m_groups) {
    if (g.used) retryPending(g);
  }
}

// Owed join and leave requests, then every member's owed reference reply,
// updates (in order, stopping at the first refused) and object syncs.
void CPGClassGroup::retryPending(Group &g) {
  if ((g.pending & 0x1) && sendRefRequest(g, 1)) g.pending &= ~0x1u;
  if ((g.pending & 0x2) && sendRefRequest(g, 0)) g.pending &= ~0x2u;
  for (size_t i = 0; i < g.ring.size(); ++i) {
    if (g.ring[i].replyOwed) g.ring[i].replyOwed = !sendRefReply(g, g.ring[i]);
    auto updates = std::move(g.ring[i].updates);
    g.ring[i].updates.clear();
    size_t k = 0;
    for (; k < updates.size(); ++k) {
      const int about = findByPeer(g, updates[k].first);
      if (about < 0 && updates[k].second) continue;
      Member gone;
      gone.peer = updates[k].first;
      char name[kNameMax] = {};
      if (about < 0) {
        m_proc->ObjectGetName(gone.peer, name, sizeof name);
        gone.name = name;
      }
      const Member aboutCopy = about >= 0 ? g.ring[size_t(about)] : gone;
      if (!sendUpdate(g, g.ring[i], aboutCopy, updates[k].second)) {
        g.ring[i].updates.pop_back();  // sendUpdate owed it again; keep the original order
        break;
      }
    }
    g.ring[i].updates.insert(g.ring[i].updates.end(), updates.begin() + long(k), updates.end());
    auto syncs = std::move(g.ring[i].syncs);
    g.ring[i].syncs.clear();
    for (const auto &[object, action] : syncs) syncObject(g, object, g.ring[i].peer, action);
  }
}
