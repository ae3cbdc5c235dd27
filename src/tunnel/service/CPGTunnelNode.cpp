/*
 * Sits between the tunnel service and an IPGNode: requests go out as fixed-size records, and what
 * the node calls back with is turned into messages for the sink. A request that expects a reply
 * takes a pending record first; its handle travels with the request, and OnReply uses it to find
 * the stored method and values again, then frees it. Initialize has to succeed before requests can
 * work, and Clean undoes it. Callbacks and callers share the sink, the record table, the object
 * handles and the login state under m_mutex, which the methods here release before calling the
 * node or the sink.
 */
#include "tunnel/service/CPGTunnelNode.h"

#include <algorithm>
#include <cstring>

#include "CPGAsyncDomain.h"
#include "CPGOMLParser.h"
#include "CPGSockDrivTCP.h"
#include "PGLog.h"
#include "PGNodePeer.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/ext/CPGExtFile.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

// These numbers go to ObjectRequest and, for requests with a reply, are also stored in the pending
// record, where OnServerReply picks its branch by them.
constexpr unsigned kMethodOptionSet = 2, kMethodOptionGet = 3, kMethodLogin = 32, kMethodLogout = 33;
constexpr unsigned kMethodCall = 35, kMethodAddr = 37, kMethodInfo = 38, kMethodLanScan = 42;
constexpr unsigned kNodeBufSize = 256;
// The own address forms of a node bound to loopback.
constexpr const char *kBindLoopback4 = "bind#127.";
constexpr const char *kBindLoopback6 = "bind#[::1]:0";
// The last field read from a login reply ends at 140 + 256 = 396, so a record of this size holds
// both texts in full.
constexpr unsigned kLoginReplySize = 428;
// Bounds how often a login result is offered again to a sink that refuses it.
constexpr unsigned kLoginPostTries = 16;

// A zero-padded record of fixed text fields and words, in host order.
class ReqRecord {
 public:
  // The zero fill is what terminates the texts and clears the fields a caller does not set.
  explicit ReqRecord(size_t size) : m_bytes(size, 0) {}
  // Copies at most width - 1 characters, so the field's last byte stays zero: a 128-byte field
  // takes 127. Longer text is cut without notice, so callers that must not lose characters check
  // the length first. The field has to lie inside the record; offsets are not checked.
  ReqRecord &Text(size_t at, size_t width, const std::string &text) {
    const size_t n = std::min(text.size(), width - 1);
    std::memcpy(m_bytes.data() + at, text.data(), n);
    return *this;
  }
  // Copied bytewise, so the offset needs no alignment.
  ReqRecord &Word(size_t at, unsigned value) {
    std::memcpy(m_bytes.data() + at, &value, 4);
    return *this;
  }
  ReqRecord &Half(size_t at, uint16_t value) {
    std::memcpy(m_bytes.data() + at, &value, 2);
    return *this;
  }
  const void *Data() const { return m_bytes.data(); }
  unsigned Size() const { return static_cast<unsigned>(m_bytes.size()); }

 private:
  std::vector<char> m_bytes;
};

// A zero-terminated text inside a received record, empty when out of range.
std::string textAt(const void *data, unsigned len, unsigned at, unsigned width) {
  if (!data || at >= len) return {};
  const char *p = static_cast<const char *>(data) + at;
  // The sender may have left out the terminator, so the search stops at the field's width or the
  // record's end, whichever comes first: with 100 bytes, offset 12 and width 128 it covers 88
  // bytes.
  const unsigned room = std::min(width, len - at);
  return std::string(p, strnlen(p, room));
}

// The index counts words, not bytes: index 3 needs a record of at least 16 bytes. A missing word
// reads as 0, which callers cannot tell from a zero that was sent.
unsigned wordAt(const void *data, unsigned len, unsigned index) {
  unsigned v = 0;
  if (data && (index + 1) * 4 <= len) std::memcpy(&v, static_cast<const char *>(data) + index * 4, 4);
  return v;
}

}  // namespace

CPGTunnelNode::CPGTunnelNode() = default;

// The modules are kept as plain pointers. FileModulesMake later fills in a missing file extension
// or file class, and leaves given ones alone.
CPGTunnelNode::CPGTunnelNode(Factory factory, Modules modules)
    : m_factory(std::move(factory)), m_modules(modules) {}

// Releases the node before the members go, so the file modules made here outlive the node that
// uses them.
CPGTunnelNode::~CPGTunnelNode() {
  Clean();
}

// Null is allowed and makes Post drop its messages. A callback that has already copied the old
// pointer may still use it after this returns, so the old sink has to outlive such a call.
void CPGTunnelNode::SetSink(IPGTunnelMsgSink *sink) {
  std::lock_guard lock(m_mutex);
  m_sink = sink;
}

bool CPGTunnelNode::HasNode() {
  return m_node != nullptr;
}

// This is the clock for the age of pending records. It stands still unless the caller moves it,
// and without that ParamAlloc cannot reclaim a record.
void CPGTunnelNode::SetNow(unsigned second) {
  std::lock_guard lock(m_mutex);
  m_now = second;
}

