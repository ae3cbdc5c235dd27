// The forwarding client's endpoint side: relay entries per peer, the
// request, notify and activation exchanges, data through the relay, the
// per-peer second and the settings. The relay side is in
// CPGSockDrivUDP4FwdRelay.cpp.
#include <algorithm>
#include <cstring>

#include "CPGSockDrivUDP4FwdClt.h"
#include "CPGSockDrivUDP4FwdShared.h"
#include "PGLog.h"
#include "PGWireUdp4.h"
#include "pgOsRand.h"
#include "pgUtil.h"

using namespace pgfwd;

namespace {
// Seconds between repeats of a request: one sent at 100 is repeated at 102 at the earliest.
constexpr uint32_t kRequestGap = 2;
// Seconds a peer's whole forwarding state may go without a change to its own tick, whatever its
// entries say.
constexpr uint32_t kStateIdle = 150;
constexpr uint32_t kPeerIdle = 60;
// Per-status life of an entry (seconds since its last change).
constexpr uint32_t kRequestedLife = 10;
// Covers notified entries as well as assigned ones.
constexpr uint32_t kAssignedLife = 30;
// An assigned entry repeats its notice to the peer for the first 15 seconds, but goes on sending
// activations until kAssignedLife ends.
constexpr uint32_t kNotifyWindow = 15;
// A refused entry keeps its slot this long, and while it does holeAdd sends no new request from
// that slot, so a server without a relay to give is not asked on every send.
constexpr uint32_t kRefusedLife = 120;
constexpr uint32_t kActiveLife = 15;
// With kActiveLife at 15, a silent relay gets keep-alives at ages 5 to 15, eleven tries at one
// tick a second, before its entry goes.
constexpr uint32_t kKeepAliveAfter = 5;
}  // namespace

CPGSockDrivUDP4FwdClt::CPGSockDrivUDP4FwdClt(IPGFwdLink &link)
    : m_link(link), m_sendBuf(kBufBytes), m_recvBuf(kBufBytes) {}

// ---- Settings and statistics ----

void CPGSockDrivUDP4FwdClt::PrivSetOption(uint32_t code, const uint32_t *values, std::size_t count) {
  if (!values || count == 0) return;
  switch (code) {
    case kOptSpeed:
    case kOptUse:
    case kOptMaxSess:
      m_opt[code] = values[0];
      break;
    case kOptGate:
      // A value of 1024 or less is ignored and the former setting stays.
      if (values[0] > 1024) m_opt[code] = values[0];
      break;
    case kOptSilent:
      // Zero is ignored because ForwardCheck would then find every eligible peer silent and ask
      // for a relay at the first send.
      if (values[0] != 0) m_opt[code] = values[0];
      break;
    case kOptStat:
      if (count < 3) return;
      m_statOn = values[0] != 0;
      // Zero keeps the current threshold and small values are raised: {1, 1000, 1} switches
      // statistics on with 65536 bytes and 3 seconds.
      if (values[1] != 0) m_statBytes = std::max<uint32_t>(values[1], 65536);
      if (values[2] != 0) m_statSecs = std::max<uint32_t>(values[2], 3);
      break;
    default:
      break;
  }
}

void CPGSockDrivUDP4FwdClt::PrivRelayStatus(uint32_t *status, uint32_t *pairs) const {
  // Swaps the internal values 1 and 2 for the caller; 0 and 3 stay as they are, and anything above
  // 3 is shown as 0.
  static const uint32_t kMap[4] = {0, 2, 1, 3};
  if (status) *status = m_relayStatus < 4 ? kMap[m_relayStatus] : 0;
  if (pairs) *pairs = uint32_t(m_pairs.size());
}

// Reading clears the relayed byte count, even when bytes is null, so two readers would split the
// figures between them. With statistics off the count is left alone and zeros are returned.
uint32_t CPGSockDrivUDP4FwdClt::PrivFwdStat(uint32_t *rate, uint32_t *bytes) {
  const uint32_t r = m_statOn ? m_rate : 0;
  const uint32_t b = m_statOn ? uint32_t(std::min<uint64_t>(m_relayBytes, UINT32_MAX)) : 0;
  if (m_statOn) m_relayBytes = 0;
  if (rate) *rate = r;
  if (bytes) *bytes = b;
  return r;
}

