// The peer table: entries, their lists and the address hash.

#include "tunnel/class/CPGClassPeerTable.h"

#include <cstdio>
#include <cstring>

#include "CPGOMLParser.h"
#include "pgUtil.h"
#include "tunnel/class/PGPeerBytes.h"

void CPGClassPeerTable::Reset(unsigned int size) {
  count = size;
  units.reset(new PeerUnit[size]);
  freeList = used = connecting = dispatch = PGNodeList{};
  for (unsigned int i = 0; i < size; ++i) {
    PeerUnit &p = units[i];
    p.index = i;
    p.tableLink.pOwner = p.hashLink.pOwner = p.connLink.pOwner = p.dispLink.pOwner = &p;
    pgNodeListPushTail(&freeList, &p.tableLink);
  }
  hash.assign(size, PGNodeList{});
  hashMask = (size & (size - 1)) == 0 ? size - 1 : 0;
}

void CPGClassPeerTable::Clear() {
  units.reset();
  count = 0;
  hash.clear();
  hashMask = 0;
  freeList = used = connecting = dispatch = PGNodeList{};
}

void CPGClassPeerTable::StatusSet(unsigned int index, PGPeerStatus status) {
  if (!valid(index)) return;
  PeerUnit &p = units[index];
  if (p.status == PGPeerStatus::Connecting && status != PGPeerStatus::Connecting)
    pgNodeListRemove(&p.connLink);
  if (status == PGPeerStatus::Connecting && p.connLink.pList != &connecting)
    pgNodeListPushTail(&connecting, &p.connLink);
  p.status = status;
  if (status <= PGPeerStatus::Reached && !serverMode) p.ucFlag &= ~0x8;
}

// ---- Address hash ----

unsigned int CPGClassPeerTable::hashBucket(const PGAddr &addr) const {
  uint32_t key = addr.usPort;
  for (unsigned int w = 0; w < 4; ++w) key += pgAddrWord(addr, w);
  return hashMask ? key & hashMask : key % unsigned(hash.size());
}

void CPGClassPeerTable::addrClear(PeerUnit &p) {
  pgNodeListRemove(&p.hashLink);
  p.addr = PGAddr{};
}

void CPGClassPeerTable::addrSet(PeerUnit &p, const PGAddr &addr) {
  addrClear(p);
  p.addr = addr;
  p.addr.usFlag = 0;
  if (pgAddrType(&p.addr) != kPgAddrEmpty && !hash.empty()) {
    pgNodeListPushTail(&hash[hashBucket(p.addr)], &p.hashLink);
  }
}

bool CPGClassPeerTable::SameAddr(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort;
}

unsigned int CPGClassPeerTable::FindByAddr(const PGAddr &addr) const {
  if (hash.empty()) return kPGPeerNotFound;
  for (PGNodeLink *l = hash[hashBucket(addr)].pHead; l; l = l->pNext) {
    const PeerUnit *p = pgNodeLinkOwner<PeerUnit>(l);
    if (p->status != PGPeerStatus::Free && SameAddr(p->addr, addr)) return p->index;
  }
  return kPGPeerNotFound;
}

// ---- Dispatch list ----

void CPGClassPeerTable::dispSet(PeerUnit &p, unsigned int bits) {
  p.dispBits |= bits;
  if (p.uObject && p.dispLink.pList != &dispatch) pgNodeListPushTail(&dispatch, &p.dispLink);
}

void CPGClassPeerTable::dispClear(PeerUnit &p, unsigned int bits) {
  p.dispBits &= ~bits;
  if (!p.dispBits) pgNodeListRemove(&p.dispLink);
}

// ---- Helpers on objects ----

bool CPGClassPeerTable::objectName(unsigned int object, char *buf, unsigned int size) const {
  buf[0] = '\0';
  return object && proc->ObjectGetName(object, buf, size) && buf[0];
}

unsigned int CPGClassPeerTable::privOf(unsigned int object) const {
  unsigned int cls = 0, group = 0, priv = kPGPeerNotFound, mcast = 0;
  if (!object || !proc->ObjectGetInfo(object, &cls, &group, &priv, &mcast)) return kPGPeerNotFound;
  return cls == kPGClassPeer && valid(priv) && units[priv].uObject == object ? priv : kPGPeerNotFound;
}

unsigned int CPGClassPeerTable::extRequest(unsigned int object, unsigned int code, unsigned int handle,
                                           unsigned int param, const CPGStringValue &text, const void *bin,
                                           unsigned int binLen) {
  if (textFlag) return proc->ObjExtRequest(object, code, text.Str(), text.Length(), handle, param, 1);
  return proc->ObjExtRequest(object, code, bin, binLen, handle, param, 0);
}

void CPGClassPeerTable::outcome(unsigned int object, unsigned int method, unsigned int err) {
  CPGStringValue text;
  pgOMLFormat(text, "(Meth){%u}(Error){%u}", method, err);
  uint32_t bin[2] = {method, err};
  extRequest(object, 1, 0, object, text, bin, sizeof(bin));
}

unsigned int CPGClassPeerTable::Digest(unsigned int i, unsigned int order, const char *text, unsigned int len,
                                       unsigned char *digest, unsigned int *size) {
  if (!size || *size < 32 || !digest || !valid(i) || (len && !text)) return 0;
  if (digestBuf.size() < len) digestBuf.assign(((len + 256) / 256) * 256, 0);
  const PeerUnit &p = units[i];
  uint8_t w1[4], w2[4];
  pgpeer::putBE32(w1, p.uSess[0]);
  pgpeer::putBE32(w2, p.uSess[1]);
  const uint8_t *a = order ? w1 : w2;
  const uint8_t *x = order ? w2 : w1;
  for (unsigned int k = 0; k < len; ++k) {
    digestBuf[k] = uint8_t(uint8_t(a[k % 4] + uint8_t(text[k])) ^ x[k % 4]);
  }
  if (!pgSha256(digestBuf.data(), len, digest, 32)) return 0;
  *size = 32;
  return 1;
}

void CPGClassPeerTable::SessionOptionApply(unsigned int index) {
  if (!valid(index) || serverMode) return;
  PeerUnit &p = units[index];
  if (!p.uSockId) return;
  const unsigned int drv = p.driverSelect < 3 ? p.driverSelect : opt.driverSelect;
  const unsigned int multi = p.multipathMode < 3 ? p.multipathMode : opt.multipathMode;
  char text[16];
  if (drv < 3) {
    std::snprintf(text, sizeof(text), "%u", drv);
    sock->PeerOptSet(p.uSockId, 0, text);
  }
  if (multi < 3) {
    std::snprintf(text, sizeof(text), "%u", multi);
    sock->PeerOptSet(p.uSockId, 1, text);
  }
}

void CPGClassPeerTable::SessionRelease(unsigned int index) {
  if (!valid(index)) return;
  PeerUnit &p = units[index];
  if (p.uSockId) sock->Delete(p.uSockId);
  p.uSockId = 0;
  p.sessionUp = 0;
  addrClear(p);
}

int CPGClassPeerTable::ServerDispSet(unsigned int bits) {
  if (svr == kPGPeerNone) return 0;
  proc->ObjectDispSet(units[svr].uObject, bits);
  return 1;
}