// Returns 1 on success and 0 on failure. The session limit is checked before anything is touched;
// the later failures go through Clean, so no half-built node is left behind.
int CPGTunnelNode::Initialize(const PGTunnelNodeInit &init) {
  if (init.maxSess > kSessMax) {
    pgLogPrint(1, "TunnelNode: Initialize, Session number limit: %u", kSessMax);
    return 0;
  }
  {
    std::lock_guard lock(m_mutex);
    // Two records per tunnel but never under 128: 50 tunnels give 128, 100 give 200. The index has
    // to fit in the upper 16 bits of a handle.
    m_records.assign(std::max(2 * init.maxTunnel, 128u), Pending{});
    for (Pending &r : m_records) r.cookie = static_cast<uint16_t>(pgRandStamp(0));
  }
  IPGNode *node = m_factory ? m_factory() : nullptr;
  if (!node) {
    Clean();
    return 0;
  }
  // Stored before the remaining steps so that Clean can release the node when one of them fails.
  m_node = node;
  FileModulesMake();
  if (m_modules.portExt) node->ExtRegister(m_modules.portExt, 6, 0x7FFF);
  if (m_modules.fileExt) node->ExtRegister(m_modules.fileExt, 0, 0x7FFF);
  if (m_modules.fileClass) node->ClassRegister(m_modules.fileClass, 5, 2 * init.maxSess);
  node->SetAddr(init.cltAddr.c_str(), 0);
  // An own address bound to IPv4 loopback keeps the node off every other
  // address: its IPv6 socket is bound to loopback too.
  if (init.cltAddr.rfind(kBindLoopback4, 0) == 0) node->SetAddr(kBindLoopback6, 1);

  PGNodeCfg cfg{};
  // cfg was zeroed, so leaving the last byte alone keeps the type text terminated.
  std::strncpy(cfg.szNodeType, init.nodeType.c_str(), sizeof cfg.szNodeType - 1);
  const PGTunnelNodeCfg &c = init.cfg;
  const unsigned ms = init.maxSess;
  // Bit 0 is always set; clientOnly adds 128 and batchReceive 256, so both together give 385.
  const unsigned flags = 1 | (c.clientOnly ? 128 : 0) | (c.batchReceive ? 256 : 0);
  // These 22 words are copied as one block over the fields from uPeerMax on, so their order must
  // be that of the fields. The static_assert compares only the total size and does not notice two
  // swapped entries. With 50 sessions the third word is 3 * 50 + 8 = 158, the fourth is max(100,
  // 128) = 128 and the seventh 2 * 50 + 32 = 132.
  const unsigned words[] = {ms,
                            2,
                            3 * ms + 8,
                            std::max(2 * ms, 128u),
                            std::max(2 * ms, 128u),
                            std::max(ms, 128u),
                            2 * ms + 32,
                            kNodeBufSize,
                            4,
                            16,
                            c.sessBufSize,
                            c.tryTime,
                            0,
                            0,
                            c.tryTime,
                            0,
                            0,
                            0,
                            0,
                            flags,
                            120,
                            c.tryInterval};
  static_assert(sizeof words == sizeof(PGNodeCfg) - 128 - 168, "the record's words");
  std::memcpy(&cfg.uPeerMax, words, sizeof words);
  // A negative value leaves the resolver's setting as it is.
  if (c.dnsRandom >= 0) pgDomainSetRandom(static_cast<unsigned>(c.dnsRandom));
  // Both families select 2, IPv4 alone 0 and IPv6 alone 1. With neither set, the current family
  // stays.
  if (c.useIPv4)
    pgDomainSetFamily(c.useIPv6 ? 2 : 0);
  else if (c.useIPv6)
    pgDomainSetFamily(1);

  // The relay list goes to the transport as fixed records: the type word,
  // then the address text at byte 8 (127 characters at most, the loader's
  // bound).
  std::vector<unsigned char> relays(init.relays.size() * kPGRelayRecordSize, 0);
  // Bytes 4 to 7 and the rest behind the address stay zero from the vector's fill, which also ends
  // the text.
  for (std::size_t i = 0; i < init.relays.size(); ++i) {
    unsigned char *rec = relays.data() + i * kPGRelayRecordSize;
    std::memcpy(rec, &init.relays[i].type, 4);
    std::memcpy(rec + 8, init.relays[i].addr.data(), std::min<std::size_t>(init.relays[i].addr.size(), 127));
  }
  // This object is handed over as the callback target while m_started is still false, so a
  // callback arriving during the remaining steps is treated as not started. An empty relay list is
  // not passed on at all.
  if (!node->Initialize(0, this, &cfg) ||
      (!init.relays.empty() &&
       !node->SetRelayList(relays.data(), static_cast<unsigned>(init.relays.size())))) {
    Clean();
    return 0;
  }
  // digest adds 8 to the flag word, giving 10 in place of 2.
  const unsigned server = node->ObjectAdd(init.svrName.c_str(), kPGClassPeer, 0, c.digest ? 10 : 2);
  if (!server) {
    pgTunnelLog("TunnelNode: Add server peer object failed");
    Clean();
    return 0;
  }
  const ReqRecord addr = ReqRecord(384).Text(0, 128, init.svrAddr);
  // The request carries handle 0, so no pending record waits for an answer and a result other than
  // 0 counts as failure, 0xFFFFFFFF included.
  if (node->ObjectRequest(server, kMethodAddr, addr.Data(), addr.Size(), 0) != 0) {
    pgTunnelLog("TunnelNode: Object request failed");
    Clean();
    return 0;
  }
  // One and a half times the session buffer, in whole numbers: 256 gives 384. It runs after the
  // node is initialised because it adds an object to it.
  if (!FileSetBufSize(c.sessBufSize * 3 / 2)) {
    Clean();
    return 0;
  }
  {
    // Set together once the steps that can fail are over, so a callback that sees the started flag
    // also finds the server object.
    std::lock_guard lock(m_mutex);
    m_server = server;
    m_started = true;
  }
  // Asks the server object for option 18; OnServerReply stores the answer in m_sockBuf. This is
  // optional: if there is no free record or the request is refused, Initialize still returns 1.
  const unsigned handle = ParamAlloc(kMethodOptionGet, 0, 0, 0);
  const ReqRecord opt = ReqRecord(260).Word(0, 18);
  if (const unsigned err =
          handle ? node->ObjectRequest(server, kMethodOptionGet, opt.Data(), opt.Size(), handle) : 0;
      err > 0 && err != 0xFFFFFFFFu) {
    ParamFree(handle);
  }
  return 1;
}

// Can run on a half-built node and more than once. The flags go down first so that callbacks still
// running stop posting. The mutex is free during Release because callbacks on the dispatch thread
// take it and could otherwise never finish. The records go last; after that old handles fail
// CheckLocked.
void CPGTunnelNode::Clean() {
  {
    std::lock_guard lock(m_mutex);
    m_started = false;
    m_loggedIn = false;
  }
  if (m_node) {
    const unsigned server = ServerObject();
    if (server) m_node->ObjectDelete(server);
    m_node->Release();  // stops the dispatch thread: no callback runs after this
    m_node = nullptr;
  }
  std::lock_guard lock(m_mutex);
  m_server = m_self = 0;
  m_records.clear();
}

unsigned CPGTunnelNode::ServerObject() {
  std::lock_guard lock(m_mutex);
  return m_server;
}

// ---- Pending records ----

bool CPGTunnelNode::CheckLocked(unsigned handle) const {
  // The caller holds m_mutex. The upper half of the handle is the index, the lower half the
  // cookie: 0x0003A1B2 means record 3 with cookie 0xA1B2. A handle whose record was freed or
  // reused since then fails on the changed cookie.
  const unsigned index = handle >> 16;
  return index < m_records.size() && m_records[index].used && m_records[index].cookie == (handle & 0xFFFF);
}