// Slot 0 gets the average per second since the last successful reading and slot 1 the total: 30000
// bytes over 3 seconds give {10000, 30000}. Totals are capped at 32 bits, and the counters start
// again.
void CPGSockDrivUDP4FwdClt::PrivSpeed(uint32_t now, uint32_t sent[2], uint32_t recv[2]) {
  sent[0] = sent[1] = recv[0] = recv[1] = 0;
  // A second call within the same second returns zeros and keeps the counters; going on would
  // divide by zero.
  if (!m_statOn || now == m_speedTick) return;
  const uint32_t secs = now - m_speedTick;
  sent[1] = uint32_t(std::min<uint64_t>(m_sentBytes, UINT32_MAX));
  recv[1] = uint32_t(std::min<uint64_t>(m_recvBytes, UINT32_MAX));
  sent[0] = uint32_t(m_sentBytes / secs);
  recv[0] = uint32_t(m_recvBytes / secs);
  m_sentBytes = m_recvBytes = 0;
  m_speedTick = now;
}

// counter is either m_sentBytes or m_recvBytes. A report is posted when one of them has reached
// m_statBytes and at least 2 seconds have passed since the last report, or after m_statSecs
// whatever the volume. The counters themselves are cleared by PrivSpeed, not here.
void CPGSockDrivUDP4FwdClt::countBytes(uint64_t &counter, std::size_t bytes, uint32_t now) {
  if (!m_statOn) return;
  counter += bytes;
  const bool full = m_sentBytes >= m_statBytes || m_recvBytes >= m_statBytes;
  const uint32_t since = now - m_sendReport;
  if ((full && since > 1) || since >= m_statSecs) {
    m_link.PostMsg(kMsgReport6, 0, 0);
    m_sendReport = now;
  }
}

// ---- From the hole client ----

void CPGSockDrivUDP4FwdClt::SetNat(uint32_t natClass, const PGWireAddr4 &pub, const PGWireAddr4 &server,
                                   uint32_t now) {
  const bool changed = natClass != m_natClass;
  m_natClass = natClass;
  m_pub = pub;
  m_pub.flag = 0;
  m_server = server;
  m_server.flag = 0;
  // Only a new class restarts the relay offer; a changed address or server is just stored. A
  // station that is already an active relay keeps its status.
  if (changed && m_relayStatus != kRelayActive) {
    RelayCtlStatus(kRelayOffer, now);
    m_link.PostMsg(kMsgReport4, 0, 0);
  }
}

// Finds a record without refreshing it; now matters only when one is created, which is why lookups
// may pass 0. Null means an unset address, no record, or a full table when one was to be created,
// so callers have to check.
CPGSockDrivUDP4FwdClt::Peer *CPGSockDrivUDP4FwdClt::peerFind(const PGWireAddr4 &addr, bool create,
                                                             uint32_t now) {
  if (!addr.isSet()) return nullptr;
  const auto it = m_peers.find(addrKey(addr));
  if (it != m_peers.end()) return &it->second;
  if (!create || m_peers.size() >= kMaxPeers) return nullptr;
  Peer &peer = m_peers[addrKey(addr)];
  peer.addr = addr;
  peer.addr.flag = 0;
  // A new record counts as just heard, so ForwardCheck waits the full silence period before asking
  // for a relay.
  peer.lastActive = now;
  return &peer;
}

void CPGSockDrivUDP4FwdClt::PeerNat(const PGWireAddr4 &addr, uint32_t natType, uint8_t rule, bool eligible,
                                    uint32_t now) {
  // Only an eligible peer gets a new record; for others the NAT type is noted when a record
  // already exists.
  Peer *peer = peerFind(addr, eligible, now);
  if (!peer) return;
  // The class byte the server matches relays by: symmetric peers by rule.
  static const uint8_t kByRule[5] = {3, 2, 2, 3, 3};
  // For type 3 the rule picks the class: rule 2 gives kByRule[1], which is 2, and rule 4 gives 3.
  // Rules outside 1 to 5 and all other types give 2, and the range check also keeps the index
  // inside the table.
  peer->peerClass = ((natType & 0xff) == 3 && rule >= 1 && rule <= 5) ? kByRule[rule - 1] : 2;
  if (eligible) peer->flags |= kPeerEligible;
}

void CPGSockDrivUDP4FwdClt::PeerDirect(const PGWireAddr4 &addr) {
  Peer *peer = peerFind(addr, false, 0);
  if (!peer) return;
  // onNotify turns down relays for a peer that carries this flag.
  peer->flags |= kPeerDirect;
  // Index 2 lies past both possible entries, which makes holeDelete drop the whole state.
  if (peer->fwd) holeDelete(*peer, 2);
}

void CPGSockDrivUDP4FwdClt::PeerHeard(const PGWireAddr4 &addr, uint32_t now) {
  if (Peer *peer = peerFind(addr, false, now)) peer->lastActive = now;
}

// ---- Entries ----

