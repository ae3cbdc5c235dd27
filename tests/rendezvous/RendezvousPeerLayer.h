#pragma once
// L5 of the test rendezvous server: the session endpoint and a test-only
// server peer, as a client's peer class uses them.
//
// The layer runs a session layer (CPGSocket, server mode) on the server's
// transport and accepts every client session. On those sessions it answers
// the peer-class messages a client sends its server (all integers
// big-endian, texts as engine string fields):
// - sync report (1) -> sync update (2): head {handle, echoed stamp, own
//   clock, own session value, 0, flags 1, 10 zero bytes}, then the object
//   and group names echoed; the handle is non-zero only for the server's own
//   name (the client's server peer object), so the client records it and
//   sends its login;
// - login (3) -> login reply (4): {expire u16, 0 u16, type u32, 8 zero
//   bytes} then session, parameter, an empty third field and the version;
//   with accounts configured, a wrong password (as it stands or in the
//   digest form) is answered by an error reply (flag bit 0, one u32 code);
// - keep-alive (0): counted; the session's acknowledgement is the answer;
// - status request (7) -> status reply (8), parameter echoed: {0, 0, type
//   u32, 8 zero bytes, the peer's 20-byte address (as the server sees its
//   session), then the proxy text: this server's address}; a name that is
//   not logged in gets an error reply;
// - logout (5): the client's login is forgotten;
// - push option (20), sent after a login reply: the configured options;
// - the server's own services, each sent after a login reply when
//   configured: a name lookup (25 {host name, zeros to 84 bytes}) and a
//   memory request (27 {address, port, flag, id, value, kind, flag, 18
//   zeros}); their answers (26, 28) are kept for the test;
// - agent login (14) -> agent login reply (15) {16 zero bytes, the
//   configured parameter}, then, when configured, an agent message (18
//   {agent name, text}) to the same client.
// Anything else is read and dropped.
//
// Logins lapse as on a real server: a logged-in client that has sent
// nothing (keep-alives included) for the login time-out (three keep-alive
// intervals unless set) loses its login and its session, so that status
// requests for its name get the error reply from then on and its groups
// hear it leave.
//
// Groups: the group names in the config are served by the server peer as
// their reference server (RendezvousGroups tells the messages). A sync
// report of such a group is answered with the server's handle of it, so
// that the client's group class joins; messages addressed to a served
// group's handle go to that group; a session that
// ends or logs out leaves its groups.
//
// Threading: a ticker thread of its own steps the session layer every
// 10 ms (tick and dispatch, real time) and runs the handlers; the server's
// I/O thread hands it datagrams. Counters and the login table are behind
// one mutex.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PGNodeSocket.h"
#include "RendezvousGroups.h"
#include "RendezvousServer.h"

class CPGSocket;

namespace pgrendezvous {

struct PeerLayerConfig {
  std::string name = "pgRendezvous";  // the server peer's name
  uint16_t expire = 30;               // keep-alive interval in the login reply
  uint32_t type = 0;                  // server type in the login reply
  std::string session = "rv-session";
  std::string param;  // login reply parameter (OML)
  std::string version = "rv-test";
  // user -> password; empty: any user with any password. With accounts, a
  // name is taken only with its password, so no other login takes it over.
  std::map<std::string, std::string> accounts;
  uint32_t refusedCode = 8;      // login error code for a wrong password
  uint32_t unknownPeerCode = 5;  // status error code for a peer not logged in
  // Group objects the server peer serves as reference server.
  std::vector<std::string> groups;
  // Options pushed (method 20: item u32, value as a string field) to every
  // client right after its login reply, in order.
  std::vector<std::pair<uint32_t, std::string>> pushOptions;
  // Seconds of silence after which a login lapses; 0: three times expire.
  unsigned loginTimeout = 0;
  // Sent to every client after its login reply when not empty: a name
  // lookup of this host name, a memory request with this id.
  std::string lookupName;
  uint32_t memoryId = 0;
  // The agent login reply's parameter, and the agent message that follows
  // it (none when empty).
  std::string agentParam = "(Agent){rv}";
  std::string agentMessage;
};

// An answer of a client to one of the server's own requests: method and body.
struct PeerLayerAnswer {
  std::string user;
  unsigned method = 0;
  std::vector<uint8_t> body;
};

// Whether a login heard from at heardMs has lapsed at nowMs (both on one
// wrapping millisecond clock). A message taken after the clock was read
// (heardMs later than nowMs) is as fresh as can be, never a lapse.
inline bool pgRendezvousLoginLapsed(uint32_t nowMs, uint32_t heardMs, uint32_t timeoutMs) {
  const int32_t silent = int32_t(nowMs - heardMs);
  return silent > 0 && uint32_t(silent) >= timeoutMs;
}

// The login an engine account file names: its text is the engine's own form
// "(AccountPass){(User){NAME}(Pass){SECRET}...}" (as a tunnel service reads
// it from its home folder or its configuration). False, with nothing
// written, when the text is no such record or either field is empty.
bool pgRendezvousAccountRead(const std::string &text, std::string &user, std::string &pass);

// Whether a login's password field carries the account's password: as it
// stands, or in the engine's digest form (a client whose server object asks
// for the digest sends the base64 SHA-256 of the password mixed with the
// server's session value and its own, which the login's head carries), so
// the password itself never crosses the wire.
bool pgRendezvousPasswordMatches(const std::string &password, const std::string &sent, uint32_t serverSession,
                                 uint32_t clientSession);

struct PeerLayerStats {
  unsigned syncReports = 0, logins = 0, refused = 0, keepAlives = 0, statusAsked = 0, logouts = 0;
  unsigned lapsed = 0;  // logins dropped after the login time-out
  unsigned agentLogins = 0;
};

class RendezvousPeerLayer final : public IRendezvousLayer, public IPGSocketNode {
 public:
  explicit RendezvousPeerLayer(PeerLayerConfig config = {});
  ~RendezvousPeerLayer() override;