// Takes the first free record. If there is none, it reclaims the longest-held one whose age
// exceeds kRecordReuseSeconds, so requests that were never answered do not block the table for
// good. Returns 0 when no record qualifies.
unsigned CPGTunnelNode::ParamAlloc(unsigned method, unsigned value, unsigned value2, unsigned kind) {
  std::lock_guard lock(m_mutex);
  Pending *pick = nullptr;
  for (Pending &r : m_records) {
    if (!r.used) {
      pick = &r;
      break;
    }
  }
  if (!pick) {
    for (Pending &r : m_records) {
      // The unsigned difference stays right when the clock wraps: taken at 0xFFFFFFF0 and now 0x10
      // gives 32 seconds. Among the old enough records the lowest order number wins.
      if (m_now - r.taken > kRecordReuseSeconds && (!pick || r.order < pick->order)) pick = &r;
    }
  }
  if (!pick) return 0;
  // The new cookie cuts off the previous holder of a reclaimed record: its late reply no longer
  // matches and is dropped.
  pick->cookie = static_cast<uint16_t>(pgRandStamp(pick->cookie));
  pick->method = static_cast<uint16_t>(method);
  pick->taken = m_now;
  pick->value = value, pick->value2 = value2, pick->kind = kind;
  pick->used = true;
  // Numbers the records in the order they were taken, for ParamNext and for choosing the oldest
  // here.
  pick->order = ++m_order;
  return static_cast<unsigned>(pick - m_records.data()) << 16 | pick->cookie;
}

// A stale handle is ignored, so freeing twice does nothing, and a late free cannot release a
// record that has passed to another request. Changing the cookie makes outstanding copies of the
// handle invalid.
void CPGTunnelNode::ParamFree(unsigned handle) {
  std::lock_guard lock(m_mutex);
  if (!CheckLocked(handle)) return;
  Pending &r = m_records[handle >> 16];
  r.cookie = static_cast<uint16_t>(pgRandStamp(r.cookie));
  r.used = false;
}

// Copies the values out under the lock. On a stale handle the outputs keep what they held.
bool CPGTunnelNode::ParamGet(unsigned handle, unsigned &method, unsigned &value, unsigned &value2,
                             unsigned &kind) {
  std::lock_guard lock(m_mutex);
  if (!CheckLocked(handle)) return false;
  const Pending &r = m_records[handle >> 16];
  method = r.method, value = r.value, value2 = r.value2, kind = r.kind;
  return true;
}

// Enumerates by order number rather than table position, so reuse of low slots does not disturb
// the sequence. If the given record has been freed in the meantime, the walk begins again at the
// oldest one; fetch the next handle before freeing the current.
unsigned CPGTunnelNode::ParamNext(unsigned handle) {
  std::lock_guard lock(m_mutex);
  // The next in taking order after the given record, or the first of all.
  const unsigned after = CheckLocked(handle) ? m_records[handle >> 16].order : 0;
  const Pending *next = nullptr;
  for (const Pending &r : m_records) {
    if (r.used && r.order > after && (!next || r.order < next->order)) next = &r;
  }
  return next ? static_cast<unsigned>(next - m_records.data()) << 16 | next->cookie : 0;
}

// The handle is both input and output: one that names no record starts at the oldest, and the end
// returns 0 with the handle set to 0. The other pointers may be null. The lock is dropped between
// finding and reading the record, so one freed in that gap also ends the walk.
int CPGTunnelNode::ParamEnum(unsigned *handle, unsigned *value, unsigned *value2, unsigned *kind) {
  if (!handle) return 0;
  *handle = ParamNext(*handle);
  unsigned method = 0, v = 0, v2 = 0, k = 0;
  if (!*handle || !ParamGet(*handle, method, v, v2, k)) {
    *handle = 0;
    return 0;
  }
  if (value) *value = v;
  if (value2) *value2 = v2;
  if (kind) *kind = k;
  return 1;
}

// Gives the size of the table with free records counted in, and 0 after Clean.
unsigned CPGTunnelNode::PendingCount() {
  std::lock_guard lock(m_mutex);
  return static_cast<unsigned>(m_records.size());
}

// The number received for option 18, which Initialize requests and OnServerReply stores.
unsigned CPGTunnelNode::SockBufValue() {
  std::lock_guard lock(m_mutex);
  return m_sockBuf;
}

// ---- Requests ----

unsigned CPGTunnelNode::OptionSet(unsigned object, unsigned item, const std::string &value) {
  if (!m_node) return 6;
  // The item number fills the first word and the value the 256 bytes after it, so a value is cut
  // at 255 characters.
  const ReqRecord rec = ReqRecord(260).Word(0, item).Text(4, 256, value);
  return m_node->ObjectRequest(object, kMethodOptionSet, rec.Data(), rec.Size(), 0);
}

int CPGTunnelNode::ServerOption(unsigned item, const std::string &value) {
  return m_node && OptionSet(ServerObject(), item, value) == 0 ? 1 : 0;
}

// Returns 1 when the request has gone out, which does not yet mean logged in: the outcome arrives
// in OnReply and is posted as kPGMsgLoginReply.
int CPGTunnelNode::Login(const std::string &user, const std::string &pass, const std::string &comment) {
  if (!m_node) return 0;
  const unsigned handle = ParamAlloc(kMethodLogin, 0xFFFF, 0, 0);
  if (!handle) return 0;
  {
    // Cleared before sending, since a quick reply on the dispatch thread may set the flag and must
    // not be overwritten afterwards.
    std::lock_guard lock(m_mutex);
    m_loggedIn = false;
  }
  CPGStringValue param;
  pgOMLFormat(param, "(Ver){%u.%u.%u.%s}(Cmmt){%s}", 2u, 10u, 8u, "118", comment.c_str());
  // Checked here because ReqRecord would shorten the texts silently. The limit of 255 applies to
  // the formatted text, version part included, so the comment itself has less room.
  if (user.size() > 127 || pass.size() > 127 || param.Length() > 255) {
    ParamFree(handle);
    return 0;
  }
  const ReqRecord rec = ReqRecord(512).Text(0, 128, user).Text(128, 128, pass).Text(256, 256, param.Str());
  const unsigned err = m_node->ObjectRequest(ServerObject(), kMethodLogin, rec.Data(), rec.Size(), handle);
  // The peer class answers a login later (0xFFFFFFFF) through the reply.
  if (err > 0 && err != 0xFFFFFFFFu) {
    pgTunnelLog("TunnelNode: Login request, iErr=%d", static_cast<int>(err));
    ParamFree(handle);
    return 0;
  }
  // The own object is looked up by user name here and again when the login succeeds.
  const unsigned self = m_node->ObjectGetByName(user.c_str());
  std::lock_guard lock(m_mutex);
  m_user = user;
  m_self = self;
  return 1;
}

