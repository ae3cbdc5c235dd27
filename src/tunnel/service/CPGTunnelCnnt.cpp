// The connection commands: "peerinfoget", "cnntadd", "cnntdelete",
// "cnntquery", "cnntlcldelete", "cnntlclquery" and "connectenum". A
// connection is an outgoing entry of the tunnel table, asked of the server
// (calls 42 and 43) or made directly as a direct tunnel.
//
// Answers are bounded (128 bytes for "cnntadd" and the deletes, 256 for
// "cnntquery", 512 for the rest, terminator included); a body that would not
// fit goes out empty. Peer ids are answered in the application's form and
// JSON-escaped.

#include <cstdlib>
#include <memory>

#include "CPGOMLParser.h"
#include "CPGString.h"
#include "PGLog.h"
#include "tunnel/service/CPGTunnelCnnt.h"
#include "tunnel/service/PGTunnelCfg.h"
#include "tunnel/service/PGTunnelCmd.h"

using namespace pgtunnelcmd;

namespace {

constexpr unsigned kCallAdd = 42, kCallDelete = 43;
constexpr unsigned kCheckConnected = 1;

// The first pair named exactly `name` in "a=1&b=2"; false when missing.
bool param(const std::string &text, const char *name, std::string &value) {
  // For "a=1&b=2" the first pass ends at 3 and reads "a=1", the next starts at 4 and reads "b=2",
  // then at becomes 8, past the size of 7, and the loop ends. A found pair returns at once, so a
  // later duplicate of the name is ignored.
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    const size_t eq = pair.find('=');
    // A pair without "=" or starting with it is taken whole as the name, with an empty value:
    // "encrypt" is present but empty, and "=x" is named "=x".
    const bool noValue = eq == std::string::npos || eq == 0;
    if ((noValue ? pair : pair.substr(0, eq)) == name) {
      value = noValue ? std::string() : pair.substr(eq + 1);
      return true;
    }
    at = end + 1;
  }
  // Clearing here means a missing name never leaves the caller's old value in place.
  value.clear();
  return false;
}

long number(const std::string &text) {
  // Reading stops at the first character that is not part of the number: "12x" gives 12, and text
  // with no leading number gives 0.
  return std::strtol(text.c_str(), nullptr, 10);
}

std::string field(const char *key, const std::string &value) {
  return std::string(",\"") + key + "\":\"" + value + "\"";
}

std::string bounded(std::string body, size_t limit) {
  // The limit counts the terminator, hence the strict comparison: with 512, a body of 511
  // characters passes and one of 512 becomes empty.
  return body.size() < limit ? body : std::string();
}

// What the request names, read once.
struct CnntParams {
  std::string peer, typeText, encrypt, listenAddr, clientAddr, session;
  bool hasPeer = false, hasType = false;
  long type = -1;
};

CnntParams readParams(const std::string &text) {
  CnntParams p;
  p.hasPeer = param(text, "peerid", p.peer);
  p.hasType = param(text, "type", p.typeText);
  // A missing type becomes -1, which matches neither tunnel type. The original text is kept as
  // well, because the server request carries it unchanged.
  p.type = p.hasType ? number(p.typeText) : -1;
  param(text, "encrypt", p.encrypt);
  param(text, "listenaddr", p.listenAddr);
  param(text, "clientaddr", p.clientAddr);
  param(text, "session", p.session);
  return p;
}

// Type 1, or type 0 with an address on the peer's side.
bool typeWithAddr(const CnntParams &p) {
  return p.type == kPGTunnelProxy || (p.type == kPGTunnelTcp && !p.listenAddr.empty());
}

// The request text of server calls 42 and 43. Every value goes in
// OML-escaped, so no value can add elements of its own.
std::string cnntRequestText(const std::string &session, const std::string &peer, const std::string &type,
                            const std::string &encrypt, const std::string &listenAddr,
                            const std::string &clientAddr) {
  CPGStringValue text;
  // A failed format returns an empty text, which ServerCall turns into result 2 instead of sending
  // it.
  if (!pgOMLFormat(text, "(SessID){%s}(PeerID){%s}(Type){%s}(Encrypt){%s}(ListenAddr){%s}(ClientAddr){%s}",
                   session.c_str(), peer.c_str(), type.c_str(), encrypt.c_str(), listenAddr.c_str(),
                   clientAddr.c_str())) {
    return {};
  }
  return text.Str();
}

