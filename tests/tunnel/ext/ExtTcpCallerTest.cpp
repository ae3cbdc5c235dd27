// The forward port (a listener of the TCP port extension on 127.0.0.1) is for
// this process's user alone: a connection of another local user (a child
// running as nobody) is closed before a byte of it is read, and its owner is
// never told of it, so nothing reaches the peer; the process's own
// connections are carried as before. Both listener kinds: raw and HTTP.
// The connect side: a connection the extension makes for the peer reaches
// only a server of the process's own user, so another user who listens on
// the port of a server that died receives nothing.

#include <gtest/gtest.h>

#include "../../fakes/OtherUserSockets.h"
#include "ExtTcpTestKit.h"

using namespace exttest;

namespace {

class ExtTcpCallerTest : public ::testing::TestWithParam<unsigned int> {
 protected:
  RecordingExtProc proc;
  RecordingExtTcp ext;
};

TEST_P(ExtTcpCallerTest, AnotherUsersConnectionIsClosedAndTheOwnersIsCarried) {
  testkit::OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok()) << "a child running as nobody";
  ext.SetConfig({});
  ASSERT_EQ(ext.OnInitialize(0, &proc, 0), 1);
  const uint16_t port = freePort();
  ASSERT_EQ(ext.ListenAdd(loopAddr(port), GetParam(), 7), 1);
  const std::string request =
      "POST /qbt/api/v2/torrents/delete HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 29\r\n\r\n"
      "hashes=all&deleteFiles=true\r\n";

  // Another user's request: the engine closes the connection, and its owner
  // (the tunnel, which would carry it to the device) never hears of it.
  const auto theirs = nobody.connect(port);
  ASSERT_GE(theirs.id, 0);
  EXPECT_TRUE(nobody.send(theirs.id, request));
  EXPECT_TRUE(nobody.closedByPeer(theirs.id)) << "the engine closed the other user's connection";
  EXPECT_TRUE(ext.accepts().empty()) << "nothing of it reached the tunnel";
  EXPECT_EQ(ext.SockCount(), 0u);

  // The process's own request: accepted, told, carried.
  const int mine = connectTo(port);
  ASSERT_GE(mine, 0);
  ASSERT_TRUE(sendAll(mine, request));
  ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 1; }));
  void *reader = openEnd(ext, ext.accepts()[0].name, 0, 1);
  ASSERT_NE(reader, nullptr);
  std::string got;
  char buf[4096];
  for (int i = 0; i < 500 && got.find("deleteFiles") == std::string::npos; ++i) {
    unsigned int len = sizeof buf;
    const int r = ext.OnRead(reader, 0, buf, &len, 0);
    if (r == 0) break;
    if (r == 3)
      got.append(buf, len);
    else
      proc.waitNotice(20);
  }
  EXPECT_NE(got.find("POST /qbt/api/v2/torrents/delete"), std::string::npos) << got;
  EXPECT_EQ(ext.accepts().size(), 1u);
  ::close(mine);
  nobody.close(theirs.id);
}

// The device's tunnel service connects to its local server for the peer:
// another user's listener there (in its queue, not yet taken) is refused
// before a byte is sent, and the peer is told the connect failed; a server
// of the process's own user, taken or still queued, is connected as before.
TEST(ExtTcpServerTest, AConnectionToAnotherUsersServerIsRefusedAndTheOwnersIsMade) {
  testkit::OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok()) << "a child running as nobody";
  RecordingExtProc proc;
  RecordingExtTcp ext;
  ext.SetConfig({});
  ASSERT_EQ(ext.OnInitialize(0, &proc, 0), 1);

  const auto theirs = nobody.listen();
  ASSERT_GE(theirs.id, 0);
  std::string refused;
  ASSERT_EQ(ext.Connect(loopAddr(theirs.port), PGAddr{}, &refused), 1);
  ASSERT_TRUE(ext.waitFor([&] { return !ext.connects().empty(); }));
  EXPECT_EQ(ext.connects()[0], std::make_pair(refused, 0u)) << "the other user's server was connected";
  // The owner (the tunnel session) closes what failed, as it does any failed connect.
  ext.SockClose(refused, 0);
  const auto taken = nobody.accept(theirs.id);
  ASSERT_GE(taken.id, 0) << "the kernel queued the connection";
  EXPECT_EQ(nobody.readUntilClosed(taken.id), 0) << "the other user's server received bytes";

  uint16_t port = 0;
  const int mine = listenAny(&port);
  ASSERT_GE(mine, 0);
  std::string made;
  ASSERT_EQ(ext.Connect(loopAddr(port), PGAddr{}, &made), 1);
  ASSERT_TRUE(ext.waitFor([&] { return ext.connects().size() == 2; }));
  EXPECT_EQ(ext.connects()[1], std::make_pair(made, 1u)) << "the owner's own server, not yet accepting";
  const int served = acceptWithin(mine, 5000);
  ASSERT_GE(served, 0);
  void *writer = openEnd(ext, made, 1, 1);
  ASSERT_NE(writer, nullptr);
  char hello[] = "hello";
  unsigned int len = 5;
  EXPECT_EQ(ext.OnWrite(writer, 0, hello, &len, 0), 3);
  EXPECT_EQ(recvBytes(served, 5), "hello");
  ::close(served);
  ::close(mine);
  ext.OnClean();
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtTcpCallerTest, ::testing::Values(0u, kPGExtTcpModeHttp),
                         [](const auto &info) { return info.param ? "Http" : "Raw"; });

}  // namespace