// Sent with handle 0, so no reply is tracked. The login flag is cleared whatever the request
// returns, and also without a node.
void CPGTunnelNode::Logout() {
  if (m_node) m_node->ObjectRequest(ServerObject(), kMethodLogout, nullptr, 0, 0);
  std::lock_guard lock(m_mutex);
  m_loggedIn = false;
}

// The two values are not sent; they stay in the pending record and come back with kPGMsgCallReply,
// so the caller can match the answer to its request. Returns 0 once sent, 10 without a node, 1
// without a free record, or else the node's error.
unsigned CPGTunnelNode::CallRequest(const std::string &text, unsigned value, unsigned value2) {
  if (!m_node) return 10;
  const unsigned handle = ParamAlloc(kMethodCall, value, value2, 1);
  if (!handle) return 1;
  const unsigned err = m_node->ObjectRequest(ServerObject(), kMethodCall, text.c_str(),
                                             static_cast<unsigned>(text.size() + 1), handle);
  // 0xFFFFFFFF means the answer comes later, so the record must stay. Another nonzero value is an
  // immediate refusal, and the record is freed here.
  if (err > 0 && err != 0xFFFFFFFFu) {
    pgTunnelLog("TunnelNode: CallRequest: iErr=%d", static_cast<int>(err));
    ParamFree(handle);
    return err;
  }
  return 0;
}

int CPGTunnelNode::LanScanEnable(const std::string &peer, const std::string &label) {
  CPGStringValue text;
  pgOMLFormat(text, "(Enable){1}(Peer){%s}(Label){%s}", peer.c_str(), label.c_str());
  return ServerOption(1, text.Str());
}

// With 10 and 60 the option text is (Interval){10}(Max){60}.
int CPGTunnelNode::SetReloginDelay(unsigned interval, unsigned max) {
  return ServerOption(15, "(Interval){" + std::to_string(interval) + "}(Max){" + std::to_string(max) + "}");
}

int CPGTunnelNode::PeerSetFlag(unsigned object, unsigned bits) {
  return OptionSet(object, 16, std::to_string(bits)) == 0 ? 1 : 0;
}

// The call time-out is always set; drivSel and multiPath only from 0 to 2, and a larger value
// leaves that option alone. The first error ends the sequence, with the options before it already
// set.
unsigned CPGTunnelNode::PeerSetCallTimeout(unsigned object, unsigned timeout, unsigned drivSel,
                                           unsigned multiPath) {
  if (const unsigned e = OptionSet(object, 3, std::to_string(timeout)); e > 0) return e;
  if (drivSel <= 2) {
    if (const unsigned e = OptionSet(object, 4, std::to_string(drivSel)); e > 0) return e;
  }
  if (multiPath <= 2) return OptionSet(object, 19, std::to_string(multiPath));
  return 0;
}

// The reply reaches OnServerReply or OnPeerReply depending on the object asked, with both values
// restored from the record. Returns 6 without a node and 1 without a free record.
unsigned CPGTunnelNode::PeerGetInfo(unsigned object, unsigned value, unsigned value2) {
  if (!m_node) return 6;
  const unsigned handle = ParamAlloc(kMethodInfo, value, value2, 2);
  if (!handle) {
    pgTunnelLog("TunnelNode: PeerGetInfo: Alloc param failed.");
    return 1;
  }
  const unsigned err = m_node->ObjectRequest(object, kMethodInfo, nullptr, 0, handle);
  if (err > 0 && err != 0xFFFFFFFFu) {
    pgTunnelLog("TunnelNode: PeerGetInfo: iErr=%d", static_cast<int>(err));
    ParamFree(handle);
    return err;
  }
  return 0;
}

int CPGTunnelNode::PeerLanScan(const std::string &peer, unsigned timeout, unsigned keepFresh) {
  if (!m_node) return 0;
  const unsigned handle = ParamAlloc(kMethodLanScan, 0, 0, 0);
  if (!handle) {
    pgLogPrint(3, "TunnelNode: PeerLanScan: Alloc param failed.");
    return 0;
  }
  // The record is 128 bytes of peer name, then the two words at 128 and 132, 136 bytes in all.
  const ReqRecord rec = ReqRecord(136).Text(0, 128, peer).Word(128, timeout).Word(132, keepFresh);
  const unsigned err = m_node->ObjectRequest(ServerObject(), kMethodLanScan, rec.Data(), rec.Size(), handle);
  if (err > 0 && err != 0xFFFFFFFFu) {
    pgLogPrint(3, "TunnelNode: PeerLanScan: iErr=%d", static_cast<int>(err));
    ParamFree(handle);
    return 0;
  }
  return 1;
}

// Answers a call that OnOwnRequest left open with -1; the handle is the one posted in
// kPGMsgPeerCallRequest. The reply is made on the own object, which is copied under the lock.
int CPGTunnelNode::PeerCallReply(const std::string &data, unsigned error, unsigned handle) {
  if (!m_node) return 0;
  unsigned self;
  {
    std::lock_guard lock(m_mutex);
    self = m_self;
  }
  const unsigned r =
      m_node->ObjectReply(self, error, data.c_str(), static_cast<unsigned>(data.size() + 1), handle);
  // Both 0 and 1 count as delivered here.
  if (r != 0 && r != 1) {
    pgTunnelLog("TunnelNode: PeerCallReply: uRet=%d", static_cast<int>(r));
    return 0;
  }
  return 1;
}

// The text is cut at 255 characters. A result that is negative as a signed number, such as
// 0xFFFFFFFF, is returned as 0; others pass through unchanged.
int CPGTunnelNode::SelfReply(unsigned error, unsigned handle, const std::string &text) {
  if (!m_node) return 6;
  unsigned self;
  {
    std::lock_guard lock(m_mutex);
    self = m_self;
  }
  const ReqRecord rec = ReqRecord(256).Text(0, 256, text);
  const int r = static_cast<int>(m_node->ObjectReply(self, error, rec.Data(), rec.Size(), handle));
  return r < 0 ? 0 : r;
}

std::string CPGTunnelNode::ObjectGetName(unsigned object) {
  char name[128] = {};
  if (!m_node || !m_node->ObjectGetName(object, name, sizeof name)) return {};
  return name;
}

// ---- Callbacks ----

void CPGTunnelNode::Post(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const std::string &t1,
                         const std::string &t2) {
  // The pointer is copied and the lock released before the call, so a sink that calls back into
  // this class does not deadlock. The sink's answer is dropped; callers that need it call PostMsg
  // themselves.
  IPGTunnelMsgSink *sink;
  {
    std::lock_guard lock(m_mutex);
    sink = m_sink;
  }
  if (sink) sink->PostMsg(kind, p0, p1, p2, t1.c_str(), t2.c_str());
}