const char *cnntName(unsigned index) {
  switch (index) {
    case kPeerInfoGet:
      return "peerinfoget";
    case kCnntAdd:
      return "cnntadd";
    case kCnntDelete:
      return "cnntdelete";
    case kCnntQuery:
      return "cnntquery";
    case kCnntLclDelete:
      return "cnntlcldelete";
    case kCnntLclQuery:
      return "cnntlclquery";
    case kConnectEnum:
      return "connectenum";
    default:
      return nullptr;
  }
}

}  // namespace

// An account without a session value accepts any session, and needs no node for that. Otherwise a
// missing node and a positive error from the check both give 13, so the caller can't tell them
// apart.
unsigned CPGTunnelCnnt::SessionCheck(const std::string &session) {
  if (m_host.CnntSessionValue().empty()) return 0;
  IPGTunnelNode *node = m_ctx.CtxNode();
  if (!node || !node->HasNode()) return 13;
  const unsigned err = node->PeerSessCheck(session, m_host.CnntSessionValue());
  return static_cast<int>(err) > 0 ? 13 : 0;
}

std::string CPGTunnelCnnt::EntryAnswer(const char *name, const std::string &peer, unsigned type,
                                       const std::string &encrypt, const std::string &listenAddr,
                                       const std::string &clientAddr) {
  // The peer id is shortened before it is escaped, and the bound applies to the finished body, so
  // escaping counts towards the 512 bytes.
  return bounded(std::string(name) + ":{\"result\":\"0\"" +
                     field("peerid", pgTunnelJsonEscape(m_host.CnntPeerIdShort(peer))) +
                     field("type", std::to_string(type)) + field("encrypt", pgTunnelJsonEscape(encrypt)) +
                     field("listenaddr", pgTunnelJsonEscape(listenAddr)) +
                     field("clientaddr", pgTunnelJsonEscape(clientAddr)) + "}",
                 512);
}

void CPGTunnelCnnt::Command(unsigned index, unsigned handle, const std::string &text) {
  const char *name = cnntName(index);
  // An index outside this group is dropped without any reply.
  if (!name) return;
  auto fail = [&](unsigned result) {
    m_ctx.CtxReply(handle, std::string(name) + ":{\"result\":\"" + std::to_string(result) + "\"}");
  };
  // "peerinfoget" works on a live peer object, so it needs the started node. The others can also
  // work on the direct records alone, so enabling direct tunnels is enough for them.
  const bool open =
      index == kPeerInfoGet ? m_ctx.CtxStarted() : (m_ctx.CtxStarted() || m_ctx.CtxCfg().directTunnelEnable);
  if (!open) return fail(6);
  CnntParams p = readParams(text);
  // The id is brought to the server's form first, because the comparisons with the server name and
  // the own peer id, and the later lookups, use that form. A missing id stays empty.
  if (p.hasPeer) p.peer = m_host.CnntPeerIdFull(p.peer);
  const bool serverNamed = p.hasPeer && p.peer == m_host.CnntServerName();
  unsigned result = 0;
  switch (index) {
    case kPeerInfoGet:
      result = !p.hasPeer || serverNamed ? 2 : PeerInfoGet(p.peer, handle);
      break;
    case kCnntAdd:
      // Adding also refuses this node's own peer id, a check that the delete and query commands
      // don't make.
      result = !p.hasPeer || !p.hasType || !typeWithAddr(p) || serverNamed || p.peer == m_ctx.CtxOwnPeer()
                   ? 2
                   : Add(p.peer, static_cast<unsigned>(p.type), p.typeText, p.encrypt, p.listenAddr,
                         p.clientAddr, p.session, handle);
      break;
    case kCnntDelete: {
      // Deleting asks for the address that identifies the entry: the client address for a proxy,
      // the listen address for a TCP tunnel.
      const bool addrOk = (p.type == kPGTunnelProxy && !p.clientAddr.empty()) ||
                          (p.type == kPGTunnelTcp && !p.listenAddr.empty());
      result = !p.hasPeer || !p.hasType || !addrOk || serverNamed
                   ? 2
                   : Delete(p.peer, static_cast<unsigned>(p.type), p.typeText, p.encrypt, p.listenAddr,
                            p.clientAddr, p.session, handle);
      break;
    }
    case kCnntQuery:
      result = !p.hasPeer || !p.hasType || !typeWithAddr(p) || serverNamed
                   ? 2
                   : Query(p.peer, static_cast<unsigned>(p.type), p.listenAddr, p.clientAddr, handle);
      break;
    case kCnntLclDelete:
      // Reading the name again tells missing from empty: only a request without "clientaddr" gets
      // 2, while an empty value goes on to the lookup.
      result = !param(text, "clientaddr", p.clientAddr)
                   ? 2
                   : LclDelete(p.clientAddr, p.session, handle | kPGTunnelCnntLocalMark);
      break;
    case kCnntLclQuery:
      result = !param(text, "clientaddr", p.clientAddr) ? 2 : LclQuery(p.clientAddr, handle);
      break;
    case kConnectEnum: {
      std::string at;
      result = !param(text, "index", at) ? 2 : Enum(number(at), handle);
      break;
    }
  }
  // A step that returns 0 has replied itself or left the answer to a later callback. Replying here
  // only for a nonzero result keeps it to one answer per command.
  if (result) fail(result);
}

