// The file class in stream mode between two whole nodes (FileNodeKit.h),
// each with the TCP port extension, as the tunnel service uses them: a
// client's connection accepted on alpha's local port is carried by a put and
// a get to beta, which connects to a target server; the bytes reach the
// target and come back unchanged, and the client's close ends the put after
// the data in flight was delivered. Every socket is on 127.0.0.1 inside the
// test's own network namespace.

#include <atomic>
#include <thread>

#include "../ext/ExtTcpTestKit.h"
#include "FileNodeKit.h"

namespace CPGClassFileStreamNetnsTestFile {  // own names in a unity batch

namespace {

using namespace filenodes;
using namespace exttest;

std::string streamReq(const std::string &path) {
  return "(Path){" + path + "}(PeerPath){}(TimerVal){0}(Offset){0}(Size){0}";
}

class CPGClassFileStreamNetnsTest : public FileNodesTest {
 protected:
  void SetUp() override {
    tcpA = &extA;
    tcpB = &extB;
    FileNodesTest::SetUp();
  }
  void TearDown() override {
    FileNodesTest::TearDown();  // the nodes close their instances first
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  RecordingExtTcp extA, extB;
  std::vector<int> fds;
};

TEST_F(CPGClassFileStreamNetnsTest, ATcpStreamGoesToThePeersTargetAndBackByteExact) {
  uint16_t targetPort = 0;
  const int targetListen = listenAny(&targetPort);
  fds.push_back(targetListen);
  const uint16_t port = freePort();
  ASSERT_EQ(extA.ListenAdd(loopAddr(port), 0, 0), 1);
  const int client = connectTo(port);
  ASSERT_GE(client, 0);
  fds.push_back(client);
  ASSERT_TRUE(extA.waitFor([&] { return extA.accepts().size() == 1; }));
  const std::string nameA = extA.accepts()[0].name;
  std::string nameB;
  ASSERT_EQ(extB.Connect(loopAddr(targetPort), PGAddr{}, &nameB), 1);
  const int target = acceptWithin(targetListen, 5000);
  ASSERT_GE(target, 0);
  fds.push_back(target);
  ASSERT_TRUE(extB.waitFor([&] { return !extB.connects().empty(); }));

  // Beta answers each incoming start with its end of the connection.
  b->app.setPathFor([&](unsigned method, const std::string &) {
    return (method == kPGFileExtPut ? "Get/" : "Put/") + nameB;
  });
  const unsigned flags = kPGFileAddStream | kPGFileAddDrain;
  const auto putIds = addPair("FilePut:1:1", flags);
  const unsigned putA = putIds.first, putB = putIds.second;
  const auto getIds = addPair("FileGet:1:1", flags);
  const unsigned getA = getIds.first, getB = getIds.second;
  CPGNode &na = a->node->node();
  ASSERT_EQ(na.ObjectRequest(putA, kPGFileReqPut, streamReq("Put/" + nameA).c_str(), 0, 1), kLater);
  ASSERT_EQ(na.ObjectRequest(getA, kPGFileReqGet, streamReq("Get/" + nameA).c_str(), 0, 2), kLater);

  const std::string data = pattern(size_t(1) << 20, 9);
  std::thread echo([&] {
    char buf[65536];
    size_t total = 0;
    while (total < data.size() && readable(target, 10000)) {
      const ssize_t r = recv(target, buf, sizeof(buf), 0);
      if (r <= 0) break;
      sendAll(target, std::string(buf, size_t(r)));
      total += size_t(r);
    }
  });
  std::thread sender([&] { sendAll(client, data); });
  std::string back;
  std::atomic<bool> got{false};
  std::thread receiver([&] {
    back = recvBytes(client, data.size());
    got = true;
  });
  EXPECT_TRUE(run([&] { return got.load(); }, 30000));
  sender.join();
  receiver.join();
  echo.join();
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(a->app.replied(0, 1));
  EXPECT_TRUE(a->app.replied(0, 2));

  // The client leaves: the put ends on both sides once its data is through.
  shutdown(client, SHUT_WR);
  EXPECT_TRUE(run([&] { return a->app.ended(putA) && b->app.ended(putB); }, 10000))
      << a->app.last(putA, kPGFileExtStatus) << " | " << b->app.last(putB, kPGFileExtStatus);
  (void)getB;
}

}  // namespace

}  // namespace CPGClassFileStreamNetnsTestFile