void CPGSockDrivUDP4FwdClt::FwdState::reissue(unsigned i) {
  // Gives entry i a new handle while its slot and contents stay the same, so a late reply that
  // carries the old handle fails the check in onReply.
  const unsigned old = e.HandleAt(i);
  const Entry kept = *e.Get(old);
  // Lowest free first and every entry below i taken: i is taken again.
  e.PutBack(old);
  *e.Get(e.Alloc()) = kept;
}

int CPGSockDrivUDP4FwdClt::entryByRelay(const FwdState &st, const PGWireAddr4 &relay) const {
  for (unsigned i = 0; i < st.count(); ++i)
    if (sameAddr(st.at(i).relay, relay)) return int(i);
  return -1;
}

// The state is as far along as its furthest entry, which relies on kEntryActive being the highest
// status. One active relay is enough to keep the peer forwarded; when none is left the flag goes.
void CPGSockDrivUDP4FwdClt::refreshStatus(Peer &peer) {
  FwdState &st = *peer.fwd;
  uint32_t top = 0;
  for (unsigned i = 0; i < st.count(); ++i) top = std::max<uint32_t>(top, st.at(i).status);
  st.status = top;
  if (top < kEntryActive) peer.flags &= ~kPeerFwdActive;
}

// Opens or reuses an entry, for this station's own request or for a relay announced by the other
// side, and returns its slot or -1. The slot may differ from index: asking for 1 on an empty table
// gives 0, since a new entry takes the first free slot.
int CPGSockDrivUDP4FwdClt::holeAdd(Peer &peer, unsigned index, bool request, uint32_t now) {
  if (request && !peer.server.isSet()) return -1;
  if (index >= 2) return -1;
  if (!peer.fwd) {
    try {
      // The handle table is set up once per peer and outlives the state, so handles from an
      // earlier state are not mistaken for new ones. An allocation failure here ends as -1.
      if (peer.entries.Size() != FwdState::kEntries && !peer.entries.Init(FwdState::kEntries)) return -1;
      peer.fwd = std::make_unique<FwdState>(peer.entries);
    } catch (...) {
      return -1;
    }
  }
  FwdState &st = *peer.fwd;
  // Without this start value peerTick would measure idle time from tick 0 and drop the new state
  // at once.
  if (st.status == 0) {
    st.status = request ? kEntryRequested : kEntryNotified;
    st.tick = now;
  }
  if (index >= st.count()) {
    const unsigned handle = st.e.Alloc();
    if (!handle) return -1;
    index = pgHandleIndex(handle);
    *st.e.Get(handle) = Entry{};
  }
  Entry &e = st.at(index);
  if (request) {
    bool created = false;
    if (e.status == 0) {
      e = Entry{};
      st.reissue(index);
      e.status = kEntryRequested;
      e.tick = now;
      // The key only ever leaves this station inside the 162 to the peer.
      pgOsRandom(e.key, sizeof(e.key));
      created = true;
    }
    // Repeated calls for a pending entry end up here, where sendRequest limits the rate; only a
    // newly made entry is sent regardless. Assigned, active and refused entries are left
    // untouched.
    if (e.status == kEntryRequested) sendRequest(peer, index, created, now);
    pgLogDebug("CPGSockDrivUDP4FwdClt::HoleAdd, Request, uRelayInd=%u", index);
    pgLogPrint(3, "SockDrivUDP4FwdClt: HoleAdd, Request, uRelayInd=%u", index);
  } else {
    // The slot may hold this station's own pending request; the new handle makes the server's
    // later reply to it invalid. The caller fills in relay and key.
    st.reissue(index);
    e.status = kEntryNotified;
    e.tick = now;
    e.sent = e.received = 0;
    pgLogDebug("CPGSockDrivUDP4FwdClt::HoleAdd, Notify, uRelayInd=%u", index);
    pgLogPrint(3, "SockDrivUDP4FwdClt: HoleAdd, Notify, uuRelayInd=%u", index);
  }
  refreshStatus(peer);
  return int(index);
}