unsigned CPGTunnelCnnt::ServerCall(unsigned call, const std::string &text, unsigned handle) {
  if (text.empty()) return 2;
  return m_host.CnntCallRequest(call, text, handle);
}

unsigned CPGTunnelCnnt::PeerInfoGet(const std::string &peer, unsigned handle) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  if (!node || !node->HasNode()) return 6;
  const unsigned object = node->ObjectGetByName(peer);
  if (!object) return 6;
  const unsigned err = node->PeerGetInfo(object, 1, handle);
  // Only a value that is positive as a signed number is a failure. Otherwise the command stays
  // open under its handle until PeerInfoReply answers it.
  return static_cast<int>(err) > 0 ? err : 0;
}

void CPGTunnelCnnt::PeerInfoReply(unsigned handle, unsigned peer, const std::string &text) {
  // An empty text still gets a full answer, with result 1 and the fields left empty.
  const unsigned result = text.empty() ? 1 : 0;
  bool connected = false;
  IPGTunnelNode *node = m_ctx.CtxNode();
  if (node && node->HasNode()) {
    // The adapter logs a failed check.
    connected = node->PeerCheck(peer, kCheckConnected, "3") == 0;
  }
  // The slots follow one shared order: values[i] is read from paths[i] and written under keys[i],
  // so the two lists must be changed together.
  std::string name, values[6];
  if (!text.empty()) {
    std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
    if (parser) {
      CPGString doc(text.c_str());
      const char *n = parser->GetName(&doc, "");
      name = n ? n : "";
      const char *paths[] = {".Through", ".AddrLcl", ".AddrRmt", ".TunnelLcl", ".TunnelRmt", ".PrivateRmt"};
      for (unsigned i = 0; i < 6; ++i) {
        // Slots 3 and 4 are the tunnel addresses; they stay empty unless the connection check
        // above returned 0.
        if ((i == 3 || i == 4) && !connected) continue;
        const char *v = parser->GetContent(&doc, paths[i]);
        values[i] = pgTunnelJsonEscape(v ? v : "");
      }
    }
  }
  const char *keys[] = {"type", "addrlocal", "addrremote", "tunnellocal", "tunnelremote", "privremote"};
  std::string body = "peerinfoget:{\"result\":\"" + std::to_string(result) + "\"" +
                     field("peerid", pgTunnelJsonEscape(m_host.CnntPeerIdShort(name)));
  for (unsigned i = 0; i < 6; ++i) body += field(keys[i], values[i]);
  m_ctx.CtxReply(handle, bounded(body + "}", 512));
}