int CPGTunnelNode::OnReply(unsigned object, unsigned errCode, const void *data, unsigned len,
                           unsigned param) {
  if (!m_node) return 0;
  // File replies are sorted out first: their handle comes from the caller of FileOpen, not from
  // the pending table, and the lookup below would discard them.
  if (unsigned c = 0;
      object != ServerObject() && m_node->ObjectGetClass(object, &c) && c == kPGClassFileIndex) {
    OnFileReply(object, errCode, data, len, param);
    return 1;
  }
  Pending rec;
  unsigned server;
  {
    std::lock_guard lock(m_mutex);
    // A reply with a freed or reused handle is taken as handled and dropped.
    if (!CheckLocked(param)) return 1;
    // Works on a copy, since the table may change once the lock is released.
    rec = m_records[param >> 16];
    server = m_server;
  }
  unsigned cls = kPGClassPeer;
  if (object != server && (!m_node->ObjectGetClass(object, &cls) || cls != kPGClassPeer)) {
    ParamFree(param);
    return 1;
  }
  pgTunnelLog("TunnelNode: OnReply: szObj=%s, uErrCode=%u, uParam=%u", ObjectGetName(object).c_str(), errCode,
              param);
  if (object == server) {
    OnServerReply(rec.method, errCode, data, len, rec);
  } else {
    OnPeerReply(object, rec.method, errCode, data, len, rec);
  }
  // Freed after the handlers have run. If the record was reclaimed meanwhile, the cookie differs
  // and this does nothing.
  ParamFree(param);
  return 1;
}

void CPGTunnelNode::OnServerReply(unsigned method, unsigned error, const void *data, unsigned len,
                                  const Pending &rec) {
  // The first word must repeat the requested option number 18; the value follows as decimal text.
  if (method == kMethodOptionGet && error == 0 && wordAt(data, len, 0) == 18) {
    std::lock_guard lock(m_mutex);
    m_sockBuf = static_cast<unsigned>(std::strtoul(textAt(data, len, 4, 256).c_str(), nullptr, 10));
  } else if (method == kMethodLogin) {
    pgTunnelLog("TunnelNode: LoginReply: uErr=%u", error);
    std::string session, param;
    // Only an error-free reply of full length marks the login as done. The message is posted in
    // the other cases too, then with both texts empty.
    if (error == 0 && len >= kLoginReplySize) {
      session = textAt(data, len, 12, 128);
      param = textAt(data, len, 140, 256);
      std::string user;
      {
        std::lock_guard lock(m_mutex);
        user = m_user;
      }
      const unsigned self = m_node->ObjectGetByName(user.c_str());
      std::lock_guard lock(m_mutex);
      m_self = self;
      m_loggedIn = true;
    }
    IPGTunnelMsgSink *sink;
    {
      std::lock_guard lock(m_mutex);
      sink = m_sink;
    }
    // A lost login result would leave the service waiting, so a refused post is repeated up to 16
    // times, without a pause. The parameter text goes first and the session second, as in the
    // relogin message.
    for (unsigned i = 0; sink && i < kLoginPostTries; ++i) {
      if (sink->PostMsg(kPGMsgLoginReply, error, 0, 0, param.c_str(), session.c_str())) break;
    }
  } else if (method == kMethodCall && Started()) {
    // On an error the payload is ignored and an empty text is posted.
    const std::string reply = error ? std::string() : textAt(data, len, 0, len);
    // Replies may carry session values: only their size is logged.
    pgTunnelLog("Tunnel::CallReply, uErr=%u, lpszData=(%u bytes)", error,
                static_cast<unsigned>(reply.size()));
    Post(kPGMsgCallReply, error, rec.value, rec.value2, reply);
  } else if (method == kMethodInfo && Started()) {
    PostPathInfo(kPGMsgPeerInfoReply, m_server, rec.value, rec.value2, error ? nullptr : data, len);
  } else if (method == kMethodLanScan) {
    PostLanScan(error, data, len, rec);
  }
}

// Sorts by target object: the own one, then the server, then others by class. A return of -1
// leaves the request open for a later reply; other values answer it at once.
int CPGTunnelNode::OnExtRequest(unsigned object, unsigned method, const void *data, unsigned len,
                                unsigned handle, unsigned param) {
  if (!m_node) return 1;
  unsigned server, self;
  {
    std::lock_guard lock(m_mutex);
    server = m_server;
    self = m_self;
  }
  // The node passes the request handle, then the requesting object.
  if (object == self && self) return OnOwnRequest(method, data, len, param, handle);
  // Passed on before the started check, because OnServerRequest logs some events even then and
  // checks the flag itself.
  if (object == server) return OnServerRequest(method, data, len);
  unsigned cls = 0;
  if (!m_node->ObjectGetClass(object, &cls)) return 0;
  if (!Started()) return 0;
  if (cls == kPGClassFileIndex) return OnFileRequest(object, method, data, len, handle);
  if (cls != kPGClassPeer) return 0;
  if (method == 0) Post(kPGMsgPeerSync, object, wordAt(data, len, 0), 0);
  if (method == 1) Post(kPGMsgPeerError, object, wordAt(data, len, 0), wordAt(data, len, 1));
  if (method == kMethodInfo) PostPathInfo(kPGMsgPeerInfoReport, object, 0, 0, data, len);
  return 0;
}