// Removes one entry, or everything when index is past the last one. peer.fwd may be gone
// afterwards, so references to the state or its entries must not be used after the call.
void CPGSockDrivUDP4FwdClt::holeDelete(Peer &peer, unsigned index) {
  if (!peer.fwd) return;
  FwdState &st = *peer.fwd;
  if (index < st.count()) {
    // The entries after it move down, each under a new handle.
    std::vector<Entry> after;
    // Frees from the end down to index and keeps copies of what came after it. With entries A and
    // B and index 0, B is saved and freed, A is freed, and B returns in slot 0. Each slot is
    // cleared first, so no key stays behind.
    while (st.count() > index) {
      const unsigned last = st.e.HandleAt(st.count() - 1);
      if (st.count() - 1 > index) after.insert(after.begin(), *st.e.Get(last));
      *st.e.Get(last) = Entry{};
      st.e.Free(last);
    }
    // A moved entry that is still waiting for its reply sends its new handle with the next repeat
    // of the request.
    for (const Entry &moved : after) *st.e.Get(st.e.Alloc()) = moved;
    // Keeps the round-robin position of FwdSend inside the shortened list.
    if (st.next >= st.count()) st.next = 0;
    if (st.count() > 0) {
      refreshStatus(peer);
      return;
    }
  } else if (st.status == 0) {
    return;
  }
  // The entries go with the state; the table stays, so their handles stay
  // refused.
  for (unsigned h = peer.entries.Next(0); h; h = peer.entries.Next(h)) {
    *peer.entries.Get(h) = Entry{};
    peer.entries.Free(h);
  }
  peer.fwd.reset();
  peer.flags &= ~kPeerFwdActive;
  pgLogDebug("CPGSockDrivUDP4FwdClt::HoleDelete, uRelayInd=%u", index);
  pgLogPrint(3, "SockDrivUDP4FwdClt: HoleDelete, uRelayInd=%u", index);
}

// ---- Sends ----

void CPGSockDrivUDP4FwdClt::sendRequest(Peer &peer, unsigned index, bool forced, uint32_t now) {
  Entry &e = peer.fwd->at(index);
  if (!forced && e.reqSent && now - e.lastReq < kRequestGap) return;
  // lastReq stays untouched here, so the request goes out on the first attempt after a server is
  // known.
  if (!m_server.isSet()) return;
  PGUdp4FwdRequest req;
  req.pub = m_pub;
  req.peer = peer.addr;
  req.relay = e.relay;
  // The handle is what onReply uses to match the answer to this entry.
  req.handle = peer.fwd->e.HandleAt(index);
  req.peerClass = peer.peerClass;
  uint8_t out[48];
  m_link.Send(out, unsigned(pgUdp4FwdRequestEncode(req, out, sizeof(out))), m_server);
  e.lastReq = now;
  e.reqSent = true;
}

void CPGSockDrivUDP4FwdClt::sendNotify(Peer &peer, unsigned index) {
  const Entry &e = peer.fwd->at(index);
  // Prefers the server stored with the peer and falls back to this station's own.
  const PGWireAddr4 &dst = peer.server.isSet() ? peer.server : m_server;
  if (!dst.isSet()) return;
  PGUdp4FwdNotify msg;
  msg.notifier = m_pub;
  msg.notified = peer.addr;
  msg.relay = e.relay;
  std::memcpy(msg.key, e.key, sizeof(msg.key));
  msg.relayClass = uint8_t(e.relayClass);
  uint8_t out[60];
  m_link.Send(out, unsigned(pgUdp4FwdNotifyEncode(msg, out, sizeof(out))), dst);
}

// Tries the hole-punched path to the relay first and the relay's own address when there is none or
// the send on it fails.
int CPGSockDrivUDP4FwdClt::sendToRelay(const PGWireAddr4 &relay, const uint8_t *data, std::size_t size) {
  PGWireAddr4 at;
  if (m_link.HolePath(relay, &at)) {
    const int sent = m_link.Send(data, unsigned(size), at);
    if (sent >= 0) return sent;
  }
  return m_link.Send(data, unsigned(size), relay);
}

// Counterpart of sendToRelay: a relay reached over a punched path also answers from that address,
// so both are accepted.
bool CPGSockDrivUDP4FwdClt::fromRelay(const PGWireAddr4 &from, const PGWireAddr4 &relay) {
  if (sameAddr(from, relay)) return true;
  PGWireAddr4 at;
  return m_link.HolePath(relay, &at) && sameAddr(at, from);
}

void CPGSockDrivUDP4FwdClt::sendActive(Peer &peer, unsigned index, uint8_t bits) {
  const Entry &e = peer.fwd->at(index);
  // Requested and refused entries have no relay yet.
  if (!e.relay.isSet()) return;
  // Until the entry is active, each activation also posts a probe message with the relay's
  // address.
  if (e.status == kEntryAssigned || e.status == kEntryNotified)
    m_link.PostMsg(kMsgProbe, addrWord(e.relay), e.relay.port);
  PGUdp4FwdActive msg;
  // kActiveBit tells the other end that this side has already heard from it through the relay.
  msg.flag = uint8_t(bits | (e.status == kEntryActive ? kActiveBit : 0));
  msg.sender = m_pub;
  msg.other = peer.addr;
  msg.relay = e.relay;
  msg.sent = e.sent;
  msg.received = e.received;
  uint8_t out[68];
  sendToRelay(e.relay, out, pgUdp4FwdActiveEncode(msg, out, sizeof(out)));
}

