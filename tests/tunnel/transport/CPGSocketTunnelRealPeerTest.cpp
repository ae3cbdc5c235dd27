// The TCP tunnel's proxy step against canned proxy replies served by socat
// on 127.0.0.1: a refusal (407), a head cut short by the proxy closing, and
// a "200" followed in the same write by the relay's first record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CPGSocketTunnelTCP.h"
#include "Netns.h"
#include "TunnelTestKit.h"

using namespace tunneltest;

namespace {

// A proxy that answers every connection with the bytes of a file, reading
// and ignoring the request, and keeps the connection holdSec seconds.
pgharness::Spawned cannedProxy(uint16_t port, const std::string &replyFile, int holdSec) {
  pgharness::Spawned p = pgharness::spawnHere(
      {"socat", "-d", "-d", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
       "SYSTEM:cat >/dev/null & cat " + replyFile + "; sleep " + std::to_string(holdSec)});
  p.waitFor("listening on");
  return p;
}

// The reply bytes in a temporary file, removed with it.
struct ReplyFile {
  explicit ReplyFile(const std::string &bytes) {
    char name[] = "/tmp/pg-proxy-reply-XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      (void)!write(fd, bytes.data(), bytes.size());
      close(fd);
    }
  }
  ~ReplyFile() { unlink(path.c_str()); }
  std::string path;
};

uint16_t freePort() {
  Listener l;
  return l.port();
}

}  // namespace

TEST(CPGSocketTunnelRealPeerTest, CannedProxyReplies) {
  const std::string self = record(kPGTunnelAddr4Answer, 0, loop4(5000, 9));
  struct Row {
    const char *name;
    std::string reply;
    int holdSec;  // how long the proxy keeps the connection after its reply
    std::vector<uint32_t> results;
  } rows[] = {
      {"407",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       1,
       {kPGTunnelFail}},
      {"truncated head", "HTTP/1.1 200 Conn", 0, {kPGTunnelNothing, kPGTunnelFail}},
      {"200 then record bytes",
       "HTTP/1.0 200 Connection established\r\n\r\n" + self,
       1,
       {kPGTunnelNothing + kPGTunnelMore, kPGTunnelSelf4}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const uint16_t port = freePort();
    const ReplyFile file(row.reply);
    pgharness::Spawned proxy = cannedProxy(port, file.path, row.holdSec);
    CPGSysNet net = noCards();
    net.SetProxy(0, 1, ("127.0.0.1:" + std::to_string(port)).c_str(), "pg", "secret");
    CPGSocketTunnelTCP tunnel(&net);
    ASSERT_EQ(tunnel.Initialize(), 1);
    ASSERT_EQ(tunnel.Open(loop4(9000), 0, loop4(7781), "svr"), 1);
    ASSERT_TRUE(waitFd(tunnel.Fd(), POLLOUT));
    ASSERT_EQ(tunnel.Connected(tunnel.Fd(), 0, 0), 1);
    PGAddr out{};
    tunnel.GetSelfAddr(0, &out);
    bool wait = true;
    for (const uint32_t expected : row.results) {
      if (wait) waitFd(tunnel.Fd(), POLLIN);
      PGSocketBuf buf{};
      PGAddr src{};
      uint32_t r = tunnel.Receive(&buf, &src, tunnel.Fd(), 0);
      // A head may arrive in pieces: wait for the rest while it is incomplete.
      while (r == kPGTunnelNothing && expected != r && waitFd(tunnel.Fd(), POLLIN)) {
        r = tunnel.Receive(&buf, &src, tunnel.Fd(), 0);
      }
      ASSERT_EQ(r, expected);
      if (r == kPGTunnelSelf4) {
        EXPECT_EQ(src, loop4(5000, 9));
      }
      wait = !(r & kPGTunnelMore);
    }
  }
}
