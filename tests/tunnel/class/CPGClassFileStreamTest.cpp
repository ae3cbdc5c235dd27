// The file class in stream mode over the TCP port extension, as the tunnel
// service uses it: a connection accepted on one side's local port is carried
// by a put and a get to the other side, which connects to a target server on
// 127.0.0.1; bytes go there and back unchanged, and the client's close ends
// both transfers after the data in flight was delivered.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "../ext/ExtTcpTestKit.h"
#include "FileClassFakes.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/ext/CPGExtFile.h"

using namespace filetest;
using namespace exttest;

namespace {

bool ended(FakeFileNode &n, unsigned int object) {
  for (const ExtReq &r : n.extRequests)
    if (r.object == object && r.method == kPGFileExtStatus &&
        r.str().find("(Status){3}") != std::string::npos)
      return true;
  return false;
}

std::string streamReq(const std::string &path) {
  return "(Path){" + path + "}(PeerPath){}(TimerVal){0}(Offset){0}(Size){0}";
}

TEST(ClassFileStreamTest, ATcpStreamIsCarriedThereAndBackByteExact) {
  RecordingExtProc unusedProc;
  CPGExtFile fileA, fileB;
  RecordingExtTcp tcpA, tcpB;
  FakePair p;
  p.a.setExt(0, &fileA);
  p.b.setExt(0, &fileB);
  p.a.setExt(6, &tcpA);
  p.b.setExt(6, &tcpB);
  ASSERT_EQ(p.a.init(8, 1), 1);
  ASSERT_EQ(p.b.init(8, 1), 1);

  uint16_t targetPort = 0;
  const int targetListen = listenAny(&targetPort);
  const uint16_t port = freePort();
  ASSERT_EQ(tcpA.ListenAdd(loopAddr(port), 0, 0), 1);
  const int c = connectTo(port);
  ASSERT_TRUE(tcpA.waitFor([&] { return tcpA.accepts().size() == 1; }));
  const std::string nameA = tcpA.accepts()[0].name;
  std::string nameB;
  ASSERT_EQ(tcpB.Connect(loopAddr(targetPort), PGAddr{}, &nameB), 1);
  const int t = acceptWithin(targetListen, 5000);
  ASSERT_GE(t, 0);
  ASSERT_TRUE(tcpB.waitFor([&] { return !tcpB.connects().empty(); }));

  // B answers each incoming start with its end of the connection.
  p.b.app = [&](FakeFileNode &n, const ExtReq &r) {
    if (r.method == kPGFileExtPut) n.answer(r.object, 0, "(Path){Get/" + nameB + "}(TimerVal){0}", r.handle);
    if (r.method == kPGFileExtGet) n.answer(r.object, 0, "(Path){Put/" + nameB + "}(TimerVal){0}", r.handle);
  };
  const unsigned int flags = kPGFileAddStream | kPGFileAddDrain;
  const unsigned int putA = p.a.addFile("FilePut:1:1", flags), getA = p.a.addFile("FileGet:1:1", flags);
  const unsigned int putB = p.b.addFile("FilePut:1:1", flags), getB = p.b.addFile("FileGet:1:1", flags);
  ASSERT_EQ(p.a.request(putA, kPGFileReqPut, streamReq("Put/" + nameA), 1), unsigned(-1));
  ASSERT_EQ(p.a.request(getA, kPGFileReqGet, streamReq("Get/" + nameA), 2), unsigned(-1));

  std::string data(1 << 20, '\0');
  std::mt19937 rng(9);
  for (char &ch : data) ch = char(rng());
  std::thread echo([&] {
    char buf[65536];
    size_t total = 0;
    while (total < data.size() && readable(t, 5000)) {
      const ssize_t r = recv(t, buf, sizeof(buf), 0);
      if (r <= 0) break;
      sendAll(t, std::string(buf, size_t(r)));
      total += size_t(r);
    }
  });
  std::thread sender([&] { sendAll(c, data); });
  std::string back;
  std::atomic<bool> got{false};
  std::thread receiver([&] {
    back = recvBytes(c, data.size());
    got = true;
  });
  EXPECT_TRUE(p.pumpUntil([&] { return got.load(); }));
  sender.join();
  receiver.join();
  echo.join();
  EXPECT_TRUE(back == data) << back.size();

  // The client leaves: the put ends after delivering what was in flight.
  close(c);
  EXPECT_TRUE(p.pumpUntil([&] { return ended(p.a, putA) && ended(p.b, putB); }));
  (void)getA;
  (void)getB;
  p.a.cls.Clean();
  p.b.cls.Clean();
  close(t);
  close(targetListen);
}

}  // namespace
