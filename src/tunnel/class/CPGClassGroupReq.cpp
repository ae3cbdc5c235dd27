// The group class's requests from the application (near count and buffer,
// member changes, the named peer) and its reports to it.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CPGOMLParser.h"
#include "IPGClass.h"
#include "tunnel/class/CPGClassGroup.h"

namespace {

// Decodes the application's requests on a group, applies them to the ring and group settings, and
// sends reports back as extension requests. OnRequest picks the handler; each one reads OML text
// when the length is 0 and a fixed-size record otherwise. A member change is first parsed whole
// into a list of items, which the second memberChange then applies, announces, syncs to the
// group's objects and hands to report. The recv methods of the messages side use that same report.
constexpr unsigned int kReqNameMax = 128;
constexpr unsigned int kEntryBinSize = 132;
constexpr unsigned int kValueMax = 256;
constexpr unsigned int kWorkMax = 0x1000000;

unsigned int le32(const uint8_t *p) {
  // Copied bytewise, so the record needs no alignment; the value is in the machine's own byte
  // order.
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Lets unique_ptr give the parser back through Release on each of the early returns.
struct ParserRelease {
  void operator()(IPGOMLParser *p) const { p->Release(); }
};
struct StringRelease {
  void operator()(IPGString *s) const { s->Release(); }
};

// A whole decimal number (no sign, no trailing text).
bool decimal(const char *text, unsigned long *out) {
  // strtoul would accept leading blanks and a minus sign, so the first character must be a digit.
  // "12a" fails below because parsing stops at the "a". A number too large is not refused here but
  // comes out as the largest unsigned long.
  if (!text || *text < '0' || *text > '9') return false;
  char *end = nullptr;
  *out = std::strtoul(text, &end, 10);
  return *end == 0;
}

}  // namespace

unsigned int CPGClassGroup::OnRequest(unsigned int index, unsigned int method, const void *data,
                                      unsigned int len, unsigned int) {
  Group *g = group(index);
  if (!g) return 6;
  const auto *d = static_cast<const uint8_t *>(data);
  switch (method) {
    case 2:
      return setOption(*g, d, len);
    case 32:
      return memberChange(*g, d, len);
    case 34:
      return setNamedPeer(*g, d, len);
    default:
      return 4;
  }
}

// Request 2: item 0 the near count, item 1 the work buffer size. OML
// "(Item){..}(Value){..}" or the record item u32, value char[256].
unsigned int CPGClassGroup::setOption(Group &g, const uint8_t *d, unsigned int n) {
  if (!d) return 2;
  unsigned int item = 0;
  std::string value;
  if (n == 0) {
    std::unique_ptr<IPGOMLParser, ParserRelease> parser(pgOMLParserNew());
    if (!parser) return 1;
    CPGString doc(reinterpret_cast<const char *>(d));
    const char *i = parser->GetContent(&doc, "Item");
    unsigned long v = 0;
    if (!i || !decimal(i, &v) || v > 0xFFFFFFFFul) return 2;
    item = unsigned(v);
    const char *t = parser->GetContent(&doc, "Value");
    if (!t) return 2;
    value = t;
  } else {
    // The record is exactly 260 bytes: 4 for the item and 256 for the value, which must contain
    // its ending zero.
    if (n != 4 + kValueMax) return 2;
    item = le32(d);
    const char *text = reinterpret_cast<const char *>(d + 4);
    if (!memchr(text, 0, kValueMax)) return 2;
    value = text;
  }
  if (value.size() >= kValueMax) return 2;
  const unsigned long v = std::strtoul(value.c_str(), nullptr, 10);
  if (item == 0) {
    unsigned int c = unsigned(std::min<unsigned long>(v, 0xFFFF));
    // Rounded up to even, so the window has equal halves, and at least 6: 3 gives 6, 7 gives 8.
    // Text that is not a number reads as 0 and also gives 6.
    g.nearCount = std::max(6u, c + (c & 1));
    return 0;
  }
  if (item == 1) {
    // The buffer belongs to the class, not to this group, so a size asked for here serves all
    // groups. A size no larger than the present one is accepted without effect.
    if (v > m_work.size()) m_work.resize(std::min<unsigned long>(v, kWorkMax));
    return 0;
  }
  return 2;
}

// Request 32: a member change. OML "(Action){1}(PeerList){(name){value}..}"
// or the record action u16, count u16, entries {name char[128], value u32}.
unsigned int CPGClassGroup::memberChange(Group &g, const uint8_t *d, unsigned int n) {
  if (!d) return 2;
  std::vector<Item> items;
  unsigned int action = 0;
  if (n == 0) {
    std::unique_ptr<IPGOMLParser, ParserRelease> parser(pgOMLParserNew());
    if (!parser) return 1;
    CPGString doc(reinterpret_cast<const char *>(d));
    const char *a = parser->GetContent(&doc, "Action");
    unsigned long v = 0;
    if (!a || !decimal(a, &v)) return 2;
    action = v ? 1 : 0;
    // The bound ends the loop even if the parser keeps finding elements; normally it stops at the
    // first missing one.
    for (unsigned int i = 0; i < kMemberMax * 4; ++i) {
      std::unique_ptr<IPGString, StringRelease> ele(parser->GetEle(&doc, "PeerList.", 1, i));
      if (!ele) break;
      const char *name = parser->GetName(ele.get(), "");
      // A bad entry refuses the whole request, and since nothing is applied before the list is
      // complete, the ring is untouched.
      if (!name || !name[0] || std::strlen(name) >= kReqNameMax) return 2;
      Item it;
      it.name = name;
      const char *content = parser->GetContent(ele.get(), "");
      if (!content || !content[0]) return 2;
      it.value = unsigned(std::strtoul(content, nullptr, 10));
      items.push_back(std::move(it));
    }
    return memberChange(g, action, items);
  }
  if (n < 4) return 2;
  uint16_t act, count;
  std::memcpy(&act, d, 2);
  std::memcpy(&count, d + 2, 2);
  // The length must match the count exactly: two entries take 4 + 2 * 132 = 268 bytes. With a
  // 16-bit count the product cannot overflow.
  if (n != 4 + kEntryBinSize * count) return 2;
  for (unsigned int i = 0; i < count; ++i) {
    const uint8_t *e = d + 4 + kEntryBinSize * i;
    const char *name = reinterpret_cast<const char *>(e);
    if (!memchr(name, 0, kReqNameMax) || !name[0]) return 2;
    Item it;
    it.name = name;
    it.value = le32(e + kReqNameMax);
    items.push_back(std::move(it));
  }
  return memberChange(g, act ? 1 : 0, items);
}

unsigned int CPGClassGroup::memberChange(Group &g, unsigned int action, std::vector<Item> &items) {
  for (Item &it : items) {
    if (action) {
      it.peer = peerForName(it.name);
      bool isNew = false;
      const int pos = memberAdd(g, it.name, it.peer, it.value, kOriginApp, &isNew);
      // One entry that cannot be added does not stop the others; it stays unapplied and
      // unreported, and the request still returns 0.
      if (pos < 0) continue;
      it.applied = true;
      // Adding an existing member again sends no news to the others, though its objects are synced
      // below.
      if (isNew) {
        announce(g, it.name, 1);
        tellOthers(g, it.name, 1);
      }
      Member &m = g.ring[size_t(findByName(g, it.name))];
      // Repeated adds of one member are reported at most every second second: after a report at
      // 10, one at 11 is held back and one at 12 goes out. New members, and any add before second
      // 3, are always reported.
      it.report = m_second < 3 || m_second - m.lastReport > 1 || isNew;
      if (it.report) m.lastReport = m_second;
    } else {
      const int pos = findByName(g, it.name);
      if (pos < 0) continue;
      // Saved in the item because the syncs and the report run after the ring entry is gone.
      it.peer = g.ring[size_t(pos)].peer;
      // Both calls find the member by name, so they must come before memberFree.
      announce(g, it.name, 0);
      tellOthers(g, it.name, 0);
      memberFree(g, findByName(g, it.name));
      it.report = it.applied = true;
    }
  }
  // The group object, then every attached object, with the changed peers.
  std::vector<unsigned int> objects{g.object};
  for (PGNodeLink *l = g.attached.pHead; l; l = l->pNext)
    objects.push_back(m_proc->ObjectHandle(static_cast<const PGNodeObject *>(l->pOwner)));
  for (unsigned int object : objects) {
    for (const Item &it : items) {
      if (it.applied && it.peer && it.peer != m_self) syncObject(g, object, it.peer, action);
    }
  }
  // Peer 0, as the change came from the application and not from another peer.
  report(g, items, action, 0);
  return 0;
}

// Request 34: the named peer, OML "(Peer){name}" or a 128-byte name.
unsigned int CPGClassGroup::setNamedPeer(Group &g, const uint8_t *d, unsigned int n) {
  if (!(g.options & kOptNamedPeer)) return 13;
  if (!d) return 2;
  std::string name;
  if (n == 0) {
    std::unique_ptr<IPGOMLParser, ParserRelease> parser(pgOMLParserNew());
    if (!parser) return 1;
    CPGString doc(reinterpret_cast<const char *>(d));
    const char *t = parser->GetContent(&doc, "Peer");
    if (!t) return 2;
    name = t;
  } else {
    // A record must be exactly 128 bytes with an ending zero inside; an empty name is allowed and
    // clears the named peer.
    if (n != kReqNameMax || !memchr(d, 0, kReqNameMax)) return 2;
    name = reinterpret_cast<const char *>(d);
  }
  if (name.size() >= kReqNameMax) return 2;
  g.namedName = name;
  g.namedPeer = name.empty() ? 0 : m_proc->ObjectGetByName(name.c_str());
  g.namedSet = !name.empty();
  // 0 excludes no member that has a peer.
  noticeAll(g, 0);
  m_proc->ObjectDispSet(g.object, 0x2);
  return 0;
}

// Extension request 33: the members that changed and are due for a report.
void CPGClassGroup::report(Group &g, const std::vector<Item> &items, unsigned int action, unsigned int peer) {
  if (!(g.options & kOptReport)) return;
  std::vector<const Item *> due;
  for (const Item &it : items) {
    if (it.report) due.push_back(&it);
  }
  // Without a due item no request is made, even if the ring changed.
  if (due.empty()) return;
  const unsigned int members = memberCount(g);
  if (m_textFlag) {
    CPGStringValue t;
    if (!pgOMLFormat(t, "(MemberNum){%u}(Action){%u}(PeerList){", members, action)) return;
    for (const Item *it : due) {
      CPGStringValue e;
      if (!pgOMLFormat(e, "(%s){%u}", it->name.c_str(), it->value & 0xFF)) return;
      t.Append(e.Str());
    }
    t.Append("}");
    // Room for the longest parts: a 127-character name with value 255 takes 134 characters, and
    // the frame around the list at most 46. Longer text is not sent.
    if (t.Length() > 160 * due.size() + 48) return;
    m_proc->ObjExtRequest(g.object, 33, t.Str(), t.Length(), 0, peer, 1);
    return;
  }
  // An 8-byte head (member count, action, entry count) and 132 bytes an entry, so two entries make
  // 272. The zero fill ends each name, as at most 127 of its 128 bytes are copied.
  std::vector<uint8_t> rec(8 + kEntryBinSize * due.size(), 0);
  const uint32_t num = members;
  const uint16_t act = uint16_t(action), cnt = uint16_t(due.size());
  std::memcpy(&rec[0], &num, 4);
  std::memcpy(&rec[4], &act, 2);
  std::memcpy(&rec[6], &cnt, 2);
  for (size_t i = 0; i < due.size(); ++i) {
    uint8_t *e = &rec[8 + kEntryBinSize * i];
    std::memcpy(e, due[i]->name.data(), std::min<size_t>(due[i]->name.size(), kReqNameMax - 1));
    const uint32_t v = due[i]->value & 0xFF;
    std::memcpy(e + kReqNameMax, &v, 4);
  }
  m_proc->ObjExtRequest(g.object, 33, rec.data(), unsigned(rec.size()), 0, peer, 0);
}

unsigned int CPGClassGroup::OnExtReply(unsigned int index, unsigned int errCode, const void *, unsigned int,
                                       unsigned int handle) {
  Group *g = group(index);
  if (!g) return 6;
  // Matches the handle 0x220000 given with request 34, whose upper half is 0x22. Reports are sent
  // with handle 0, so a reply to one ends here with 4.
  if ((handle >> 16) != 0x0022) return 4;
  // An error drops only the peer handle; the name stays in namedName.
  if (errCode) g->namedPeer = 0;
  return 0;
}