int CPGTunnelNode::OnOwnRequest(unsigned method, const void *data, unsigned len, unsigned requester,
                                unsigned handle) {
  const bool fromServer = requester == ServerObject();
  // The whole payload read as text up to its first zero byte; the methods with leading words read
  // those separately.
  const std::string text = textAt(data, len, 0, len);
  IPGTunnelMsgSink *sink;
  {
    std::lock_guard lock(m_mutex);
    sink = m_sink;
  }
  const bool started = Started();
  // Before start-up a call is refused with 10 and an authorisation request with 6, so the
  // requester gets an error instead of a plain 0.
  if (method == 35 && !started) return 10;
  if (method == 60 && !started) return 6;
  if (!started) return 0;
  switch (method) {
    // A word of 0 means out of sync. From the server both states are posted, from a peer only the
    // loss of sync.
    case 0:
      if (fromServer && wordAt(data, len, 0) == 0)
        pgTunnelLog("TunnelNode: OnExtRequest: Server unsync at objself.");
      if (fromServer)
        Post(kPGMsgServerSync, wordAt(data, len, 0), 0, 0);
      else if (wordAt(data, len, 0) == 0)
        Post(kPGMsgPeerSync, requester, 0, 0);
      return 0;
    case 35:
      // On success the answer is still to come through PeerCallReply with the posted handle. If
      // the sink is absent or refuses the message, nobody would answer, so the request fails at
      // once with 1.
      return sink && sink->PostMsg(kPGMsgPeerCallRequest, requester, handle, 0, text.c_str()) ? -1 : 1;
    case 36:
      Post(fromServer ? kPGMsgServerNotify : kPGMsgPeerNotify, fromServer ? 0 : requester, 0, 0, text);
      return 0;
    // The address starts at byte 4. A record too short for it, or an address of all zeros, is
    // posted as empty text.
    case 47: {
      PGAddr addr{};
      char buf[64] = {};
      if (len >= 4 + sizeof addr) std::memcpy(&addr, static_cast<const char *>(data) + 4, sizeof addr);
      const PGAddr zero{};
      if (std::memcmp(&addr, &zero, sizeof addr) != 0) pgAddrToStr(&addr, buf, sizeof buf);
      Post(kPGMsgKickOut, wordAt(data, len, 0), 0, 0, buf);
      return 0;
    }
    case 59:
      Post(kPGMsgAuthReply, requester, wordAt(data, len, 0), 0, textAt(data, len, 4, len));
      return 0;
    // Left open in the same way as a call: the sink receives the handle and answers later, or the
    // request fails with 1.
    case 60:
      return sink && sink->PostMsg(kPGMsgAuthRequest, requester, handle, 0, text.c_str()) ? -1 : 1;
    default:
      return 0;
  }
}

int CPGTunnelNode::OnServerRequest(unsigned method, const void *data, unsigned len) {
  bool loggedIn;
  {
    std::lock_guard lock(m_mutex);
    loggedIn = m_loggedIn;
  }
  if (method == 0 && loggedIn && wordAt(data, len, 0) == 0) {
    pgTunnelLog("TunnelNode: OnExtRequest: Server unsync at objsvr");
  }
  // Logged ahead of the started check, so it appears even while the service is not running.
  if (method == 46) pgTunnelLog("TunnelNode: ReloginReply: uErr=%u", wordAt(data, len, 0));
  if (!Started()) return 0;
  switch (method) {
    case 5:
      Post(kPGMsgPeerReport, wordAt(data, len, 0), 0, 0, textAt(data, len, 4, len));
      return 0;
    // Session and parameter text sit at the same offsets, 12 and 140, as in the login reply.
    case 46:
      pgTunnelLog("Tunnel::ReloginReply");
      Post(kPGMsgReloginReply, wordAt(data, len, 0), 0, 0, textAt(data, len, 140, 256),
           textAt(data, len, 12, 128));
      return 0;
    case 53:
      Post(kPGMsgStatusReport, wordAt(data, len, 0), wordAt(data, len, 1), 0);
      return 0;
    case 54:
      Post(kPGMsgSpeedReport, wordAt(data, len, 0), wordAt(data, len, 1), 0);
      return 0;
    // A message has room for three numbers only, so the third and fourth words travel as decimal
    // text.
    case 55:
      Post(kPGMsgTrafficStat, wordAt(data, len, 0), wordAt(data, len, 1), 0,
           std::to_string(wordAt(data, len, 2)), std::to_string(wordAt(data, len, 3)));
      return 0;
    // The address comes first and the error is word 5, at bytes 20 to 23.
    case 62: {
      PGAddr addr{};
      char buf[64] = {};
      if (len >= sizeof addr) std::memcpy(&addr, data, sizeof addr);
      pgAddrToStr(&addr, buf, sizeof buf);
      Post(kPGMsgAddrError, wordAt(data, len, 5), 0, 0, buf);
      return 0;
    }
    default:
      return 0;
  }
}

// ---- Peer objects, peer calls and file objects of the TCP sessions ----

namespace {

constexpr unsigned kMethodMessage = 36, kMethodCheck = 41, kMethodStat = 63;
constexpr unsigned kMethodSessCheck = 40, kMethodAuthInfo = 58;
constexpr unsigned kMethodGroupMember = 32;
constexpr unsigned kFlagPeerViaServer = 65632, kFlagPeerStatic = 65572, kFlagFile = 65536;
// Replaces a timer value of 0 in FileOpen and FileReply.
constexpr unsigned kFileTimerDefault = 16;
constexpr unsigned kPeerMessageMax = 2047;
// OnFileRequest checks the length against this but copies sizeof(PGFileStatus) bytes, so the
// structure must not grow beyond it.
constexpr unsigned kFileStatusSize = 552;

}  // namespace

// The option is set through an object, so one is added for this single request and deleted
// whatever the result. Without a node or a file class there is nothing to set and the answer is
// true.
bool CPGTunnelNode::FileSetBufSize(unsigned kb) {
  if (!m_node || !m_modules.fileClass) return true;
  const unsigned object = m_node->ObjectAdd("_fileBufSize", kPGClassFileIndex, 0, kFlagFile);
  if (!object) return false;
  const ReqRecord rec = ReqRecord(260).Word(0, 0).Text(4, 256, std::to_string(kb));
  const unsigned err = m_node->ObjectRequest(object, kMethodOptionSet, rec.Data(), rec.Size(), 0);
  m_node->ObjectDelete(object);
  if (err > 0) pgTunnelLog("TunnelNode, FileSetBufSize. set buffer size, iErr=%d.", static_cast<int>(err));
  return err == 0;
}

// Makes only the modules that were not supplied. The pointers stay set after Clean, so a second
// Initialize uses the same modules again.
void CPGTunnelNode::FileModulesMake() {
  if (!m_modules.fileExt) {
    m_ownFileExt = std::make_unique<CPGExtFile>();
    m_modules.fileExt = m_ownFileExt.get();
  }
  if (!m_modules.fileClass) {
    m_ownFileClass = std::make_unique<CPGClassFile>();
    m_modules.fileClass = m_ownFileClass.get();
  }
}

// Among these short forwards, those that give an object return 0 without a node, and those that
// give an error code return 6.
unsigned CPGTunnelNode::ObjectGetByName(const std::string &name) {
  return m_node ? m_node->ObjectGetByName(name.c_str()) : 0;
}

void CPGTunnelNode::ObjectDelete(unsigned object) {
  if (m_node && object) m_node->ObjectDelete(object);
}

unsigned CPGTunnelNode::ObjectSync(unsigned object) {
  return m_node ? m_node->ObjectSync(object, 0, 1) : 6;
}

unsigned CPGTunnelNode::ObjectEnum(unsigned object, unsigned cls) {
  return m_node ? m_node->ObjectEnum(object, cls) : 0;
}

