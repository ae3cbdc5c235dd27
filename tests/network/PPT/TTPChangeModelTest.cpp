// The tunnel glue against the fake engine library (the engine's exported C
// entry points): start-up and its system-information text, the local port
// rule with its free-port check and retry, the peer-authentication text, the
// connection entry that really forwards on loopback, the re-link at a stored
// address, and the refusals.
#include "network/PPT/TTPChangeModel.h"

#include "FakeTunnelEngine.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/LogCapture.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>

namespace {

// An HTTP exchange through the local port: the reply's first line.
std::string firstLineVia(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(quint16(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "no connection";
  }
  const std::string request = "GET /through HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[512];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

// The drawn ports of these tests lie below the system's ephemeral range
// (32768 and up), which every loopback connection of the tests running beside
// them draws from: a drawn port held by one of them fails the link. Each test
// draws ports of its own, since the tests of this file run side by side too.
class TTPChangeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeengine::reset();
    device.route("GET", QStringLiteral("/through"), testkit::Reply::text("device here"));
    fakeengine::setPeer("dev-peer", QStringLiteral("127.0.0.1:%1").arg(device.port()).toStdString());
  }
  void TearDown() override { fakeengine::reset(); }

  TTPChangeModel glue(std::deque<quint32> draws = {}, std::function<bool(int)> free = {},
                      const QString &deviceAddress = {}) {
    auto shared = std::make_shared<std::deque<quint32>>(std::move(draws));
    TTPChangeModel::Options o;
    o.api = TUNNEL_ENGINE_API_LINKED();
    o.configPath = QStringLiteral("/etc/PPTunnel.cfg");
    o.pauseAfterStart = false;
    if (!shared->empty())
      o.random = [shared] {
        const quint32 r = shared->front();
        if (shared->size() > 1) shared->pop_front();
        return r;
      };
    o.isPortFree = std::move(free);
    o.deviceAddress = deviceAddress;
    return TTPChangeModel(std::move(o));
  }
  std::vector<std::string> commandsFrom(size_t first) const {
    const auto all = fakeengine::commands();
    return {all.begin() + std::min(first, all.size()), all.end()};
  }

  testkit::FakeHttpServer device;
};

TEST_F(TTPChangeModelTest, StartsOnceWithTheInstallationsSystemInformation) {
  TTPChangeModel t = glue();
  EXPECT_EQ(t.connectStart(QString()), 1);
  EXPECT_TRUE(fakeengine::commands().empty()) << "no identifier: the engine is never called";
  EXPECT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  EXPECT_EQ(fakeengine::commands(),
            (std::vector<std::string>{
                "start /etc/PPTunnel.cfg "
                "(DevID){INST-1}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}"
                "(OSType){IOS}",
                "versionget", "commentget"}));
  EXPECT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  EXPECT_EQ(commandsFrom(3), std::vector<std::string>{}) << "a running engine is left as it is";
  EXPECT_EQ(t.getLoginStatus(), 0);
  t.LoginNow();
  EXPECT_EQ(fakeengine::commands().back(), "control ctrl=0&param=");
}

// The engine's failures and warnings reach the client's log (bounded like
// every line there); its finer lines stay in its own files; none reaches
// standard output.
TEST_F(TTPChangeModelTest, EngineLinesGoToTheClientsLogNeverToStandardOutput) {
  testkit::LogCapture log;
  QTemporaryFile out;
  ASSERT_TRUE(out.open());
  std::fflush(stdout);
  const int savedStdout = ::dup(STDOUT_FILENO);
  ::dup2(out.handle(), STDOUT_FILENO);
  TTPChangeModel t = glue();
  const int started = t.connectStart(QStringLiteral("INST-1"));  // the fake engine logs at level 1
  TTPChangeModel::engineLogLine(0, "SocketProc: Initialize, failed\r\n");
  TTPChangeModel::engineLogLine(3, "SocketProc: a fine trace\r\n");
  TTPChangeModel::engineLogLine(1, std::string(100000, 'L').c_str());
  std::fflush(stdout);
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(out.readAll(), QByteArray()) << "engine lines on standard output";
  EXPECT_EQ(log.lines().filter(QStringLiteral("{pgTunnel} fake engine started")).size(), 1);
  EXPECT_EQ(log.lines().filter(QStringLiteral("{pgTunnel} SocketProc: Initialize, failed")).size(), 1);
  EXPECT_TRUE(log.lines().filter(QStringLiteral("fine trace")).isEmpty());
  for (const QString &line : log.lines()) EXPECT_LE(line.toUtf8().size(), LogHelpers::kMaxLineBytes);
}

TEST_F(TTPChangeModelTest, ConfigurationIsMadeBeforeEachStart) {
  int made = 0;
  TTPChangeModel::Options o;
  o.api = TUNNEL_ENGINE_API_LINKED();
  o.configPath = QStringLiteral("/unused.cfg");
  o.pauseAfterStart = false;
  o.configFile = [&made] { return ++made == 1 ? QString() : QStringLiteral("/home/u/tunnel/PPTunnel.cfg"); };
  TTPChangeModel t(std::move(o));
  EXPECT_EQ(t.connectStart(QString()), 1);
  EXPECT_EQ(made, 0) << "no identifier: nothing is made";
  EXPECT_EQ(t.connectStart(QStringLiteral("INST-1")), 1);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(fakeengine::commands().empty()) << "no file: the engine is never called";
  EXPECT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  ASSERT_FALSE(fakeengine::commands().empty());
  EXPECT_EQ(fakeengine::commands().front().rfind("start /home/u/tunnel/PPTunnel.cfg (DevID){INST-1}", 0), 0u);
  // Asked again while it runs (the device list asks at every refresh): nothing is made again.
  const size_t running = fakeengine::commands().size();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(fakeengine::commands().size(), running);
  // Once stopped, the next start makes the file and starts the engine anew.
  t.stopPPT();
  EXPECT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  EXPECT_EQ(made, 3);
  EXPECT_EQ(fakeengine::commands().back(), "commentget");
}

TEST_F(TTPChangeModelTest, RefusedStartFails) {
  fakeengine::setStartResult(-7);
  EXPECT_EQ(glue().connectStart(QStringLiteral("INST-1")), 1);
  EXPECT_FALSE(fakeengine::isRunning());
}

TEST_F(TTPChangeModelTest, PortRuleAndAuthenticationText) {
  const std::pair<quint32, int> draws[] = {
      {0, 5000},
      {4999, 9999},
      {5000, 5000},
      {65534, 65534},
      {65535, 5000},
      {4294967295u, 4294967295u % 65535 < 5000 ? 4294967295u % 65535 + 5000 : 4294967295u % 65535}};
  for (const auto &[draw, port] : draws) EXPECT_EQ(TTPChangeModel::portForDraw(draw), port) << draw;
  EXPECT_EQ(TTPChangeModel::peerAuthText(QStringLiteral("tok-123")), QStringLiteral("321-kot"));
  EXPECT_EQ(TTPChangeModel::peerAuthText(QString()), QString());
}

TEST_F(TTPChangeModelTest, FreshLinkForwardsToTheDevice) {
  // The first draw's port is taken: the next free one is used.
  const int busy = TTPChangeModel::portForDraw(20001);
  const int chosen = TTPChangeModel::portForDraw(20002);
  TTPChangeModel t = glue({20001, 20002}, [busy](int port) { return port != busy; });
  ASSERT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  QString address;
  EXPECT_EQ(t.connectPPt(QStringLiteral("dev-peer"), QStringLiteral("AT-9"), &address), 0);
  const std::string client = "127.0.0.1:" + std::to_string(chosen);
  EXPECT_EQ(address.toStdString(), client);
  EXPECT_EQ(commandsFrom(3), (std::vector<std::string>{"peerauthset dev-peer 9-TA",
                                                       "cnntadd dev-peer 0 1 127.0.0.1:80 " + client,
                                                       "cnntlclquery " + client}));
  EXPECT_EQ(firstLineVia(chosen), "HTTP/1.1 200 OK");
  EXPECT_EQ(fakeengine::relayedConnections(), 1);
}

// A process given the device's port (the demo run's device, which serves on
// another port than 80) asks the peer for that port on both roads.
TEST_F(TTPChangeModelTest, AGivenDeviceAddressIsWhatThePeerIsAskedFor) {
  TTPChangeModel t = glue({30100}, {}, QStringLiteral("127.0.0.1:8123"));
  ASSERT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  QString address;
  ASSERT_EQ(t.connectPPt(QStringLiteral("dev-peer"), QStringLiteral("AT"), &address), 0);
  const std::string client = address.toStdString();
  t.clearPPT(address);
  ASSERT_EQ(t.connectWithPPT(QStringLiteral("dev-peer"), address, QStringLiteral("AT")), 0);
  std::vector<std::string> adds;
  for (const std::string &c : fakeengine::commands())
    if (c.rfind("cnntadd ", 0) == 0) adds.push_back(c);
  EXPECT_EQ(adds, (std::vector<std::string>{"cnntadd dev-peer 0 1 127.0.0.1:8123 " + client,
                                            "cnntadd dev-peer 0 1 127.0.0.1:8123 " + client}));
}

TEST_F(TTPChangeModelTest, RelinkAtAStoredAddressKeepsALiveEntry) {
  TTPChangeModel t = glue({30000});
  ASSERT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  QString address;
  ASSERT_EQ(t.connectPPt(QStringLiteral("dev-peer"), QStringLiteral("AT"), &address), 0);
  const size_t before = fakeengine::commands().size();
  EXPECT_EQ(
      t.connectWithPPT(QStringLiteral("dev-peer"), QStringLiteral("http://") + address, QStringLiteral("AT")),
      0);
  EXPECT_EQ(commandsFrom(before), std::vector<std::string>{"cnntlclquery " + address.toStdString()});

  // After the engine lost it (a restart), the same port is asked for again.
  t.clearPPT(address);
  const size_t cleared = fakeengine::commands().size();
  EXPECT_EQ(t.connectWithPPT(QStringLiteral("dev-peer"), address, QStringLiteral("AT")), 0);
  const std::string client = address.toStdString();
  EXPECT_EQ(
      commandsFrom(cleared),
      (std::vector<std::string>{"cnntlclquery " + client, "peerauthset dev-peer TA",
                                "cnntadd dev-peer 0 1 127.0.0.1:80 " + client, "cnntlclquery " + client}));
  EXPECT_EQ(firstLineVia(address.section(':', 1).toInt()), "HTTP/1.1 200 OK");
}

// A peer linked afresh again (its stored port failed) gets a new entry in
// place of the old one, never one more beside it.
TEST_F(TTPChangeModelTest, AFreshLinkDeletesThePeersEarlierEntryFirst) {
  TTPChangeModel t = glue({31000, 32000, 31500});
  ASSERT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  QString first, second, other;
  ASSERT_EQ(t.connectPPt(QStringLiteral("dev-peer"), QStringLiteral("AT"), &first), 0);
  fakeengine::setPeer("other-peer", "127.0.0.1:9");
  const size_t before = fakeengine::commands().size();
  ASSERT_EQ(t.connectPPt(QStringLiteral("other-peer"), QStringLiteral("AT"), &other), 0);
  EXPECT_EQ(commandsFrom(before).front(), "peerauthset other-peer TA") << "another peer's entry stays";
  const size_t again = fakeengine::commands().size();
  ASSERT_EQ(t.connectPPt(QStringLiteral("dev-peer"), QStringLiteral("AT"), &second), 0);
  EXPECT_NE(second, first);
  const auto tail = commandsFrom(again);
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[0], "peerauthset dev-peer TA");
  EXPECT_EQ(tail[1], "cnntlcldelete " + first.toStdString());
  EXPECT_EQ(firstLineVia(first.section(':', 1).toInt()), "no connection") << "the old entry is gone";
  EXPECT_EQ(firstLineVia(second.section(':', 1).toInt()), "HTTP/1.1 200 OK");
}

TEST_F(TTPChangeModelTest, RefusalsLeaveNoAddress) {
  TTPChangeModel t = glue({30500});
  QString address = QStringLiteral("kept");
  EXPECT_EQ(t.connectPPt(QStringLiteral("dev-peer"), QStringLiteral("AT"), &address), -6) << "not started";
  ASSERT_EQ(t.connectStart(QStringLiteral("INST-1")), 0);
  // A peer id over 127 characters is refused by the engine: nothing is added.
  const size_t before = fakeengine::commands().size();
  EXPECT_EQ(t.connectPPt(QString(128, QLatin1Char('p')), QStringLiteral("AT"), &address), -2);
  EXPECT_EQ(commandsFrom(before).size(), 1u);
  // A peer that refuses the link: every retry fails, the query reports it.
  EXPECT_EQ(t.connectPPt(QStringLiteral("stranger"), QStringLiteral("AT"), &address), -1);
  EXPECT_EQ(address, QStringLiteral("kept"));
  const auto tail = commandsFrom(before + 1);
  EXPECT_EQ(std::count_if(tail.begin(), tail.end(),
                          [](const std::string &c) { return c.rfind("cnntadd", 0) == 0; }),
            TTPChangeModel::kAddTries);
}

}  // namespace