unsigned CPGTunnelCnnt::Add(const std::string &peer, unsigned type, const std::string &typeText,
                            const std::string &encrypt, const std::string &listenAddr,
                            const std::string &clientAddr, const std::string &session, unsigned handle) {
  // In direct mode the server is not asked: the account's direct flag and the session decide here,
  // and either one refuses with 13.
  if (m_ctx.CtxCfg().directTunnelEnable) {
    if (!m_host.CnntDirectFlag()) return 13;
    if (SessionCheck(session)) return 13;
    return m_direct.Add(peer, type, encrypt, listenAddr, clientAddr, handle);
  }
  return ServerCall(kCallAdd, cnntRequestText(session, peer, typeText, encrypt, listenAddr, clientAddr),
                    handle);
}

unsigned CPGTunnelCnnt::Delete(const std::string &peer, unsigned type, const std::string &typeText,
                               const std::string &encrypt, const std::string &listenAddr,
                               const std::string &clientAddr, const std::string &session, unsigned handle) {
  // While the node is not started, only the direct records are consulted and the server is not
  // called.
  if (!m_ctx.CtxStarted()) {
    if (SessionCheck(session)) return 13;
    return m_direct.Delete(peer, type, listenAddr, clientAddr, handle);
  }
  const unsigned index = m_tunnels.TunnelFindByAddrs(peer, type, listenAddr, clientAddr);
  // The flag decides who handles the delete. A direct entry is removed locally after the session
  // check; for another entry, or none found, the request goes to the server, which receives the
  // session in the text.
  if (index != kPGTunnelNone && (m_tunnels.Entry(index)->flags & kPGTunnelFlagDirect)) {
    if (SessionCheck(session)) return 13;
    return m_direct.Delete(peer, type, listenAddr, clientAddr, handle);
  }
  const unsigned err = ServerCall(
      kCallDelete, cnntRequestText(session, peer, typeText, encrypt, listenAddr, clientAddr), handle);
  // The local entry is freed as soon as the call is sent, without waiting for the server's answer.
  // If sending fails the entry stays, so the command can be repeated.
  if (err == 0 && index != kPGTunnelNone) m_tunnels.TunnelFree(index);
  return err;
}

unsigned CPGTunnelCnnt::Query(const std::string &peer, unsigned type, const std::string &listenAddr,
                              const std::string &clientAddr, unsigned handle) {
  std::string found;
  if (m_ctx.CtxStarted()) {
    const unsigned index = m_tunnels.TunnelFindByAddrs(peer, type, listenAddr, clientAddr);
    if (index == kPGTunnelNone) return 18;
    found = m_tunnels.Entry(index)->addrIn;
  } else {
    const PGTunnelDirectRecord *r = m_direct.Match(peer, type, listenAddr, clientAddr);
    if (!r) return 18;
    found = r->clientAddr;
  }
  // An entry with no client address recorded is answered with the address from the request.
  if (found.empty()) found = clientAddr;
  m_ctx.CtxReply(
      handle,
      bounded("cnntquery:{\"result\":\"0\"" + field("clientaddr", pgTunnelJsonEscape(found)) + "}", 256));
  return 0;
}

unsigned CPGTunnelCnnt::LclDelete(const std::string &clientAddr, const std::string &session,
                                  unsigned marked) {
  if (!m_ctx.CtxStarted()) {
    const PGTunnelDirectRecord *r = m_direct.ByClient(clientAddr);
    if (!r) return 18;
    if (SessionCheck(session)) return 13;
    // The copy keeps the strings valid while Delete works on the records that r points into.
    const PGTunnelDirectRecord copy = *r;
    return m_direct.Delete(copy.peer, copy.type, copy.listenAddr, copy.clientAddr, marked);
  }
  const unsigned index = m_tunnels.TunnelFindByClientAddr(clientAddr);
  if (index == kPGTunnelNone) return 18;
  // Copied for the same reason: the fields stay usable whatever the calls below do to the table.
  const PGTunnelEntry e = *m_tunnels.Entry(index);
  // Only a TCP tunnel has an address on the peer's side to report; for a proxy the field goes out
  // empty.
  const std::string listen = e.type == kPGTunnelTcp ? e.addrSvr : std::string();
  const std::string encrypt = (e.options & kPGTunnelOptEncrypt) ? "1" : "0";
  if (e.flags & kPGTunnelFlagDirect) {
    if (SessionCheck(session)) return 13;
    return m_direct.Delete(e.peerOut, e.type, listen, clientAddr, marked);
  }
  const unsigned err = ServerCall(
      kCallDelete, cnntRequestText(session, e.peerOut, std::to_string(e.type), encrypt, listen, clientAddr),
      marked);
  // As in Delete, a sent call is enough to free the entry, and a failed one leaves it.
  if (err == 0) m_tunnels.TunnelFree(index);
  return err;
}