// ---- Send path ----

bool CPGSockDrivUDP4FwdClt::ForwardCheck(const PGWireAddr4 &addr, const PGWireAddr4 *peerServer,
                                         uint32_t now) {
  // Returns true only when a relay can carry data right now. Otherwise it may start a request as a
  // side effect, and the current datagram has to go some other way.
  if (!m_opt[kOptUse]) return false;
  Peer *peer = peerFind(addr, false, now);
  if (!peer || !(peer->flags & kPeerEligible)) return false;
  if (peerServer && peerServer->isSet()) peer->server = *peerServer;
  // Every station here meets its peers at one server.
  if (!peer->server.isSet()) peer->server = m_server;
  if (peer->fwd && peer->fwd->status == kEntryActive) return true;
  if (peer->flags & kPeerIsRelay) return false;
  // A peer that relays for this station is never itself reached through a
  // relay.
  for (const auto &[key, other] : m_peers) {
    if (&other == peer || !other.fwd) continue;
    for (unsigned i = 0; i < other.fwd->count(); ++i) {
      if (sameAddr(other.fwd->at(i).relay, addr)) {
        // Remembered in the record, so later sends skip the scan over all peers.
        peer->flags |= kPeerIsRelay;
        return false;
      }
    }
  }
  // With a silence setting of 5, a peer last heard at 100 gets its request at 105. Later sends
  // call this again, and holeAdd limits the repeats.
  if (now - peer->lastActive >= m_opt[kOptSilent]) holeAdd(*peer, 0, true, now);
  return false;
}

int CPGSockDrivUDP4FwdClt::FwdSend(const PGWireAddr4 &addr, const uint8_t *data, std::size_t size,
                                   uint32_t now) {
  // Head and payload share m_sendBuf, so the payload may take at most kBufBytes minus kHead.
  if (!m_opt[kOptUse] || size > kBufBytes - kHead) return -1;
  Peer *peer = peerFind(addr, false, now);
  if (!peer || !peer->fwd || peer->fwd->status != kEntryActive || peer->fwd->count() == 0) return -1;
  FwdState &st = *peer->fwd;
  if (st.next >= 2) return -1;
  int pick = -1;
  // Takes the active entries in turn: with two entries and next at 1 it looks at slot 1, then at
  // slot 0, and next moves on past the one picked.
  for (unsigned k = 0; k < st.count() && pick < 0; ++k) {
    const unsigned i = (st.next + k) % st.count();
    if (st.at(i).status == kEntryActive) pick = int(i);
  }
  if (pick < 0) return -1;
  st.next = (unsigned(pick) + 1) % st.count();
  Entry &e = st.at(unsigned(pick));
  PGUdp4FwdData head;
  head.sender = m_pub;
  head.receiver = peer->addr;
  head.relay = e.relay;
  if (pgUdp4FwdDataEncode(head, m_sendBuf.data(), kHead) != kHead) return -1;
  // Only the payload is encrypted, under the entry's key; the head in front of it stays readable,
  // as the relay needs its addresses.
  pgRC4(data, m_sendBuf.data() + kHead, unsigned(size), e.key, sizeof(e.key));
  const int sent = sendToRelay(e.relay, m_sendBuf.data(), kHead + size);
  if (sent <= 0) return -1;
  ++e.sent;
  countBytes(m_sentBytes, std::size_t(sent), now);
  return sent;
}

// ---- Handlers ----

bool CPGSockDrivUDP4FwdClt::OnControl(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                      uint32_t now, uint64_t nowMs) {
  // The result says whether the kind belongs to forwarding, not whether the datagram was accepted;
  // a malformed one of a known kind still gives true.
  if (size < 2) return false;
  switch (data[1]) {
    case kPGUdp4FwdReply:
      onReply(from, data, size, now);
      return true;
    case kPGUdp4FwdNotify:
      onNotify(from, data, size, now);
      return true;
    case kPGUdp4FwdConfirm:
      onConfirm(from, data, size);
      return true;
    case kPGUdp4FwdActive:
      onActiveRelay(from, data, size, now);
      return true;
    case kPGUdp4FwdData:
      onDataRelay(from, data, size, now, nowMs);
      return true;
    case kPGUdp4FwdReject:
      onReject(data, size);
      return true;
    default:
      return false;
  }
}

