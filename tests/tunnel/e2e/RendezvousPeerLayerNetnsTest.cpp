// The test server's session endpoint and server peer, byte by byte: a whole
// client engine opens a session to the server and speaks the peer-class
// messages a client sends its server by hand; every answer is compared with
// the bytes the client's peer class expects. A login lapses once its
// client falls silent. In the process's private
// network namespace, on loopback.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineTestKit.h"
#include "Netns.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"
#include "pgUtil.h"

namespace {

using enginetest::Engine;
using rendezvoustest::ip4;
using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
}

uint32_t get32(const Bytes &b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

Bytes fields(std::initializer_list<const char *> texts) {
  Bytes out;
  for (const char *t : texts) {
    Bytes f(std::strlen(t) + 12);
    f.resize(pgStrFieldWrite(f.data(), unsigned(f.size()), t));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

Bytes head(size_t size, std::initializer_list<std::pair<size_t, uint32_t>> words) {
  Bytes b(size, 0);
  for (const auto &[at, v] : words) put32(b, at, v);
  return b;
}

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Answer {
  unsigned method = 0xFFFF, flags = 0, value = 0;
  Bytes body;
};

class RendezvousPeerLayerNetnsTest : public ::testing::Test, public enginetest::Stepper {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    pgrendezvous::PeerLayerConfig pc;
    pc.expire = 7;
    pc.type = 0x0102;
    pc.session = "S-1";
    pc.param = "(Direct){1}";
    pc.version = "v9";
    pc.accounts = {{"alpha", "pw-a"}, {"beta", "pw-b"}};
    start(pc);
  }
  // The server with the layer, and a client engine with a session to it.
  void start(const pgrendezvous::PeerLayerConfig &pc) {
    if (server) TearDown();
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = ip4(1);
    rc.timeoutSec = 60;
    server = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    layer = std::make_unique<pgrendezvous::RendezvousPeerLayer>(pc);
    ASSERT_TRUE(server->AddLayer(layer.get(), {}));
    ASSERT_TRUE(server->Start());
    client = std::make_unique<Engine>(ip4(2), "alpha");
    engines = {client.get()};
    const PGAddr servers[] = {server->Addr4()};
    client->proc->SetProxy(servers, 1);
    ASSERT_TRUE(runRealTime([&] { return client->main().usPort != 0; }, 5000));
    PGAddr to = server->Addr4();
    sock = client->layer->Add(&to, 0, 1 << 16, 0);
    ASSERT_NE(sock, 0u);
    ASSERT_TRUE(runRealTime([&] { return client->layer->SockState(sock) == 2; }, 5000));
  }
  void TearDown() override {
    client.reset();
    if (server) server->Stop();
  }

  // Sends one peer-class message to the server and waits for its answer.
  Answer ask(unsigned method, const Bytes &body, unsigned value = 0, bool expectAnswer = true) {
    Bytes data = body;
    PGSocketMsg m{0, 1, uint16_t(method), 0, 0, value, uint32_t(data.size()), data.data(), 0};
    EXPECT_EQ(client->layer->Send(sock, &m, 0), int(data.size()));
    Answer a;
    Bytes buf(4096);
    runRealTime(
        [&] {
          PGSocketMsg r{0, 0, 0xFFFF, 0, 0, 0, uint32_t(buf.size()), buf.data(), 0};
          const int n = client->layer->Receive(sock, &r, 0);
          if (n < 0 || (n == 0 && r.usMethod == 0xFFFF)) return false;
          a = Answer{r.usMethod, r.usParam, r.uValue, Bytes(buf.begin(), buf.begin() + n)};
          return true;
        },
        expectAnswer ? 5000 : 300);
    return a;
  }
  Answer login(const char *user, const char *pass) {
    return ask(3, cat(head(32, {{0, 11}, {4, 1}, {12, 0xABCD}}), fields({user, pass, "(P){1}", "pgTest"})));
  }

  // The layer outlives the server, which stops it.
  std::unique_ptr<pgrendezvous::RendezvousPeerLayer> layer;
  std::unique_ptr<pgrendezvous::RendezvousServer> server;
  std::unique_ptr<Engine> client;
  unsigned sock = 0;
};

TEST_F(RendezvousPeerLayerNetnsTest, AnswersEveryMessageAClientSendsItsServerByteExactly) {
  // Sync reports: the server's own name gets its handle, another name 0;
  // the stamp and the names come back, the flags word is 1.
  for (const auto &[name, handle] : {std::pair{"pgRendezvous", 1u}, std::pair{"someone", 0u}}) {
    SCOPED_TRACE(name);
    const Answer a = ask(1, cat(head(32, {{0, 5}, {4, 0x11223344}, {12, 0xABCD}}), fields({name, ""})));
    ASSERT_EQ(a.method, 2u);
    ASSERT_EQ(a.body.size(), 32 + fields({name, ""}).size());
    EXPECT_EQ(get32(a.body, 0), handle);
    EXPECT_EQ(get32(a.body, 4), 0x11223344u);
    EXPECT_NE(get32(a.body, 12), 0u);  // the server's session value
    EXPECT_EQ(get32(a.body, 16), 0u);
    EXPECT_EQ(a.body[20], 0);
    EXPECT_EQ(a.body[21], 1);
    EXPECT_EQ(Bytes(a.body.begin() + 22, a.body.begin() + 32), Bytes(10, 0));
    EXPECT_EQ(Bytes(a.body.begin() + 32, a.body.end()), fields({name, ""}));
  }

  // A wrong password: an error reply with the refusal code.
  Answer a = login("alpha", "wrong");
  EXPECT_EQ(a.method, 4u);
  EXPECT_EQ(a.flags & 1, 1u);
  EXPECT_EQ(a.body, head(4, {{0, 8}}));
  EXPECT_TRUE(layer->LoggedIn().empty());

  // The right one: expire, type, session, parameter, an empty third field
  // and the version.
  a = login("alpha", "pw-a");
  EXPECT_EQ(a.method, 4u);
  EXPECT_EQ(a.flags & 1, 0u);
  EXPECT_EQ(a.body, cat(head(16, {{0, 7u << 16}, {4, 0x0102}}), fields({"S-1", "(Direct){1}", "", "v9"})));
  ASSERT_EQ(layer->LoggedIn().count("alpha"), 1u);

  // Status of a logged-in peer: the parameter (the client's waiter) comes
  // back with the address the server sees and the server as proxy.
  a = ask(7, cat(head(16, {}), fields({"alpha"})), 0x00070009);
  EXPECT_EQ(a.method, 8u);
  EXPECT_EQ(a.value, 0x00070009u);
  const PGAddr seen = layer->LoggedIn()["alpha"];
  Bytes want = head(36, {});
  std::memcpy(want.data() + 16, seen.ucAddr, 16);
  want[32] = uint8_t(seen.usPort >> 8);
  want[33] = uint8_t(seen.usPort);
  char proxy[64];
  const PGAddr srv = server->Addr4();
  ASSERT_TRUE(pgAddrToStr(&srv, proxy, sizeof proxy));
  EXPECT_EQ(a.body, cat(want, fields({proxy})));
  const PGAddr main = client->main();
  EXPECT_EQ(pgAddrCompare(&seen, &main), 0);

  // Status of a name nobody logged in with: an error reply.
  a = ask(7, cat(head(16, {}), fields({"nobody"})), 42);
  EXPECT_EQ(a.method, 8u);
  EXPECT_EQ(a.flags & 1, 1u);
  EXPECT_EQ(a.value, 42u);
  EXPECT_EQ(a.body, head(4, {{0, 5}}));

  // Keep-alive and logout have no answer; the logout ends the login.
  ask(0, Bytes(16, 0), 0, false);
  ask(5, Bytes(4, 0), 0, false);
  ASSERT_TRUE(runRealTime([&] { return layer->Stats().logouts == 1; }, 3000));
  EXPECT_EQ(layer->Stats().keepAlives, 1u);
  EXPECT_TRUE(layer->LoggedIn().empty());

  // Malformed messages are dropped without an answer.
  EXPECT_EQ(ask(3, head(20, {}), 0, false).method, 0xFFFFu);
  EXPECT_EQ(ask(1, head(33, {}), 0, false).method, 0xFFFFu);
  EXPECT_EQ(ask(7, head(12, {}), 0, false).method, 0xFFFFu);
}

TEST_F(RendezvousPeerLayerNetnsTest, ALoginLapsesWhenItsClientFallsSilent) {
  pgrendezvous::PeerLayerConfig pc;
  pc.loginTimeout = 1;
  start(pc);
  ASSERT_EQ(login("alpha", "any").flags & 1, 0u);
  // Keep-alives (each ask waits 300 ms for no answer) hold the login well
  // past the time-out.
  for (int i = 0; i < 8; ++i) ask(0, Bytes(16, 0), 0, false);
  EXPECT_EQ(layer->Stats().lapsed, 0u);
  EXPECT_EQ(layer->LoggedIn().count("alpha"), 1u);
  // Silence: the login and its session go.
  ASSERT_TRUE(runRealTime([&] { return layer->Stats().lapsed == 1; }, 5000));
  EXPECT_TRUE(layer->LoggedIn().empty());
}

}  // namespace