unsigned CPGTunnelNode::ObjectSetGroup(unsigned object, unsigned group) {
  return m_node ? m_node->ObjectSetGroup(object, group) : 6;
}

// Returns the object, or 0 with nothing left behind: if an option is refused, the object just
// added is deleted again. An empty name or one over 127 characters is rejected before the node is
// asked.
unsigned CPGTunnelNode::PeerAdd(const std::string &peer, unsigned timeout, unsigned drivSel,
                                unsigned multiPath) {
  if (!m_node || peer.empty() || peer.size() > 127) return 0;
  const unsigned object = m_node->ObjectAdd(peer.c_str(), kPGClassPeer, 0, kFlagPeerViaServer);
  if (!object) {
    pgTunnelLog("TunnelNode: PeerAdd. Add tcp server peer failed. lpszPeer=%s", peer.c_str());
    return 0;
  }
  if (const unsigned err = PeerSetCallTimeout(object, timeout, drivSel, multiPath); err > 0) {
    pgTunnelLog("TunnelNode, PeerAdd. set call timeout, iErr=%d.", static_cast<int>(err));
    m_node->ObjectDelete(object);
    pgTunnelLog("TunnelNode: PeerAdd. Add tcp server peer failed. lpszPeer=%s", peer.c_str());
    return 0;
  }
  return object;
}

// Unlike PeerAdd, it gives the peer a fixed address and leaves the call options alone. If the
// address is refused, the object is deleted.
unsigned CPGTunnelNode::PeerAddStatic(const std::string &peer, const std::string &addr) {
  if (!m_node || peer.empty() || peer.size() > 127 || addr.size() > 127) return 0;
  const unsigned object = m_node->ObjectAdd(peer.c_str(), kPGClassPeer, 0, kFlagPeerStatic);
  if (!object) {
    pgTunnelLog("TunnelNode: PeerAdd. Add tcp server peer failed. lpszPeer=%s", peer.c_str());
    return 0;
  }
  const ReqRecord rec = ReqRecord(384).Text(0, 128, addr);
  if (const unsigned err = m_node->ObjectRequest(object, kMethodAddr, rec.Data(), rec.Size(), 0); err > 0) {
    pgTunnelLog("TunnelNode, PeerAdd. set address, iErr=%d.", static_cast<int>(err));
    m_node->ObjectDelete(object);
    return 0;
  }
  return object;
}

unsigned CPGTunnelNode::PeerCheck(unsigned object, unsigned check, const std::string &value) {
  if (!m_node) return 6;
  // Too long a value is answered with 2 rather than sent shortened, which would check a different
  // text.
  if (value.size() > 127) return 2;
  const ReqRecord rec = ReqRecord(260).Word(0, check).Text(4, 128, value);
  const unsigned err = m_node->ObjectRequest(object, kMethodCheck, rec.Data(), rec.Size(), 0);
  if (err > 0 && check == 1)
    pgLogPrint(3, "TunnelNode: PeerCheck: iErr=%d, uPeer=%u", static_cast<int>(err), object);
  return err;
}

// Session check (request 40, 384 B): char session[256], char stored[128].
unsigned CPGTunnelNode::PeerSessCheck(const std::string &session, const std::string &stored) {
  if (!m_node) return 6;
  if (session.size() > 255 || stored.size() > 127) return 2;
  const ReqRecord rec = ReqRecord(384).Text(0, 256, session).Text(256, 128, stored);
  return m_node->ObjectRequest(ServerObject(), kMethodSessCheck, rec.Data(), rec.Size(), 0);
}

// Authorisation information (request 58, 512 B): char info[512].
unsigned CPGTunnelNode::PeerAuthSetInfo(unsigned object, const std::string &info) {
  if (!m_node) return 6;
  if (info.size() > 511) return 2;
  const ReqRecord rec = ReqRecord(512).Text(0, 512, info);
  return m_node->ObjectRequest(object, kMethodAuthInfo, rec.Data(), rec.Size(), 0);
}

// The data takes the session field and the value the stored one, so their limits are 255 and 127
// characters. Longer texts, a missing node and a failed check all give 0.
int CPGTunnelNode::PeerDigestCheck(const std::string &data, const std::string &value) {
  return PeerSessCheck(data, value) == 0 ? 1 : 0;
}

int CPGTunnelNode::PeerMessage(unsigned object, const std::string &path, const std::string &data) {
  if (!m_node) return 0;
  const std::string text = path + "?" + data;
  // The limit includes the question mark: a path of 7 characters leaves 2039 for the data.
  if (text.size() > kPeerMessageMax) return 0;
  return m_node->ObjectRequest(object, kMethodMessage, text.c_str(), 0, 0) == 0 ? 1 : 0;
}

// Like CallRequest but for a chosen object, and the record's kind is 0 instead of 1, which
// ParamEnum shows. Both a missing node and a full table return 6.
unsigned CPGTunnelNode::PeerCall(unsigned object, const std::string &text, unsigned value, unsigned value2) {
  if (!m_node) return 6;
  const unsigned handle = ParamAlloc(kMethodCall, value, value2, 0);
  if (!handle) {
    pgTunnelLog("TunnelNode: PeerCall: Alloc param failed.");
    return 6;
  }
  const unsigned err = m_node->ObjectRequest(object, kMethodCall, text.c_str(), 0, handle);
  if (err > 0 && err != 0xFFFFFFFFu) {
    pgTunnelLog("TunnelNode: PeerCall: iErr=%d", static_cast<int>(err));
    ParamFree(handle);
    return err;
  }
  return 0;
}

// No values are stored, as the reply identifies the object itself. A full table returns 1 here,
// not 6 as in PeerCall.
unsigned CPGTunnelNode::PeerGetSockStat(unsigned object) {
  if (!m_node) return 6;
  const unsigned handle = ParamAlloc(kMethodStat, 0, 0, 0);
  if (!handle) {
    pgTunnelLog("TunnelNode: PeerGetSockStat: Alloc param failed.");
    return 1;
  }
  const unsigned err = m_node->ObjectRequest(object, kMethodStat, nullptr, 0, handle);
  if (err > 0 && err != 0xFFFFFFFFu) {
    pgTunnelLog("TunnelNode: PeerGetSockStat: iErr=%d", static_cast<int>(err));
    ParamFree(handle);
    return err;
  }
  return 0;
}