void CPGSockDrivUDP4FwdClt::onReply(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                    uint32_t now) {
  pgLogDebug("CPGSockDrivUDP4FwdClt::ActFwdReply");
  PGUdp4FwdReply msg;
  if (!pgUdp4FwdReplyDecode(data, size, msg)) return;
  // Only the server assigns relays: anyone else could insert itself.
  if (!m_server.isSet() || !sameAddr(from, m_server)) {
    ++m_dropped;
    return;
  }
  Peer *peer = peerFind(msg.peer, false, now);
  if (!peer || !peer->fwd) return;
  FwdState &st = *peer->fwd;
  // Only the handle of the request in flight names its entry.
  if (!st.e.IsValid(msg.handle)) return;
  const unsigned index = pgHandleIndex(msg.handle);
  Entry &e = st.at(index);
  st.tick = now;
  // A repeated reply still carries a valid handle, but by then the entry is no longer in the
  // requested state, so nothing is changed or sent twice.
  if (e.status != kEntryRequested) return;
  // A reply without a relay is a refusal; the entry stays so that kRefusedLife can hold off the
  // next request.
  if (!msg.relay.isSet()) {
    e.status = kEntryRefused;
    e.tick = now;
    refreshStatus(*peer);
    return;
  }
  e.status = kEntryAssigned;
  e.relayClass = msg.relayClass;
  e.relay = msg.relay;
  e.relay.flag = 0;
  e.tick = now;
  e.sent = e.received = 0;
  refreshStatus(*peer);
  // Both datagrams may be lost: peerTick repeats the activation and the notice every second within
  // their windows.
  sendActive(*peer, index, 0);
  sendNotify(*peer, index);
  pgLogDebug("CPGSockDrivUDP4FwdClt::ActFwdReply, AddrDst=%u.%u.%u.%u:%u, AddrFwd=%u.%u.%u.%u:%u",
             IP4(peer->addr), IP4(e.relay));
  pgLogPrint(3, "SockDrivUDP4FwdClt: ActFwdReply, AddrDst=%u.%u.%u.%u:%u, AddrFwd=%u.%u.%u.%u:%u",
             IP4(peer->addr), IP4(e.relay));
}

void CPGSockDrivUDP4FwdClt::onNotify(const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
                                     uint32_t now) {
  pgLogDebug("CPGSockDrivUDP4FwdClt::ActFwdNotify");
  PGUdp4FwdNotify msg;
  if (!m_opt[kOptUse] || !pgUdp4FwdNotifyDecode(data, size, msg) || !(msg.flag & 1)) return;
  // The notice has to name this station's own public address, so none is accepted before that
  // address is known.
  if (!m_pub.isSet() || !sameAddr(msg.notified, m_pub) || !msg.relay.isSet()) return;
  // The relay and its key come from the server or the peer's own server;
  // nobody else gets a record made.
  Peer *peer = peerFind(msg.notifier, false, now);
  const bool trusted = (m_server.isSet() && sameAddr(from, m_server)) ||
                       (peer && peer->server.isSet() && sameAddr(from, peer->server));
  if (!trusted) {
    ++m_dropped;
    return;
  }
  if (!peer) peer = peerFind(msg.notifier, true, now);
  if (!peer || (peer->flags & kPeerDirect)) return;
  // The notified side becomes eligible through the notice itself, without an exchange of its own.
  peer->flags |= kPeerEligible;
  int index = peer->fwd ? entryByRelay(*peer->fwd, msg.relay) : -1;
  if (index < 0) {
    // A new relay goes behind the existing entries unless this station has a request pending,
    // whose slot it then takes; that settles the case where both ends asked at once. With two
    // entries and none pending, slot is 2, holeAdd refuses it and the notice is dropped.
    unsigned slot = peer->fwd ? peer->fwd->count() : 0;
    if (peer->fwd) {
      for (unsigned i = 0; i < peer->fwd->count(); ++i)
        if (peer->fwd->at(i).status == kEntryRequested) slot = i;
    }
    index = holeAdd(*peer, slot, false, now);
    if (index < 0) return;
  }
  Entry &e = peer->fwd->at(unsigned(index));
  // The short form of the notice carries no class, so 3 is assumed.
  e.relayClass = msg.full ? msg.relayClass : 3;
  e.relay = msg.relay;
  e.relay.flag = 0;
  e.tick = now;
  // Both ends now share the key drawn by the requester. For a relay already known, this refreshes
  // key and tick but leaves the status as it was.
  std::memcpy(e.key, msg.key, sizeof(e.key));
  sendActive(*peer, unsigned(index), 0);
  pgLogDebug("CPGSockDrivUDP4FwdClt::ActFwdNotify, AddrSrc=%u.%u.%u.%u:%u, AddrFwd=%u.%u.%u.%u:%u",
             IP4(peer->addr), IP4(e.relay));
  pgLogPrint(3, "SockDrivUDP4FwdClt: ActFwdNotify, AddrSrc=%u.%u.%u.%u:%u, AddrFwd=%u.%u.%u.%u:%u",
             IP4(peer->addr), IP4(e.relay));
}