unsigned CPGTunnelCnnt::LclQuery(const std::string &clientAddr, unsigned handle) {
  if (m_ctx.CtxStarted()) {
    const unsigned index = m_tunnels.TunnelFindByClientAddr(clientAddr);
    if (index == kPGTunnelNone) return 18;
    // A reference is enough here, since the entry is only read to build the reply.
    const PGTunnelEntry &e = *m_tunnels.Entry(index);
    m_ctx.CtxReply(
        handle, EntryAnswer("cnntlclquery", e.peerOut, e.type, (e.options & kPGTunnelOptEncrypt) ? "1" : "0",
                            e.type == kPGTunnelTcp ? e.addrSvr : std::string(), clientAddr));
    return 0;
  }
  const PGTunnelDirectRecord *r = m_direct.ByClient(clientAddr);
  if (!r) return 18;
  m_ctx.CtxReply(handle,
                 EntryAnswer("cnntlclquery", r->peer, r->type, r->encrypt, r->listenAddr, r->clientAddr));
  return 0;
}

unsigned CPGTunnelCnnt::Enum(long at, unsigned handle) {
  // Negative positions must be refused before the cast below, where -1 would turn into the largest
  // unsigned value.
  if (at < 0) return 18;
  if (m_ctx.CtxStarted()) {
    // The requested position is not the table index; TunnelEnumOut translates one into the other.
    const unsigned index = m_tunnels.TunnelEnumOut(static_cast<unsigned>(at));
    if (index == kPGTunnelNone) return 18;
    const PGTunnelEntry &e = *m_tunnels.Entry(index);
    m_ctx.CtxReply(
        handle, EntryAnswer("connectenum", e.peerOut, e.type, (e.options & kPGTunnelOptEncrypt) ? "1" : "0",
                            e.type == kPGTunnelTcp ? e.addrSvr : std::string(), e.addrIn));
    return 0;
  }
  // With three records, positions 0 to 2 are answered and 3 gives 18, so a caller counting up from
  // 0 learns where the list ends.
  if (static_cast<unsigned long>(at) >= m_direct.Records().size()) return 18;
  const PGTunnelDirectRecord &r = m_direct.Records()[static_cast<size_t>(at)];
  m_ctx.CtxReply(handle, EntryAnswer("connectenum", r.peer, r.type, r.encrypt, r.listenAddr, r.clientAddr));
  return 0;
}

void CPGTunnelCnnt::CallReply(unsigned call, unsigned error, unsigned handle, const std::string &data) {
  if (call == kCallAdd) {
    std::string clientAddr;
    if (!data.empty()) {
      std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
      CPGString doc(data.c_str());
      // Without a parser or a ClientAddr element the address is empty, and the server's error code
      // is still passed on as the result.
      const char *v = parser ? parser->GetContent(&doc, "ClientAddr") : nullptr;
      clientAddr = v ? v : "";
    }
    // The fixed text takes 38 characters with a one-digit result, so an escaped address of up to
    // 89 characters fits; a longer one empties the whole body.
    m_ctx.CtxReply(handle, bounded("cnntadd:{\"result\":\"" + std::to_string(error) + "\"" +
                                       field("clientaddr", pgTunnelJsonEscape(clientAddr)) + "}",
                                   128));
  } else if (call == kCallDelete) {
    const char *name = (handle & kPGTunnelCnntLocalMark) ? "cnntlcldelete" : "cnntdelete";
    // The mark must be removed before replying, because the transport knows the command only by
    // its unmarked handle.
    m_ctx.CtxReply(handle & ~kPGTunnelCnntLocalMark,
                   std::string(name) + ":{\"result\":\"" + std::to_string(error) + "\"}");
  }
}