  // IRendezvousLayer: Start attaches the session layer to the server.
  bool Start(RendezvousServer &server) override;
  void Stop() override;
  bool OnDatagram(CPGSocketProc &, uint32_t, const PGAddr &, PGSocketBuf &) override { return false; }

  PeerLayerStats Stats() const;
  // The users logged in now.
  std::map<std::string, PGAddr> LoggedIn() const;
  // The answers clients gave to the server's name lookups and memory
  // requests, in arrival order.
  std::vector<PeerLayerAnswer> Answers() const;
  // The served groups' state.
  const RendezvousGroups &Groups() const { return m_groups; }

  // IPGSocketNode (the session layer's events; ticker thread).
  int OnSockEvent(unsigned kind, unsigned v0, unsigned v1, unsigned v2, unsigned v3, unsigned param,
                  unsigned v4, unsigned sockId) override;
  void OnSockTick(unsigned) override {}
  int SockHookInit(unsigned, unsigned, const char *, unsigned) override { return 1; }
  int SockHookTick(unsigned) override { return 1; }
  void OnSockNewModify(unsigned, unsigned, unsigned) override {}
  void OnSockDelete(unsigned) override {}
  void SockThreadHook(PGThreadPhase) override {}

 private:
  struct Client {
    PGAddr addr{};
    std::string user;
    uint32_t heardMs = 0;  // when the client last sent anything
  };
  void tickLoop();
  // Drops the logins whose clients stayed silent past the time-out.
  void dropLapsed();
  uint32_t loginTimeoutMs() const;
  void readAll(unsigned sockId, unsigned prio);
  void onMessage(unsigned sockId, const PGSocketMsg &m, const uint8_t *d, unsigned len);
  void onSync(unsigned sockId, const uint8_t *d, unsigned len);
  void onLogin(unsigned sockId, const uint8_t *d, unsigned len);
  void onStatus(unsigned sockId, const PGSocketMsg &m, const uint8_t *d, unsigned len);
  void onAgentLogin(unsigned sockId, const PGSocketMsg &m, const uint8_t *d, unsigned len);
  void sendServices(unsigned sockId);
  void reply(unsigned sockId, unsigned method, unsigned flags, unsigned value, const uint8_t *d,
             unsigned len);
  void replyError(unsigned sockId, unsigned method, unsigned value, uint32_t code);
  void sendGroup(const std::vector<GroupSend> &out);
  std::string userOf(unsigned sockId) const;

  PeerLayerConfig m_config;
  RendezvousServer *m_server = nullptr;
  std::unique_ptr<CPGSocket> m_layer;
  std::thread m_ticker;
  std::atomic<bool> m_run{false};
  uint32_t m_session = 0x5EED0001;  // the server's own session value
  unsigned m_nextParam = 1;

  mutable std::mutex m_mutex;
  std::map<unsigned, Client> m_clients;  // by socket id
  PeerLayerStats m_stats;
  std::vector<PeerLayerAnswer> m_answers;
  RendezvousGroups m_groups;
};

}  // namespace pgrendezvous