void CPGSockDrivUDP4FwdClt::onActiveEndpoint(const PGWireAddr4 &from, const PGUdp4FwdActive &msg,
                                             uint32_t now) {
  if (!m_opt[kOptUse]) return;
  Peer *peer = peerFind(msg.sender, false, now);
  if (!peer || !peer->fwd) return;
  const int index = entryByRelay(*peer->fwd, msg.relay);
  // The entry is found by the relay named in the message, and the datagram must also have come
  // from that relay.
  if (index < 0 || !fromRelay(from, msg.relay)) {
    ++m_dropped;
    return;
  }
  peer->lastActive = now;
  if (msg.flag & kStopBit) {
    holeDelete(*peer, unsigned(index));
    return;
  }
  FwdState &st = *peer->fwd;
  Entry &e = st.at(unsigned(index));
  e.status = kEntryActive;
  e.tick = now;
  st.tick = now;
  // The transport is told once, on the change to active; a second relay becoming active does not
  // repeat the notice.
  if (st.status != kEntryActive) {
    st.status = kEntryActive;
    peer->flags |= kPeerFwdActive;
    m_link.OnPeerAddr(peer->addr, 1);
  }
  // An activation whose low two bits are just kActiveBit needs no answer. Without this stop, two
  // active ends would answer each other forever: a first message without the bit gets one reply
  // with it, and there it ends.
  if ((msg.flag & 3) != kActiveBit) sendActive(*peer, unsigned(index), 0);
  pgLogDebug("CPGSockDrivUDP4FwdClt::ActFwdActive, Receive, Addr=%u.%u.%u.%u:%u, AddrSrc=%u.%u.%u.%u:%u",
             IP4(peer->addr), IP4(from));
  pgLogPrint(3, "SockDrivUDP4FwdClt: ActFwdActive, Receive, Addr=%u.%u.%u.%u:%u, AddrSrc=%u.%u.%u.%u:%u",
             IP4(peer->addr), IP4(from));
}

void CPGSockDrivUDP4FwdClt::onDataEndpoint(const PGWireAddr4 &from, const PGUdp4FwdData &msg, uint32_t now) {
  Peer *peer = peerFind(msg.sender, false, now);
  const int index = peer && peer->fwd ? entryByRelay(*peer->fwd, msg.relay) : -1;
  if (index < 0 || !fromRelay(from, msg.relay)) {
    // The entry exists but the datagram came from elsewhere: it is counted and dropped, and no
    // stop goes out, since the relay is still in use.
    if (index >= 0) {
      ++m_dropped;
      return;
    }
    // Data for an entry this station does not have: tell the sender to
    // stop using this relay for the pair.
    PGUdp4FwdActive stop;
    stop.flag = kActiveBit | kStopBit;
    // Sender and other are swapped against the data head, because the stop speaks for this station
    // as the receiver.
    stop.sender = msg.receiver;
    stop.other = msg.sender;
    stop.relay = msg.relay;
    uint8_t out[68];
    m_link.Send(out, unsigned(pgUdp4FwdActiveEncode(stop, out, sizeof(out))), from);
    return;
  }
  FwdState &st = *peer->fwd;
  Entry &e = st.at(unsigned(index));
  st.tick = now;
  // Received traffic renews the entry, while FwdSend does not, so an end that only sends still
  // needs keep-alives to be answered. The entry need not be active yet; data that overtakes the
  // activation is accepted.
  e.tick = now;
  ++e.received;
  peer->lastActive = now;
  // A payload larger than the buffer is cut to kBufBytes.
  const std::size_t size = std::min(msg.payloadLen, kBufBytes);
  pgRC4(msg.payload, m_recvBuf.data(), unsigned(size), e.key, sizeof(e.key));
  countBytes(m_recvBytes, size, now);
  // The transport sees the peer as the source, not the relay. The bytes are good only until the
  // next datagram is decrypted into m_recvBuf.
  m_link.OnReceive(peer->addr, m_recvBuf.data(), size);
}

void CPGSockDrivUDP4FwdClt::onReject(const uint8_t *data, std::size_t size) {
  pgLogDebug("CPGSockDrivUDP4FwdClt::ActFwdReject");
  PGUdp4FwdReject msg;
  if (!pgUdp4FwdRejectDecode(data, size, msg) || !msg.full) return;
  Peer *peer = peerFind(msg.wanted, false, 0);
  if (!peer || !peer->fwd) return;
  const int index = entryByRelay(*peer->fwd, msg.rejecter);
  if (index < 0) return;
  // Only the entry through the rejecting relay goes; a second relay for the same peer stays in
  // use.
  holeDelete(*peer, unsigned(index));
  pgLogDebug("CPGSockDrivUDP4FwdClt::ActFwdReject, AddrFwd=%u.%u.%u.%u:%u, AddrDst=%u.%u.%u.%u:%u",
             IP4(msg.rejecter), IP4(msg.wanted));
  pgLogPrint(3, "SockDrivUDP4FwdClt: ActFwdReject, AddrFwd=%u.%u.%u.%u:%u, AddrDst=%u.%u.%u.%u:%u",
             IP4(msg.rejecter), IP4(msg.wanted));
}