unsigned CPGTunnelNode::FileAdd(const std::string &name, unsigned group, unsigned flags,
                                unsigned blockedTimeout) {
  if (!m_node || name.empty() || name.size() > 127) return 0;
  const unsigned object = m_node->ObjectAdd(name.c_str(), kPGClassFileIndex, group, flags | kFlagFile);
  if (!object) {
    pgTunnelLog("TunnelNode: FileAdd: Add file objec falied.");
    return 0;
  }
  const ReqRecord rec = ReqRecord(260).Word(0, 1).Text(4, 256, std::to_string(blockedTimeout));
  // A refused time-out is only logged; the object is kept and returned.
  if (m_node->ObjectRequest(object, kMethodOptionSet, rec.Data(), rec.Size(), 0) > 0) {
    pgTunnelLog("TunnelNode: FileAdd: set blocked timeout falied.");
  }
  return object;
}

unsigned CPGTunnelNode::GroupAdd(const std::string &name, unsigned group, unsigned flags) {
  if (!m_node || name.empty() || name.size() > 127) return 0;
  const unsigned object = m_node->ObjectAdd(name.c_str(), kPGClassGroup, group, flags);
  if (!object) pgTunnelLog("TunnelNode: GroupAdd: Add group objec falied.");
  return object;
}

// Group request 32: u16 action (1 add), u16 count, then per member its name
// in 128 bytes and 4 zero bytes.
int CPGTunnelNode::GroupAddMember(unsigned group, const std::string &member) {
  if (!m_node || member.empty() || member.size() > 127) return 0;
  // Two 16-bit halves, 128 bytes of name and the 4 zero bytes add up to 136.
  const ReqRecord rec = ReqRecord(136).Half(0, 1).Half(2, 1).Text(4, 128, member);
  const unsigned err = m_node->ObjectRequest(group, kMethodGroupMember, rec.Data(), rec.Size(), 0);
  if (err != 0) {
    pgTunnelLog("TunnelNode: GroupAddMember: iErr=%d", static_cast<int>(err));
    return 0;
  }
  return 1;
}

// The handle is the caller's own and comes back through OnFileReply, so there is no pending record
// to free on failure. Returns 1 once the request is sent.
int CPGTunnelNode::FileOpen(unsigned object, bool put, const std::string &path, unsigned timer,
                            unsigned handle) {
  if (!m_node || path.size() > 255) return 0;
  PGFilePutGet rec{};
  // The record was zeroed and the path is at most 255 characters, so the text stays terminated.
  std::memcpy(rec.szPath, path.data(), path.size());
  rec.uTimerVal = timer ? timer : kFileTimerDefault;
  rec.u64Offset = 0;
  rec.u64Size = ~uint64_t{0};
  const unsigned err =
      m_node->ObjectRequest(object, put ? kPGFileReqPut : kPGFileReqGet, &rec, sizeof rec, handle);
  if (err > 0 && err != 0xFFFFFFFFu) {
    pgLogDebug("TunnelNode: FileOpen: iErr=%d", static_cast<int>(err));
    return 0;
  }
  return 1;
}

// Answers an open request posted as kPGMsgFileOpen, using the handle from that message.
int CPGTunnelNode::FileReply(unsigned object, unsigned error, const std::string &path, unsigned timer,
                             unsigned handle) {
  if (!m_node || path.size() > 255) return 0;
  PGFileAnswer rec{};
  std::memcpy(rec.szPath, path.data(), path.size());
  rec.uTimerVal = timer ? timer : kFileTimerDefault;
  const unsigned r = m_node->ObjectReply(object, error, &rec, sizeof rec, handle);
  // Only 0 counts as delivered, while PeerCallReply also accepts 1.
  if (r != 0) {
    pgLogDebug("TunnelNode: FileReply: uRet=%d", static_cast<int>(r));
    return 0;
  }
  return 1;
}

void CPGTunnelNode::FileCancel(unsigned object) {
  if (m_node) m_node->ObjectRequest(object, kPGFileReqCancel, nullptr, 0, 0);
}

bool CPGTunnelNode::FileEndHeld(unsigned object) {
  return m_node && m_node->ObjectRequest(object, kPGFileReqEndHeld, nullptr, 0, 0) == 0;
}

// Passes the caller's handle on with the error and the payload text. Replies arriving before
// start-up or after Clean has begun are dropped.
void CPGTunnelNode::OnFileReply(unsigned object, unsigned error, const void *data, unsigned len,
                                unsigned handle) {
  bool started;
  {
    std::lock_guard lock(m_mutex);
    started = m_started;
  }
  if (started) Post(kPGMsgFileReply, object, error, handle, textAt(data, len, 0, len));
}

int CPGTunnelNode::OnFileRequest(unsigned object, unsigned method, const void *data, unsigned len,
                                 unsigned handle) {
  IPGTunnelMsgSink *sink;
  {
    std::lock_guard lock(m_mutex);
    // Not started and no sink are treated alike: there is nobody to take the message.
    sink = m_started ? m_sink : nullptr;
  }
  const bool open = method == kPGFileExtPut || method == kPGFileExtGet;
  // A put or get needs an answer and is refused with 1; the other events just return 0.
  if (!sink) return open ? 1 : 0;
  // -1 keeps the request open until FileReply answers it; a refused message fails it at once.
  if (open) return sink->PostMsg(kPGMsgFileOpen, object, method == kPGFileExtPut ? 1 : 0, handle) ? -1 : 1;
  if (method == 0) {
    sink->PostMsg(kPGMsgFileSync, object, wordAt(data, len, 0), 0);
  } else if (method == kPGFileExtStatus && data && len >= kFileStatusSize) {
    PGFileStatus st;
    std::memcpy(&st, data, sizeof st);
    // Sent as text because the count is 64 bits wide: 5000000000 would not fit in a 32-bit message
    // number.
    const std::string bytes = std::to_string(st.u64CurSize);
    if (st.uStatus >= 1 && st.uStatus <= 3)
      sink->PostMsg(kPGMsgFileProgress, object, st.uSide, st.uSpeed, bytes.c_str());
    // Status 3 also closes the file, after the progress message, so the final byte count is seen
    // first.
    if (st.uStatus == 3) sink->PostMsg(kPGMsgFileClose, object, 0, 0, bytes.c_str());
  } else if (method == kPGFileExtHeld) {
    // Carries no byte count; the second text tells the receiver that this is a hold and not
    // ordinary progress.
    sink->PostMsg(kPGMsgFileProgress, object, 1, 0, "", kPGFileHeldText);
  } else if (method == kPGFileExtBlocked) {
    // The first number after the object tells the two drops apart: 0 for blocked, 1 for cancelled.
    sink->PostMsg(kPGMsgFileDrop, object, 0, 0);
  } else if (method == kPGFileExtCancelled) {
    sink->PostMsg(kPGMsgFileDrop, object, 1, 0);
  }
  return 0;
}
