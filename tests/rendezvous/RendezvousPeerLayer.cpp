/*
 * Runs the server end of client sessions for the test rendezvous server and answers their sync,
 * login, status, agent and group messages. Start hooks a session layer to the server's transport
 * and launches a ticker thread, which steps that layer; its events arrive in OnSockEvent, pass
 * through readAll to onMessage, and are handed to one handler per method or to the group object.
 * Handlers build big-endian bodies and send them through reply or sendGroup. The client table,
 * counters and kept answers share one non-recursive mutex, so it is released before calling a
 * method that locks it again. Stop ends the thread before the layer is cleaned.
 */
#include "RendezvousPeerLayer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "CPGOMLParser.h"
#include "CPGSocket.h"
#include "CPGSocketProc.h"
#include "CPGString.h"
#include "PGLog.h"
#include "pgUtil.h"

namespace pgrendezvous {

// The name is copied before the second GetContent call, so it does not depend on the first pointer
// staying valid. Both outputs are written only after every check has passed, so a failed read
// leaves the caller's strings as they were.
bool pgRendezvousAccountRead(const std::string &text, std::string &user, std::string &pass) {
  std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
  if (!parser) return false;
  CPGString doc(text.c_str());
  const char *root = parser->GetName(&doc, "");
  if (!root || std::strcmp(root, "AccountPass") != 0) return false;
  const char *name = parser->GetContent(&doc, "AccountPass.User");
  const std::string readName = name ? name : "";
  const char *secret = parser->GetContent(&doc, "AccountPass.Pass");
  if (readName.empty() || !secret || !*secret) return false;
  user = readName;
  pass = secret;
  return true;
}

// Tries the plain text first, then the digest. An empty password matches only an empty field,
// because the digest path is closed to it. Example of one mixed byte: password byte 0x33 with
// server byte 0xED gives 0x120, cut to 0x20, and xor client byte 0x02 gives 0x22.
bool pgRendezvousPasswordMatches(const std::string &password, const std::string &sent, uint32_t serverSession,
                                 uint32_t clientSession) {
  if (sent == password) return true;
  if (password.empty()) return false;
  // The engine's digest: each byte of the password plus a byte of the
  // server's session value, xor a byte of the client's (both big-endian,
  // cycled), hashed and written in base64.
  const uint8_t add[4] = {uint8_t(serverSession >> 24), uint8_t(serverSession >> 16),
                          uint8_t(serverSession >> 8), uint8_t(serverSession)};
  const uint8_t mix[4] = {uint8_t(clientSession >> 24), uint8_t(clientSession >> 16),
                          uint8_t(clientSession >> 8), uint8_t(clientSession)};
  std::vector<uint8_t> mixed(password.size());
  for (std::size_t k = 0; k < password.size(); ++k)
    mixed[k] = uint8_t(uint8_t(add[k % 4] + uint8_t(password[k])) ^ mix[k % 4]);
  unsigned char digest[32];
  // The base64 of 32 bytes takes 44 characters, so 64 leaves room for the terminator that the
  // comparison below relies on.
  char text[64] = {};
  if (!pgSha256(mixed.data(), unsigned(mixed.size()), digest, sizeof digest) ||
      !pgBase64Encode(digest, sizeof digest, text, sizeof text)) {
    return false;
  }
  return sent == text;
}

namespace {

// Bytes of fixed head before the string fields in a sync report and in a login; agent logins and
// status requests use 16 instead.
constexpr unsigned kHead = 32;
constexpr unsigned kMaxMsg = 4096;
constexpr uint32_t kOwnHandle = 1;
// A lapse is noticed by a periodic scan, so a login can outlive its time-out by roughly this long.
constexpr uint32_t kLapseCheckMs = 250;
constexpr uint32_t kExpireLapses = 3;  // keep-alive intervals of silence

enum : unsigned {
  kActive = 0,
  kSyncReport = 1,
  kSyncUpdate = 2,
  kLogin = 3,
  kLoginReply = 4,
  kLogout = 5,
  kStatusReq = 7,
  kStatusReply = 8,
  kAgentLogin = 14,
  kAgentLoginReply = 15,
  kAgentMessage = 18,
  kPushOption = 20,
  kNameLookup = 25,
  kNameAnswer = 26,
  kMemoryRequest = 27,
  kMemoryAnswer = 28,
};

void put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The casts come before the shifts because a plain byte would be promoted to signed int, and a top
// byte of 0x80 or more would not fit there once shifted by 24.
uint32_t get32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Cut to 32 bits, this clock wraps after about 49.7 days, so compare two readings by their
// difference and never by their order.
uint32_t monoMs() {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// The string fields at off, in order; false when one is missing or longer
// than maxChars.
bool readFields(const uint8_t *d, unsigned len, unsigned off, unsigned maxChars,
                std::initializer_list<std::string *> out) {
  for (std::string *s : out) {
    // Stops before a read with no bytes left. Fields read before a failure stay assigned, so
    // callers must drop the whole message on false.
    if (off >= len) return false;
    unsigned used = 0, n = 0;
    const char *t = pgStrFieldRead(d + off, len - off, &used, &n);
    if (!t || n > maxChars) return false;
    s->assign(t, n);
    off += used;
  }
  return true;
}

// Appends string fields to a message body.
void appendFields(std::vector<uint8_t> &body, std::initializer_list<const std::string *> texts) {
  for (const std::string *t : texts) {
    const size_t at = body.size();
    // Grows by the text plus 12 spare bytes to give the writer room, then the next line cuts the
    // body back to the length actually written.
    body.resize(at + t->size() + 12);
    body.resize(at + pgStrFieldWrite(body.data() + at, unsigned(body.size() - at), t->c_str()));
  }
}

}  // namespace

// The parameter has been moved from by the time m_groups is built, so the groups come from
// m_config. This needs m_config to stay declared before m_groups in the class.
RendezvousPeerLayer::RendezvousPeerLayer(PeerLayerConfig config)
    : m_config(std::move(config)), m_groups(m_config.groups) {}

// Destroying a std::thread that is still joinable ends the program, so the ticker has to be joined
// first.
RendezvousPeerLayer::~RendezvousPeerLayer() {
  Stop();
}

// Succeeds at most once per object, since Stop keeps m_layer and a second call then returns false.
// After a failed Initialize the pointer is reset, so Stop does nothing and Start may be tried
// again. The session value has its low bit set, so it is never 0, the value onLogin tries for
// clients that do not know it yet.
bool RendezvousPeerLayer::Start(RendezvousServer &server) {
  if (m_layer) return false;
  m_server = &server;
  m_layer = std::make_unique<CPGSocket>(&server.Proc(), CPGSocketOptions{false, false});
  m_layer->SetNode(this);
  PGSocketConfig cfg{};
  cfg.usPeerMax = 64;
  cfg.usServerMode = 1;
  for (auto &s : cfg.usSendSize) s = 64;
  for (auto &s : cfg.usRecvSize) s = 80;
  m_layer->SetConfig(&cfg);
  if (!m_layer->Initialize(1)) {
    m_layer.reset();
    return false;
  }
  m_layer->SetName(m_config.name.c_str());
  // A fresh value per run, so clients see a restarted server as a new one.
  m_session = monoMs() | 1;
  server.SetSessionSink(m_layer.get());
  // Set before the thread exists; otherwise tickLoop could see false and return at once.
  m_run = true;
  m_ticker = std::thread([this] { tickLoop(); });
  return true;
}

// The order matters: the sink is detached, the ticker is joined, and only then is the layer
// cleaned, so tickLoop no longer steps it. The lock is taken after Clean because OnSockEvent locks
// the same mutex and would deadlock on any event raised there. Do not call this from the ticker
// thread, which cannot join itself.
void RendezvousPeerLayer::Stop() {
  if (!m_layer) return;
  if (m_server) m_server->SetSessionSink(nullptr);
  m_run = false;
  if (m_ticker.joinable()) m_ticker.join();
  m_layer->Clean();
  std::lock_guard lock(m_mutex);
  m_clients.clear();
}

void RendezvousPeerLayer::tickLoop() {
  uint32_t checked = monoMs();
  while (m_run) {
    const uint32_t now = monoMs();
    m_layer->Tick(now);
    m_layer->RunDispatch();
    // Unsigned subtraction keeps this right across the clock's wrap: from 0xFFFFFFF0 to 0x000000EA
    // is 16 + 234 = 250 ms, so the check is due.
    if (now - checked >= kLapseCheckMs) {
      checked = now;
      dropLapsed();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// With no time-out set and the default expire of 30 this gives 3 * 30 * 1000 = 90000 ms. An expire
// of 0 counts as 1, giving 3000 ms rather than an immediate lapse.
uint32_t RendezvousPeerLayer::loginTimeoutMs() const {
  const unsigned seconds =
      m_config.loginTimeout ? m_config.loginTimeout : kExpireLapses * std::max<unsigned>(m_config.expire, 1);
  return seconds * 1000;
}

// Works in two phases: lapsed clients are picked and erased under the lock, then their groups are
// told and their sessions deleted with the lock released.
void RendezvousPeerLayer::dropLapsed() {
  std::vector<unsigned> gone;
  {
    std::lock_guard lock(m_mutex);
    // Read under the lock the receive path stamps under: the dispatch that
    // ran since the ticker's clock reading may have heard (and logged in) a
    // client later than that reading.
    const uint32_t nowMs = monoMs();
    for (const auto &[id, c] : m_clients) {
      // Sessions without a user name are passed over, so a client that never logged in or has
      // logged out is not dropped here.
      if (c.user.empty() || !pgRendezvousLoginLapsed(nowMs, c.heardMs, loginTimeoutMs())) continue;
      pgLogPrint(1, "Rendezvous: login lapsed, User=%s, uSockID=%u", c.user.c_str(), id);
      m_stats.lapsed++;
      gone.push_back(id);
    }
    // Erased in a second loop, because erasing inside the loop above would invalidate the iterator
    // it is standing on.
    for (unsigned id : gone) m_clients.erase(id);
  }
  for (unsigned id : gone) {
    sendGroup(m_groups.Gone(id));
    m_layer->Delete(id);
  }
}

PeerLayerStats RendezvousPeerLayer::Stats() const {
  std::lock_guard lock(m_mutex);
  return m_stats;
}

std::map<std::string, PGAddr> RendezvousPeerLayer::LoggedIn() const {
  std::lock_guard lock(m_mutex);
  std::map<std::string, PGAddr> out;
  for (const auto &[id, c] : m_clients) {
    // Names do not collide here, because onLogin clears a name from other sessions before giving
    // it to a new one.
    if (!c.user.empty()) out[c.user] = c.addr;
  }
  return out;
}

int RendezvousPeerLayer::OnSockEvent(unsigned kind, unsigned v0, unsigned, unsigned, unsigned v3,
                                     unsigned param, unsigned, unsigned sockId) {
  switch (kind) {
    case kPGSockEvNew: {
      PGAddr addr{};
      // The third argument carries a 15-bit counter in its upper half: the first session gets
      // 0x00010000, and after 0x7FFF the counter part goes back to 0. The low 16 bits and the top
      // bit stay clear.
      const unsigned id = m_layer->Add(&addr, param, (m_nextParam++ & 0x7FFF) << 16, 0);
      if (!id) return 0;
      std::lock_guard lock(m_mutex);
      m_clients[id] = Client{addr, {}, monoMs()};
      return 1;
    }
    case kPGSockEvMessage:
    case kPGSockEvOwnerMessage:
      readAll(sockId, v0);
      return 1;
    case kPGSockEvReport:
      // Only a report with v3 equal to 1 ends the session here; other reports are acknowledged and
      // ignored. The inner block releases the lock before the groups are told.
      if (v3 == 1) {
        {
          std::lock_guard lock(m_mutex);
          m_clients.erase(sockId);
        }
        sendGroup(m_groups.Gone(sockId));
        m_layer->Delete(sockId);
      }
      return 1;
    default:
      return 1;
  }
}

// Drains the queue of one priority, since a single event may stand for several waiting messages.
// The buffer is reused for each message, so handlers must copy whatever they keep.
void RendezvousPeerLayer::readAll(unsigned sockId, unsigned prio) {
  std::vector<uint8_t> buf(kMaxMsg);
  for (;;) {
    // The method is preset to 0xFFFF as a marker. An empty keep-alive also returns length 0, but
    // its method becomes 0, so the test below can tell it from an empty queue.
    PGSocketMsg m{0, 0, 0xFFFF, 0, prio & 3, 0, kMaxMsg, buf.data(), 0};
    const int r = m_layer->Receive(sockId, &m, 0);
    if (r < 0 || (r == 0 && m.usMethod == 0xFFFF)) return;
    {
      std::lock_guard lock(m_mutex);
      // Any message counts as a sign of life, not just keep-alives. Looking up with find avoids
      // creating an entry for a session that has already been erased.
      auto it = m_clients.find(sockId);
      if (it != m_clients.end()) it->second.heardMs = monoMs();
    }
    onMessage(sockId, m, buf.data(), unsigned(r));
  }
}

void RendezvousPeerLayer::onMessage(unsigned sockId, const PGSocketMsg &m, const uint8_t *d, unsigned len) {
  // Group traffic is split off by object handle before the switch, so its method numbers are not
  // mistaken for the peer methods below.
  if (m_groups.Serves(m.uObject)) {
    sendGroup(m_groups.Message(sockId, userOf(sockId), m.uObject, m.usMethod, d, len));
    return;
  }
  switch (m.usMethod) {
    case kActive: {
      std::lock_guard lock(m_mutex);
      m_stats.keepAlives++;
      break;
    }
    case kSyncReport:
      onSync(sockId, d, len);
      break;
    case kLogin:
      onLogin(sockId, d, len);
      break;
    case kStatusReq:
      onStatus(sockId, m, d, len);
      break;
    case kAgentLogin:
      onAgentLogin(sockId, m, d, len);
      break;
    case kNameAnswer:
    case kMemoryAnswer: {
      // Fetched before locking, because userOf takes the same mutex.
      const std::string user = userOf(sockId);
      std::lock_guard lock(m_mutex);
      // Keeps the first 64 answers and drops later ones, which bounds the memory a long run can
      // use.
      if (m_answers.size() < 64) m_answers.push_back({user, m.usMethod, {d, d + len}});
      break;
    }
    case kLogout: {
      {
        std::lock_guard lock(m_mutex);
        m_stats.logouts++;
        auto it = m_clients.find(sockId);
        // Only the name is cleared. The session and its entry stay, so the client can log in again
        // on the same session.
        if (it != m_clients.end()) it->second.user.clear();
      }
      sendGroup(m_groups.Gone(sockId));
      break;
    }
    default:
      break;
  }
}

// Reports that are too short or hold a name over 127 characters are dropped without a reply. An
// object that is neither this server nor a served group is still answered, with handle 0.
void RendezvousPeerLayer::onSync(unsigned sockId, const uint8_t *d, unsigned len) {
  std::string obj, group;
  if (len < kHead + 5 || !readFields(d, len, kHead, 127, {&obj, &group})) return;
  {
    std::lock_guard lock(m_mutex);
    m_stats.syncReports++;
  }
  const uint32_t groupHandle = m_groups.Handle(obj);
  std::vector<uint8_t> body(kHead, 0);
  put32(body.data(), obj == m_config.name ? kOwnHandle : groupHandle);
  put32(body.data() + 4, get32(d + 4));
  put32(body.data() + 8, monoMs());
  put32(body.data() + 12, m_session);
  // Low byte of the big-endian 16-bit flags field at offset 20, so the field reads as 1.
  body[21] = 1;
  appendFields(body, {&obj, &group});
  reply(sockId, kSyncUpdate, 0, 0, body.data(), unsigned(body.size()));
  // Runs after the sync update is queued, so the reply carrying the group's handle goes out ahead
  // of the messages that use it.
  if (groupHandle) sendGroup(m_groups.Synced(sockId, groupHandle, get32(d)));
}

// Returns a copy, empty for an unknown session or one not logged in. It locks m_mutex, so callers
// must not hold it.
std::string RendezvousPeerLayer::userOf(unsigned sockId) const {
  std::lock_guard lock(m_mutex);
  auto it = m_clients.find(sockId);
  return it == m_clients.end() ? std::string() : it->second.user;
}

void RendezvousPeerLayer::sendGroup(const std::vector<GroupSend> &out) {
  for (const GroupSend &s : out) {
    PGSocketMsg m{0, s.object, uint16_t(s.method),      0,
                  0, 0,        unsigned(s.body.size()), const_cast<uint8_t *>(s.body.data()),
                  0};
    // A failed send is logged and the loop goes on, so one bad session does not keep the message
    // from the others.
    if (m_layer->Send(s.sockId, &m, 0) <= 0) {
      pgLogPrint(1, "Rendezvous: group message not queued, uMethod=%u, uSockID=%u", s.method, s.sockId);
    }
  }
}

// A malformed login or an empty user gets no reply at all, while a refused one gets an error
// reply. On success the name is recorded first, then the login reply, the push options and the
// service requests go out in that order.
void RendezvousPeerLayer::onLogin(unsigned sockId, const uint8_t *d, unsigned len) {
  std::string user, pass, param, nodeType;
  if (len < kHead + 4 || !readFields(d, len, kHead, 255, {&user, &pass, &param, &nodeType}) || user.empty()) {
    return;
  }
  if (!m_config.accounts.empty()) {
    auto it = m_config.accounts.find(user);
    // The head's word at 12 is the client's session value. A client's first
    // login goes out before it took this server's session value from the
    // sync update, so its digest is made with 0 in its place.
    const uint32_t client = get32(d + 12);
    // An unknown user and a wrong password take the same path and get the same code.
    if (it == m_config.accounts.end() || (!pgRendezvousPasswordMatches(it->second, pass, m_session, client) &&
                                          !pgRendezvousPasswordMatches(it->second, pass, 0, client))) {
      {
        std::lock_guard lock(m_mutex);
        m_stats.refused++;
      }
      pgLogPrint(1, "Rendezvous: login refused, User=%s", user.c_str());
      replyError(sockId, kLoginReply, 0, m_config.refusedCode);
      return;
    }
  }
  {
    std::lock_guard lock(m_mutex);
    m_stats.logins++;
    // One login per user: a later session takes the name over.
    for (auto &[id, c] : m_clients) {
      if (c.user == user) c.user.clear();
    }
    // Set after the loop, because the loop also clears this session's own entry when a client
    // repeats its login.
    m_clients[sockId].user = user;
  }
  std::vector<uint8_t> body(16, 0);
  // Big-endian 16 bits: an interval of 30 is sent as 0x00 0x1E.
  body[0] = uint8_t(m_config.expire >> 8);
  body[1] = uint8_t(m_config.expire);
  put32(body.data() + 4, m_config.type);
  // A named empty string, since appendFields takes pointers to its texts.
  const std::string third;
  appendFields(body, {&m_config.session, &m_config.param, &third, &m_config.version});
  reply(sockId, kLoginReply, 0, 0, body.data(), unsigned(body.size()));
  for (const auto &[item, value] : m_config.pushOptions) {
    std::vector<uint8_t> push(4, 0);
    put32(push.data(), item);
    appendFields(push, {&value});
    reply(sockId, kPushOption, 0, 0, push.data(), unsigned(push.size()));
  }
  sendServices(sockId);
}

void RendezvousPeerLayer::sendServices(unsigned sockId) {
  if (!m_config.lookupName.empty()) {
    // The body is at least 84 bytes and always ends in a zero: a 10-character name gives 84 bytes,
    // a 100-character one 101.
    std::vector<uint8_t> lookup(std::max<size_t>(84, m_config.lookupName.size() + 1), 0);
    std::memcpy(lookup.data(), m_config.lookupName.data(), m_config.lookupName.size());
    reply(sockId, kNameLookup, 0, 0, lookup.data(), unsigned(lookup.size()));
  }
  if (m_config.memoryId) {
    std::vector<uint8_t> memory(48, 0);
    memory[12] = 192, memory[13] = 0, memory[14] = 2, memory[15] = 80;  // a documentation address
    // The port in big-endian order: 0x1F90 is 8080.
    memory[16] = 0x1F, memory[17] = 0x90;
    put32(memory.data() + 20, m_config.memoryId);
    put32(memory.data() + 24, 7);
    memory[28] = 2;
    reply(sockId, kMemoryRequest, 0, 0, memory.data(), unsigned(memory.size()));
  }
}

// The 16-byte head is followed by three fields, and a missing one drops the login. The request's
// uValue goes back in the reply to tie the two together; the agent message that may follow is not
// a reply and carries 0.
void RendezvousPeerLayer::onAgentLogin(unsigned sockId, const PGSocketMsg &m, const uint8_t *d,
                                       unsigned len) {
  std::string agent, pass, param;
  if (len < 16 + 4 || !readFields(d, len, 16, 255, {&agent, &pass, &param}) || agent.empty()) return;
  {
    std::lock_guard lock(m_mutex);
    m_stats.agentLogins++;
  }
  std::vector<uint8_t> body(16, 0);
  appendFields(body, {&m_config.agentParam});
  reply(sockId, kAgentLoginReply, 0, m.uValue, body.data(), unsigned(body.size()));
  if (m_config.agentMessage.empty()) return;
  std::vector<uint8_t> message;
  appendFields(message, {&agent, &m_config.agentMessage});
  reply(sockId, kAgentMessage, 0, 0, message.data(), unsigned(message.size()));
}

std::vector<PeerLayerAnswer> RendezvousPeerLayer::Answers() const {
  std::lock_guard lock(m_mutex);
  return m_answers;
}

void RendezvousPeerLayer::onStatus(unsigned sockId, const PGSocketMsg &m, const uint8_t *d, unsigned len) {
  std::string name;
  if (len < 17 || !readFields(d, len, 16, 127, {&name})) return;
  PGAddr addr{};
  bool found = false;
  {
    std::lock_guard lock(m_mutex);
    m_stats.statusAsked++;
    for (const auto &[id, c] : m_clients) {
      // Sessions not logged in have an empty user, so without the first test an empty name would
      // match one of them.
      if (!name.empty() && c.user == name) {
        // Copied out so that the reply can be built after the lock is released.
        addr = c.addr;
        found = true;
      }
    }
  }
  if (!found) {
    replyError(sockId, kStatusReply, m.uValue, m_config.unknownPeerCode);
    return;
  }
  // 16 bytes of head, 16 of address, 2 of port and 2 left zero make 36; the proxy text follows.
  std::vector<uint8_t> body(36, 0);
  put32(body.data() + 4, 0);
  std::memcpy(body.data() + 16, addr.ucAddr, 16);
  body[32] = uint8_t(addr.usPort >> 8);
  body[33] = uint8_t(addr.usPort);
  char proxy[64] = "";
  const PGAddr self = m_server->Addr4();
  pgAddrToStr(&self, proxy, sizeof proxy);
  const std::string proxyText = proxy;
  appendFields(body, {&proxyText});
  reply(sockId, kStatusReply, 0, m.uValue, body.data(), unsigned(body.size()));
}

void RendezvousPeerLayer::reply(unsigned sockId, unsigned method, unsigned flags, unsigned value,
                                const uint8_t *d, unsigned len) {
  PGSocketMsg m{0, 0, uint16_t(method), uint16_t(flags), 0, value, len, const_cast<uint8_t *>(d), 0};
  // A reply that cannot be queued is only logged; the handler carries on and nothing is sent again
  // from here.
  if (m_layer->Send(sockId, &m, 0) <= 0) {
    pgLogPrint(1, "Rendezvous: reply not queued, uMethod=%u, uSockID=%u", method, sockId);
  }
}

void RendezvousPeerLayer::replyError(unsigned sockId, unsigned method, unsigned value, uint32_t code) {
  uint8_t body[4];
  put32(body, code);
  // Flag 1 marks the body as an error code instead of the method's normal reply.
  reply(sockId, method, 1, value, body, sizeof body);
}

}  // namespace pgrendezvous