// ---- Seconds ----

void CPGSockDrivUDP4FwdClt::peerTick(Peer &peer, uint32_t now) {
  FwdState &st = *peer.fwd;
  if (now - st.tick >= kStateIdle) {
    holeDelete(peer, 2);
    return;
  }
  // Deletion waits until after the loop, because holeDelete moves entries and may free the state.
  // If two entries expire in the same second, the one in the higher slot goes now and the other at
  // the next tick.
  int expired = -1;
  for (unsigned i = 0; i < st.count(); ++i) {
    Entry &e = st.at(i);
    const uint32_t age = now - e.tick;
    switch (e.status) {
      case kEntryRequested:
        // An entry requested at 100 is kept through 110 and goes at 111.
        if (age > kRequestedLife)
          expired = int(i);
        else
          sendRequest(peer, i, false, now);
        break;
      case kEntryAssigned:
        if (age > kAssignedLife) {
          expired = int(i);
        } else {
          if (age <= kNotifyWindow) sendNotify(peer, i);
          sendActive(peer, i, 0);
        }
        break;
      case kEntryRefused:
        if (age > kRefusedLife) expired = int(i);
        break;
      case kEntryNotified:
        if (age > kAssignedLife)
          expired = int(i);
        else
          sendActive(peer, i, 0);
        break;
      case kEntryActive:
        if (age > kActiveLife)
          expired = int(i);
        else if (age >= kKeepAliveAfter)
          sendActive(peer, i, kKeepAliveBit);
        break;
      default:
        break;
    }
  }
  if (expired >= 0) holeDelete(peer, unsigned(expired));
}

void CPGSockDrivUDP4FwdClt::Tick(uint32_t now, uint32_t bytesSentLastSecond) {
  for (auto it = m_peers.begin(); it != m_peers.end();) {
    Peer &peer = it->second;
    // A record with forwarding state lives until that state goes (after
    // 150 s without a change at most); one without, 60 s after it was heard.
    if (peer.fwd) peerTick(peer, now);
    // A peer last heard at 100 stays through 160 and goes at 161. If peerTick has just dropped its
    // state, the record can go in the same pass.
    if (!peer.fwd && now - peer.lastActive > kPeerIdle)
      it = m_peers.erase(it);
    else
      ++it;
  }
  rateCheck(now, bytesSentLastSecond);
  pairSweep(now);
}

// ---- Inspection ----

uint32_t CPGSockDrivUDP4FwdClt::PeerFlags(const PGWireAddr4 &addr) const {
  const auto it = m_peers.find(addrKey(addr));
  return it == m_peers.end() ? 0 : it->second.flags;
}

bool CPGSockDrivUDP4FwdClt::ActiveRelay(const PGWireAddr4 &addr, PGWireAddr4 *relay) const {
  const auto it = m_peers.find(addrKey(addr));
  if (it == m_peers.end() || !it->second.fwd) return false;
  const FwdState &st = *it->second.fwd;
  // Requested and assigned entries do not count: the answer is true only once a relay has been
  // activated.
  if (st.status != kEntryActive || st.count() == 0) return false;
  if (relay) *relay = st.at(0).relay;
  return true;
}

uint32_t CPGSockDrivUDP4FwdClt::FwdStatus(const PGWireAddr4 &addr) const {
  const auto it = m_peers.find(addrKey(addr));
  // 0 stands both for an unknown peer and for one without forwarding state.
  return it == m_peers.end() || !it->second.fwd ? 0 : it->second.fwd->status;
}

std::vector<CPGSockDrivUDP4FwdClt::EntryView> CPGSockDrivUDP4FwdClt::Entries(const PGWireAddr4 &addr) const {
  std::vector<EntryView> out;
  const auto it = m_peers.find(addrKey(addr));
  if (it == m_peers.end() || !it->second.fwd) return out;
  const FwdState &st = *it->second.fwd;
  for (unsigned i = 0; i < st.count(); ++i) {
    const Entry &e = st.at(i);
    // The view is a copy and leaves out the key.
    out.push_back({e.status, st.e.HandleAt(i), e.relay, e.sent, e.received});
  }
  return out;
}
